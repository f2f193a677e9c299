#include "engine/facade/engine.h"

#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/secrets/service/secrets_service.h"
#include "platform/core/log.h"
#include "platform/dispatch/dispatch_queue.h"

namespace engine {

namespace {

// How long sign-out waits for the breach cache to be written before the key goes.
constexpr auto kCacheWriteTimeout = std::chrono::seconds(60);

}  // namespace

std::shared_ptr<Engine> Engine::create(UserAccount userAccount, std::string apiEndpoint, Options options) {
    return std::make_shared<Engine>(Token{}, std::move(userAccount), std::move(apiEndpoint), std::move(options));
}

Engine::Engine(Token, UserAccount userAccount, std::string apiEndpoint, Options options)
    : userAccount_(std::move(userAccount)),
      options_(std::move(options)),
      defaultNetworkConfigurationProvider_(std::make_shared<DefaultNetworkConfigurationProvider>(userAccount_.tokensProvider(), apiEndpoint)),
      identityNetworkConfigurationProvider_(std::make_shared<IdentityNetworkConfigurationProvider>(userAccount_.tokensProvider(), apiEndpoint)) {}

void Engine::provideAccountManager(std::function<void(std::shared_ptr<AccountManager>)> success, FailureHandler failure) {
    if (accountManager_) return success(accountManager_);
    std::weak_ptr<Engine> weak = weak_from_this();
    userAccount_.encryptionKeyStorageProvider()->provideEncryptionKeyStorage(
        [weak, success, failure, generation = generation_.load()](std::shared_ptr<EncryptionClientKeyStorage> storage) {
            platform::DispatchQueue::main()->async([weak, storage = std::move(storage), success, failure, generation] {
                auto self = weak.lock();
                if (!self) return failure(std::nullopt);
                self->setUpAccountManager(storage, generation, success, failure);
            });
        },
        failure);
}

void Engine::setUpAccountManager(std::shared_ptr<EncryptionClientKeyStorage> storage, int generation,
                                 const std::function<void(std::shared_ptr<AccountManager>)>& success, const FailureHandler& failure) {
    encryptionKeyStorage_ = storage;
    // The service reads the whole secrets database when it is made (thousands of items for some
    // users): it is built on a worker and handed over on the main queue.
    std::weak_ptr<Engine> weak = weak_from_this();
    platform::DispatchQueue::global()->async([weak, storage = std::move(storage), success, failure,
                                              options = options_, email = userAccount_.email(),
                                              network = defaultNetworkConfigurationProvider_, generation] {
        // The database may still hold another account's copy and revision (a sign-out that never
        // reached invalidate()); it is emptied before this account's service reads it.
        std::shared_ptr<AccountManager> manager;
        if (SecretStorageProvider(options.secretStorage).claimOwner(SecretStorageProvider::ownerHash(email)))
            manager = AccountManager::create(SecretsService::create(network, storage, options.secretStorage, options.transport));
        else platform::log("Unable to claim the secrets database for the signed-in account");
        platform::DispatchQueue::main()->async([weak, manager = std::move(manager), success, failure, generation] {
            auto self = weak.lock();
            // A sign-out since the request keeps nothing of it.
            if (!self || !manager || self->generation_.load() != generation) return failure(std::nullopt);
            // Two requests in flight at once: the first manager handed over serves both.
            if (!self->accountManager_) self->accountManager_ = manager;
            success(self->accountManager_);
        });
    });
}

void Engine::provideExposedDataManager(std::function<void(std::shared_ptr<ExposedDataManager>)> success, FailureHandler failure) {
    if (exposedDataManager_) return success(exposedDataManager_);
    if (encryptionKeyStorage_) {
        exposedDataManager_ = ExposedDataManager::create(identityNetworkConfigurationProvider_, encryptionKeyStorage_, options_.transport);
        return success(exposedDataManager_);
    }
    std::weak_ptr<Engine> weak = weak_from_this();
    userAccount_.encryptionKeyStorageProvider()->provideEncryptionKeyStorage(
        [weak, success, failure](std::shared_ptr<EncryptionClientKeyStorage> storage) {
            platform::DispatchQueue::main()->async([weak, storage = std::move(storage), success, failure] {
                auto self = weak.lock();
                if (!self) return failure(std::nullopt);
                self->encryptionKeyStorage_ = storage;
                self->exposedDataManager_ =
                    ExposedDataManager::create(self->identityNetworkConfigurationProvider_, storage, self->options_.transport);
                success(self->exposedDataManager_);
            });
        },
        failure);
}

void Engine::provideSafeCardsWallet(const std::function<void(std::shared_ptr<SafeCardsWallet>)>& completion) {
    if (!safeCardsWallet_) safeCardsWallet_ = SafeCardsWallet::create(identityNetworkConfigurationProvider_, options_.transport);
    completion(safeCardsWallet_);
}

void Engine::provideEmailMaskingManager(const std::function<void(std::shared_ptr<EmailMaskingManager>)>& completion) {
    if (!emailMaskingManager_) {
        emailMaskingManager_ = EmailMaskingManager::create(userAccount_.email(), defaultNetworkConfigurationProvider_, options_.transport);
    }
    completion(emailMaskingManager_);
}

bool Engine::invalidate() {
    ++generation_;
    if (accountManager_) accountManager_->invalidate();
    // The cache is sealed with the client key: let pending writes finish before the key goes.
    if (exposedDataManager_ && !exposedDataManager_->waitForCacheWrites(kCacheWriteTimeout)) {
        platform::log("Breach cache writes did not finish before sign-out");
    }
    // A key still being unwrapped or made for this session must not be saved after the removal.
    if (const auto& provider = userAccount_.encryptionKeyStorageProvider()) provider->invalidate();
    std::shared_ptr<EncryptionClientKeyStorage> storage = encryptionKeyStorage_;
    if (!storage) storage = options_.signOutKeyStorage;
    if (!storage) storage = std::make_shared<KeychainEncryptionClientKeyStorage>();
    const bool removed = storage->removeAndWait();
    accountManager_.reset();
    exposedDataManager_.reset();
    safeCardsWallet_.reset();
    emailMaskingManager_.reset();
    return removed;
}

}  // namespace engine
