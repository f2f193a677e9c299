#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace engine {

// The account password as typed (UTF-8). Every copy shares one buffer, wiped when the last copy
// is released; the key handler lets its copy go once the user's key is saved. Never logged and
// never put into an error.
class AccountPassword {
public:
    explicit AccountPassword(std::string_view utf8);

    std::string_view text() const;
    // The bytes that enter key derivation: UTF-8 of the compatibility decomposition (NFKD), so a
    // letter typed precomposed or with a combining accent gives the same key. The caller wipes
    // them when done.
    shared::Bytes keyDerivationBytes() const;

private:
    struct Buffer;
    std::shared_ptr<const Buffer> buffer_;
};

// What the key handler needs to unwrap or make the user's key: the account password, the
// master secret (the Argon2 salt) and the server's default Argon2 limits for a new key. Each
// copy wipes its master secret when released.
class EncryptionConfiguration {
public:
    EncryptionConfiguration(AccountPassword masterPassword, shared::Bytes masterSecret, std::uint64_t defaultOperationsLimit,
                            std::uint64_t defaultMemoryLimit)
        : masterPassword_(std::move(masterPassword)),
          masterSecret_(std::move(masterSecret)),
          defaultOperationsLimit_(defaultOperationsLimit),
          defaultMemoryLimit_(defaultMemoryLimit) {}
    EncryptionConfiguration(const EncryptionConfiguration&) = default;
    EncryptionConfiguration(EncryptionConfiguration&&) = default;
    EncryptionConfiguration& operator=(const EncryptionConfiguration& other);
    EncryptionConfiguration& operator=(EncryptionConfiguration&& other) noexcept;
    ~EncryptionConfiguration();

    const AccountPassword& masterPassword() const { return masterPassword_; }
    const shared::Bytes& masterSecret() const { return masterSecret_; }
    std::uint64_t defaultOperationsLimit() const { return defaultOperationsLimit_; }
    // In bytes.
    std::uint64_t defaultMemoryLimit() const { return defaultMemoryLimit_; }

private:
    AccountPassword masterPassword_;
    shared::Bytes masterSecret_;
    std::uint64_t defaultOperationsLimit_;
    std::uint64_t defaultMemoryLimit_;
};

}  // namespace engine
