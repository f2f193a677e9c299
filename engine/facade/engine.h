#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "engine/accounts/account_manager.h"
#include "engine/auth/user_account.h"
#include "engine/crypto/encryption_client_key_storage.h"
#include "engine/email_masking/email_masking_manager.h"
#include "engine/exposed_data/exposed_data_manager.h"
#include "engine/safe_cards/safe_cards_wallet.h"
#include "engine/secrets/database/secret_storage_provider.h"

namespace engine {

// What tests replace in an Engine; the defaults are the product's.
struct EngineOptions {
    SecretStorageConfiguration secretStorage = SecretStorageConfiguration::secretStorage();
    // The HTTP transport of every manager (nullptr: the shared one).
    std::shared_ptr<platform::HttpTransport> transport;
    // The storage invalidate() removes the client key through when the account's provider
    // never delivered one (nullptr: the keychain's, default-configured).
    std::shared_ptr<EncryptionClientKeyStorage> signOutKeyStorage;
};


// The per-user entry point: made for the signed-in account right after sign-in or a restored
// session, it hands out the saved-logins, breach-monitoring, masked-card and masked-e-mail
// managers, each made at its first successful provide and then kept, and tears the user's local
// state down at sign-out.
//
// Used from one thread (the main thread), except invalidate(), which blocks on the keychain and
// may run on a worker once the main thread has stopped using the engine. It is the only owner of
// its managers unless a caller keeps a reference. Every provide calls exactly one of its handlers, once:
// - a kept manager, the wallet, the masked-e-mail manager, and the breach-monitoring manager once
//   the key storage is known: within the call;
// - otherwise the saved-logins and breach-monitoring managers after the account's key-storage
//   provider answers: success later on the main queue (never within the call), failure where
//   the provider reports it. The saved-logins manager and its secrets service, which reads the
//   whole secrets database, are built on a worker. A provider failure, a secrets database that
//   cannot be claimed for this account, an engine released before the main queue runs and a
//   sign-out (invalidate()) before the manager is handed over all end in the failure handler
//   (with the provider's service error, if any); nothing is kept then and the next call asks the
//   provider again.
class Engine : public std::enable_shared_from_this<Engine> {
    struct Token {};

public:
    using Options = EngineOptions;
    // With the service's error when the key storage could not be had for want of the service
    // (see EncryptionKeyStorageProvider::FailureHandler); none for every other failure.
    using FailureHandler = EncryptionKeyStorageProvider::FailureHandler;

    static std::shared_ptr<Engine> create(UserAccount userAccount, std::string apiEndpoint, Options options = {});
    Engine(Token, UserAccount userAccount, std::string apiEndpoint, Options options);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    const UserAccount& userAccount() const { return userAccount_; }

    // The saved-logins manager. On each call without a kept manager the account's provider is
    // asked for the key storage (also when one is known); the secrets database is then claimed
    // for this account (emptied when it held another's) before the manager is built on it.
    void provideAccountManager(std::function<void(std::shared_ptr<AccountManager>)> success, FailureHandler failure);
    void provideExposedDataManager(std::function<void(std::shared_ptr<ExposedDataManager>)> success, FailureHandler failure);
    void provideSafeCardsWallet(const std::function<void(std::shared_ptr<SafeCardsWallet>)>& completion);
    void provideEmailMaskingManager(const std::function<void(std::shared_ptr<EmailMaskingManager>)>& completion);

    // At sign-out: deletes every local secret of the user (when the saved-logins manager was
    // made), waits for the breach cache writes, removes the client key ("encryptionClientKey")
    // through the known storage or a default one and waits for the removal, then drops the four
    // managers. Blocks until the keychain answers; false when the key may remain. Afterwards the
    // provides work again and build fresh managers.
    bool invalidate();

private:
    void setUpAccountManager(std::shared_ptr<EncryptionClientKeyStorage> storage, int generation,
                             const std::function<void(std::shared_ptr<AccountManager>)>& success, const FailureHandler& failure);

    const UserAccount userAccount_;
    const Options options_;
    const std::shared_ptr<DefaultNetworkConfigurationProvider> defaultNetworkConfigurationProvider_;
    const std::shared_ptr<IdentityNetworkConfigurationProvider> identityNetworkConfigurationProvider_;
    std::shared_ptr<ExposedDataManager> exposedDataManager_;
    std::shared_ptr<SafeCardsWallet> safeCardsWallet_;
    std::shared_ptr<AccountManager> accountManager_;
    std::shared_ptr<EmailMaskingManager> emailMaskingManager_;
    std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage_;
    // Raised by every invalidate(): a saved-logins manager still being built for an earlier
    // sign-in is not kept.
    std::atomic<int> generation_{0};
};

}  // namespace engine
