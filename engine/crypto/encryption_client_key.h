#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/bytes.h"

namespace engine {

// The user's client key: the X25519 master key pair and the secret of the item MACs.
// Value record; the private key and the MAC secret are wiped from memory when the record is
// destroyed or overwritten.
class EncryptionClientKey {
public:
    // Byte lengths that libsodium produces and expects for the three fields.
    static constexpr std::size_t kPublicKeyLength = 32;
    static constexpr std::size_t kPrivateKeyLength = 32;
    static constexpr std::size_t kMacSecretLength = 32;

    EncryptionClientKey(shared::Bytes masterPublicKey, shared::Bytes masterPrivateKey, shared::Bytes macSecret);
    EncryptionClientKey(const EncryptionClientKey& other);
    EncryptionClientKey(EncryptionClientKey&& other) noexcept;
    EncryptionClientKey& operator=(const EncryptionClientKey& other);
    EncryptionClientKey& operator=(EncryptionClientKey&& other) noexcept;
    ~EncryptionClientKey();

    const shared::Bytes& masterPublicKey() const { return masterPublicKey_; }
    const shared::Bytes& masterPrivateKey() const { return masterPrivateKey_; }
    const shared::Bytes& macSecret() const { return macSecret_; }

    // True when every field has the length libsodium needs; a key of other lengths is never
    // handed to libsodium.
    bool hasUsableLengths() const;

    // All three fields equal byte for byte (compared in constant time).
    bool operator==(const EncryptionClientKey& other) const;

    // Keychain form: {"masterPublicKey":[..],"masterPrivateKey":[..],"macSecret":[..]}, one JSON
    // integer per byte. The caller should wipe the text when done with it.
    std::string jsonString() const;
    // Decodes the keychain form from a parsed JSON value: all three members are required, each an
    // array of integers 0..255; other members are ignored.
    static std::optional<EncryptionClientKey> fromJSON(const nlohmann::json& json);
    // Decodes the keychain form from UTF-8 text; none when it is not that form.
    static std::optional<EncryptionClientKey> fromJSONText(std::string_view text);

private:
    void wipe();

    shared::Bytes masterPublicKey_;
    shared::Bytes masterPrivateKey_;
    shared::Bytes macSecret_;
};

}  // namespace engine
