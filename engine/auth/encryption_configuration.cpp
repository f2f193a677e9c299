/*
 * Holds the account password and the master secret in memory and overwrites them with zeros when
 * they are let go. The password sits in one shared immutable buffer, while each configuration owns
 * its copy of the secret. Key derivation gets a normalised byte copy made on request.
 */
#include "engine/auth/encryption_configuration.h"

#include <QString>

#include "engine/crypto/encryption_key_generator.h"

namespace engine {

struct AccountPassword::Buffer {
    std::string text;
    explicit Buffer(std::string_view utf8) : text(utf8) {}
    // Not copyable, so the text cannot be duplicated past the destructor that wipes it.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { shared::secureZero(text.data(), text.size()); }
};

AccountPassword::AccountPassword(std::string_view utf8) : buffer_(std::make_shared<const Buffer>(utf8)) {}

std::string_view AccountPassword::text() const { return buffer_->text; }

shared::Bytes AccountPassword::keyDerivationBytes() const {
    QString text = QString::fromUtf8(buffer_->text.data(), static_cast<qsizetype>(buffer_->text.size()));
    shared::Bytes bytes = passwordBytes(text);
    // The UTF-16 text is one more copy of the password: 8 code units are 16 bytes to wipe.
    if (!text.isEmpty()) shared::secureZero(text.data(), static_cast<std::size_t>(text.size()) * sizeof(QChar));
    return bytes;
}

EncryptionConfiguration& EncryptionConfiguration::operator=(const EncryptionConfiguration& other) {
    // Without this exit the wipe below would zero the very secret about to be copied.
    if (this == &other) return *this;
    shared::secureZero(masterSecret_.data(), masterSecret_.size());
    masterPassword_ = other.masterPassword_;
    masterSecret_ = other.masterSecret_;
    defaultOperationsLimit_ = other.defaultOperationsLimit_;
    defaultMemoryLimit_ = other.defaultMemoryLimit_;
    return *this;
}

EncryptionConfiguration& EncryptionConfiguration::operator=(EncryptionConfiguration&& other) noexcept {
    if (this == &other) return *this;
    // Wiped first, because the move may free the old memory as it is.
    shared::secureZero(masterSecret_.data(), masterSecret_.size());
    masterPassword_ = std::move(other.masterPassword_);
    masterSecret_ = std::move(other.masterSecret_);
    defaultOperationsLimit_ = other.defaultOperationsLimit_;
    defaultMemoryLimit_ = other.defaultMemoryLimit_;
    return *this;
}

EncryptionConfiguration::~EncryptionConfiguration() { shared::secureZero(masterSecret_.data(), masterSecret_.size()); }

}  // namespace engine
