#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/bytes.h"
#include "engine/crypto/encryption_client_key_storage.h"

namespace engine::cryptor_detail {

// Loads the client key once; none when there is no storage, no key, or a key of lengths
// libsodium cannot use.
std::optional<EncryptionClientKey> loadKey(const std::shared_ptr<EncryptionClientKeyStorage>& storage);

// Anonymous sealed box to the key's public key: 48 bytes longer than the plaintext.
std::optional<shared::Bytes> seal(const std::uint8_t* plain, std::size_t size, const EncryptionClientKey& key);

// Opens a sealed box with the key pair; none when it does not open.
std::optional<shared::Bytes> open(const shared::Bytes& sealed, const EncryptionClientKey& key);

// Bytes wiped when the object goes out of scope (opened plaintexts).
class WipedBytes {
public:
    explicit WipedBytes(shared::Bytes bytes) : bytes_(std::move(bytes)) {}
    ~WipedBytes() { shared::secureZero(bytes_.data(), bytes_.size()); }
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    const shared::Bytes& bytes() const { return bytes_; }

private:
    shared::Bytes bytes_;
};

}  // namespace engine::cryptor_detail
