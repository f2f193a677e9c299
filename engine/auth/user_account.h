#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "engine/auth/encryption_key_storage_provider.h"
#include "engine/networking/account/authentication_records.h"
#include "engine/networking/core/network_configuration.h"

namespace engine {

// The VPN credentials of the server profile: the account at the outside VPN provider and the
// account of the VPN service itself. Any of them may be absent; nothing checks them.
struct TrevixAccount {
    std::optional<std::string> login;
    std::optional<std::string> password;
    std::optional<std::string> vpnLogin;
    std::optional<std::string> vpnPassword;

    bool operator==(const TrevixAccount&) const = default;
};

// The signed-in account as the Engine hands it to the application: its e-mail address (also its
// user name in the user pool), the VPN credentials, a source of tokens for REST requests and a
// source of the client-key storage. Immutable value record; copies share the two providers.
class UserAccount {
public:
    UserAccount(std::string email, TrevixAccount trevixAccount, std::shared_ptr<TokensProvider> tokensProvider,
                std::shared_ptr<EncryptionKeyStorageProvider> encryptionKeyStorageProvider);
    // Keeps the given e-mail and, of the profile, only the four VPN credentials.
    UserAccount(std::string email, const Profile& profile, std::shared_ptr<TokensProvider> tokensProvider,
                std::shared_ptr<EncryptionKeyStorageProvider> encryptionKeyStorageProvider);

    const std::string& email() const { return email_; }
    const TrevixAccount& trevixAccount() const { return trevixAccount_; }
    const std::shared_ptr<TokensProvider>& tokensProvider() const { return tokensProvider_; }
    const std::shared_ptr<EncryptionKeyStorageProvider>& encryptionKeyStorageProvider() const {
        return encryptionKeyStorageProvider_;
    }

    // The master key pair of the client key, public key first (the MAC secret is never handed
    // out); the caller wipes the private key when done. Asks the provider and reads the storage
    // afresh on every call, on a worker (a locked keyring may prompt there). Exactly one handler runs, once: success on the main queue, always
    // after the call returned; failure on the main queue when the storage holds no key, or on the
    // provider's thread when the provider fails.
    void provideKeys(std::function<void(shared::Bytes masterPublicKey, shared::Bytes masterPrivateKey)> success,
                     std::function<void()> failure) const;

private:
    std::string email_;
    TrevixAccount trevixAccount_;
    std::shared_ptr<TokensProvider> tokensProvider_;
    std::shared_ptr<EncryptionKeyStorageProvider> encryptionKeyStorageProvider_;
};

}  // namespace engine
