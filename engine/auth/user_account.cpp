/*
 * Keeps a signed-in account's data and fetches its master key pair on request. The request passes
 * from the provider to a worker that loads the key, then to the main queue, and each stage carries
 * its own copies of the handlers.
 */
#include "engine/auth/user_account.h"

#include "platform/dispatch/dispatch_queue.h"

namespace engine {

UserAccount::UserAccount(std::string email, TrevixAccount trevixAccount, std::shared_ptr<TokensProvider> tokensProvider,
                         std::shared_ptr<EncryptionKeyStorageProvider> encryptionKeyStorageProvider)
    : email_(std::move(email)),
      trevixAccount_(std::move(trevixAccount)),
      tokensProvider_(std::move(tokensProvider)),
      encryptionKeyStorageProvider_(std::move(encryptionKeyStorageProvider)) {}

// The four values fill TrevixAccount by position, and its fields share one type, so a swapped pair
// would still compile.
UserAccount::UserAccount(std::string email, const Profile& profile, std::shared_ptr<TokensProvider> tokensProvider,
                         std::shared_ptr<EncryptionKeyStorageProvider> encryptionKeyStorageProvider)
    : UserAccount(std::move(email),
                  TrevixAccount{profile.trevixLogin(), profile.trevixPassword(), profile.vpnLogin(), profile.vpnPassword()},
                  std::move(tokensProvider), std::move(encryptionKeyStorageProvider)) {}

// No lambda captures `this`, so a pending answer does not depend on the account object still
// existing.
void UserAccount::provideKeys(std::function<void(shared::Bytes, shared::Bytes)> success, std::function<void()> failure) const {
    // The provider's error is dropped: the caller gets the same bare failure() as for a storage
    // without a key.
    encryptionKeyStorageProvider_->provideEncryptionKeyStorage(
        [success, failure](std::shared_ptr<EncryptionClientKeyStorage> storage) {
            // The key is read on a worker, where a locked keyring can be unlocked through its
            // prompt without holding up the interface; the answer goes to the main queue.
            platform::DispatchQueue::global()->async([success, failure, storage = std::move(storage)] {
                // The closure owns a share of the storage, keeping it alive through the load.
                auto key = storage->load();
                platform::DispatchQueue::main()->async([success, failure, key = std::move(key)] {
                    if (!key) {
                        failure();
                        return;
                    }
                    success(key->masterPublicKey(), key->masterPrivateKey());
                });
            });
        },
        [failure](std::optional<NetworkError>) { failure(); });
}

}  // namespace engine
