#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/auth/encryption_configuration.h"
#include "engine/auth/encryption_key_storage_provider.h"
#include "engine/crypto/encryption_key_generator.h"
#include "engine/networking/account/authentication_network_manager.h"

namespace engine {

// Produces the signed-in user's client key on demand: unwraps the server's wrapped key with the
// account password and the master secret, or, for an account that has none, makes a new client
// key, wraps it and uploads it. Either way the key is saved in the key storage and every request
// is answered with that storage.
//
// Once a key is saved, the storage holds it for the session, as after a restart: later requests
// are answered with it without deriving anything, and the handler lets go of the password and
// the master secret at once (the password's buffer is wiped when its last copy goes, the master
// secret here), so neither stays in memory for the rest of the session.
//
// Requests made while a generation or an unwrap runs wait for it and are answered together, in
// the order they came, so each request is answered exactly once and the key is saved once per
// generation or unwrap (an unwrap of its own per request would save the key again when it ended,
// possibly after a sign-out had removed it). A failed generation or wrap saves nothing and leaves
// the handler without a key, so the next request starts again with a new key pair. A failed
// upload saves nothing either, but the service may have stored its key all the same (no answer
// came, or one that could not be read): the next request reads the profile first, opens the
// wrapped key it finds there with the password and master secret still held, and makes a new key
// pair only when the service holds none. A failure of the upload or of that read carries the
// service's error (see EncryptionKeyStorageProvider::FailureHandler); any other carries none.
// After invalidate() nothing is saved: a save either was queued on the key storage's serial queue
// before the call, and so before the sign-out's removal, or never is.
//
// Threads: requests may come from any thread. Answers come on the key generator's worker (the
// global queue) after an unwrap and after a failed generation or wrap, and on the REST layer's
// completion thread after an upload or a failed read of the profile; never within the call.
// Handlers are called outside the handler's lock. Work in flight keeps the handler alive until it
// has answered.
class EncryptionKeyHandler final : public EncryptionKeyStorageProvider,
                                   public std::enable_shared_from_this<EncryptionKeyHandler> {
public:
    // The key generator's limits are the wrapped key's when one is given, else the
    // configuration's defaults. encryptionKeyStorage: where the client key goes; nullptr gives a
    // session storage (the key held in memory once read) over a KeychainEncryptionClientKeyStorage
    // with its default service and access group on the process-wide keychain.
    static std::shared_ptr<EncryptionKeyHandler> create(
        std::shared_ptr<AuthenticationNetworkManager> networkManager, EncryptionConfiguration encryptionConfiguration,
        std::optional<AuthenticationEncryptionKey> authenticationEncryptionKey = std::nullopt,
        std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage = nullptr);

    EncryptionKeyHandler(const EncryptionKeyHandler&) = delete;
    EncryptionKeyHandler& operator=(const EncryptionKeyHandler&) = delete;

    // A new master secret: 16 random bytes.
    static shared::Bytes masterSecret();

    const std::shared_ptr<EncryptionClientKeyStorage>& encryptionKeyStorage() const { return encryptionKeyStorage_; }
    // The user's wrapped key as the server holds it: the one given, or the one uploaded (without
    // the server's identifier).
    std::optional<AuthenticationEncryptionKey> authenticationEncryptionKey() const;
    void setAuthenticationEncryptionKey(std::optional<AuthenticationEncryptionKey> key);

    void provideEncryptionKeyStorage(SuccessHandler success, FailureHandler failure) override;
    // A generation or unwrap still running ends without saving its key (an upload already sent
    // stays on the server) and its requests fail, as do later ones.
    void invalidate() override;

    // Whether the configuration's password and master secret open the wrapped key: an unwrap
    // whose key is neither saved nor handed to waiting requests. Without a wrapped key, or once a
    // key is saved (the password is gone then), the answer is false. The completion runs once,
    // on the global queue, never within the call.
    void isConfigurationMasterSecretValid(std::function<void(bool)> completion);
    // Whether the handler still holds the account password and the master secret: until a key
    // is saved.
    bool holdsPassword() const;

private:
    EncryptionKeyHandler(std::shared_ptr<AuthenticationNetworkManager> networkManager,
                         EncryptionConfiguration encryptionConfiguration,
                         std::optional<AuthenticationEncryptionKey> authenticationEncryptionKey,
                         std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage);

    void generateClientKey();
    // After a failed upload: the wrapped key the service holds, opened, or a new key pair.
    void readServerKey();
    void unwrap(const AuthenticationEncryptionKey& key, EncryptionKeyGenerator::ClientKeyHandler success,
                EncryptionKeyGenerator::FailureHandler failure);
    void upload(const EncryptionClientKey& clientKey);
    void finishWithKey(const EncryptionClientKey& clientKey);
    void finishWithFailure(std::optional<NetworkError> serviceError = std::nullopt);

    struct DerivationInput;
    // The password bytes and master secret for one derivation; none once a key is saved.
    std::unique_ptr<DerivationInput> derivationInput() const;

    const std::shared_ptr<AuthenticationNetworkManager> networkManager_;
    const std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage_;
    EncryptionKeyGenerator encryptionKeyGenerator_;

    mutable std::mutex mutex_;  // guards the members below; never held while a handler runs
    // The password, the master secret and the default limits, until a key is saved.
    std::optional<EncryptionConfiguration> encryptionConfiguration_;
    std::optional<AuthenticationEncryptionKey> authenticationEncryptionKey_;
    std::vector<SuccessHandler> successHandlers_;
    std::vector<FailureHandler> failureHandlers_;
    bool keyInProgress_ = false;  // a generation or an unwrap whose answer the waiting requests share
    bool keySaved_ = false;       // the storage holds the session's key: requests are answered with it
    bool uploadFailed_ = false;   // the last upload failed: what the service holds is read first
    bool invalidated_ = false;    // the user signed out: no key is saved, every request fails
};

}  // namespace engine
