#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/json.h"

namespace engine {

// The user's key pair and MAC secret as the server keeps them after wrapping: travels inside the
// profile on the way down and alone on the way up. Immutable value record.
//
// JSON: "id" (lenient: a missing, null or non-string value reads as absent; written only when
// present); "encrypted_master_private_key", "master_public_key", "master_nonce",
// "encrypted_mac_secret", "mac_nonce" (required, strict standard Base64 strings);
// "kdf_ops_limit", "kdf_mem_limit" (required non-negative JSON integers of 64 bits). Any other
// deviation makes the record undecodable; unknown members are ignored.
class AuthenticationEncryptionKey final : public shared::JSONEncodable {
public:
    struct CodingKeys {
        static constexpr const char* id = "id";
        static constexpr const char* encryptedMasterPrivateKey = "encrypted_master_private_key";
        static constexpr const char* masterPublicKey = "master_public_key";
        static constexpr const char* masterNonce = "master_nonce";
        static constexpr const char* encryptedMacSecret = "encrypted_mac_secret";
        static constexpr const char* macNonce = "mac_nonce";
        static constexpr const char* kdfOpsLimit = "kdf_ops_limit";
        static constexpr const char* kdfMemLimit = "kdf_mem_limit";
    };

    // A key for upload: no identifier (the server gives it one).
    AuthenticationEncryptionKey(shared::Bytes encryptedMasterPrivateKey, shared::Bytes masterPublicKey, shared::Bytes masterNonce,
                                shared::Bytes encryptedMacSecret, shared::Bytes macNonce, std::uint64_t kdfOpsLimit,
                                std::uint64_t kdfMemLimit);

    static std::optional<AuthenticationEncryptionKey> fromJSON(const nlohmann::json& json);
    // The seven members, plus "id" when the key has one.
    shared::JSONDictionary jsonDictionary() const override;

    const std::optional<std::string>& id() const { return id_; }
    const shared::Bytes& encryptedMasterPrivateKey() const { return encryptedMasterPrivateKey_; }
    const shared::Bytes& masterPublicKey() const { return masterPublicKey_; }
    const shared::Bytes& masterNonce() const { return masterNonce_; }
    const shared::Bytes& encryptedMacSecret() const { return encryptedMacSecret_; }
    const shared::Bytes& macNonce() const { return macNonce_; }
    std::uint64_t kdfOpsLimit() const { return kdfOpsLimit_; }
    // In bytes.
    std::uint64_t kdfMemLimit() const { return kdfMemLimit_; }

    // Every field equal, the identifier included.
    bool operator==(const AuthenticationEncryptionKey& other) const;

private:
    std::optional<std::string> id_;
    shared::Bytes encryptedMasterPrivateKey_;
    shared::Bytes masterPublicKey_;
    shared::Bytes masterNonce_;
    shared::Bytes encryptedMacSecret_;
    shared::Bytes macNonce_;
    std::uint64_t kdfOpsLimit_ = 0;
    std::uint64_t kdfMemLimit_ = 0;
};

// The signed-in user's server profile: the credentials of the outside VPN provider account and
// of the VPN service, the server's default Argon2 limits for a new key, and the wrapped key
// when the account has one. Only ever decoded.
//
// JSON: "id" (required string); "trevix_login", "trevix_password", "vpn_login", "vpn_password"
// (optional strings: missing or null is absent, another type makes the profile undecodable);
// "default_kdf_mem_limit", "default_kdf_ops_limit" (required non-negative 64-bit integers);
// "encryption_key" (optional: missing or null is absent, otherwise it must decode as a whole).
class Profile {
public:
    struct CodingKeys {
        static constexpr const char* id = "id";
        static constexpr const char* trevixLogin = "trevix_login";
        static constexpr const char* trevixPassword = "trevix_password";
        static constexpr const char* vpnLogin = "vpn_login";
        static constexpr const char* vpnPassword = "vpn_password";
        static constexpr const char* defaultKdfMemLimit = "default_kdf_mem_limit";
        static constexpr const char* defaultKdfOpsLimit = "default_kdf_ops_limit";
        static constexpr const char* encryptionKey = "encryption_key";
    };

    static std::optional<Profile> fromJSON(const nlohmann::json& json);

    const std::string& id() const { return id_; }
    const std::optional<std::string>& trevixLogin() const { return trevixLogin_; }
    const std::optional<std::string>& trevixPassword() const { return trevixPassword_; }
    const std::optional<std::string>& vpnLogin() const { return vpnLogin_; }
    const std::optional<std::string>& vpnPassword() const { return vpnPassword_; }
    // In bytes.
    std::uint64_t defaultKdfMemLimit() const { return defaultKdfMemLimit_; }
    std::uint64_t defaultKdfOpsLimit() const { return defaultKdfOpsLimit_; }
    const std::optional<AuthenticationEncryptionKey>& encryptionKey() const { return encryptionKey_; }

private:
    Profile() = default;

    std::string id_;
    std::optional<std::string> trevixLogin_;
    std::optional<std::string> trevixPassword_;
    std::optional<std::string> vpnLogin_;
    std::optional<std::string> vpnPassword_;
    std::uint64_t defaultKdfMemLimit_ = 0;
    std::uint64_t defaultKdfOpsLimit_ = 0;
    std::optional<AuthenticationEncryptionKey> encryptionKey_;
};

namespace account_json {

// Decoding rules the account records share.
// A required member holding strict standard Base64 text.
std::optional<shared::Bytes> requiredBytes(const nlohmann::json& object, const char* key);
// An optional string member: nullopt (the outer) when the member is present with another type
// than string or null; an absent inner value for a missing or null member.
std::optional<std::optional<std::string>> optionalString(const nlohmann::json& object, const char* key);

}  // namespace account_json

}  // namespace engine
