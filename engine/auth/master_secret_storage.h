#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/constants.h"
#include "platform/keychain/keychain.h"

namespace engine {

// The master secret in the keychain item "masterSecretKey" (or, for the key kept for an address
// after a sign-out the program started by itself, the item keptAccount(address)) under one service
// and access group: a JSON array of the byte values, without spaces ("[1,2,3]"), as UTF-8. Synchronous; a keychain
// that fails (locked, its unlock dismissed, no Secret Service) is reported, never taken for
// "nothing stored". Failures are logged without the secret: a failed save keeps the old item, a
// failed removal keeps the item; an undecodable item reads as none and is left as it is.
class MasterSecretStorage {
public:
    // Account name of the keychain item.
    static constexpr const char* masterSecretKey = "masterSecretKey";
    // Account name of the item that keeps an address's master secret while nobody is signed in:
    // "masterSecretKey." and the address with A-Z folded to a-z, so that any spelling of the
    // address finds it.
    static std::string keptAccount(const std::string& email);

    using LoadResult = platform::Expected<std::optional<shared::Bytes>, platform::KeychainError>;

    // keychain: nullptr means platform::Keychain::shared() at construction.
    explicit MasterSecretStorage(std::shared_ptr<platform::Keychain> keychain = nullptr,
                                 std::string service = shared::kCorvaneBaseBundleID,
                                 std::string accessGroup = shared::kCorvaneKeychainGroupID,
                                 std::string account = masterSecretKey);

    platform::Status<platform::KeychainError> save(const shared::Bytes& masterSecret);
    // None also for an item that is not a JSON array of integers 0 to 255.
    LoadResult load() const;
    platform::Status<platform::KeychainError> remove();

private:
    std::shared_ptr<platform::Keychain> keychain_;
    std::string service_;
    std::string accessGroup_;
    std::string account_;
};

// The current master secret in memory, written through to its keychain item on every change
// (also when the value did not change). The item is read by load(), once it succeeds, and the
// manager trusts its own copy after; nothing is read when the manager is made, since that
// happens on the interface thread, where a locked keyring cannot be unlocked. A change whose
// keychain write fails leaves the value in memory as it was, so memory never claims what the
// keychain does not hold. Keychain calls wait for an unlock prompt: call them from a worker.
// Thread-safe.
class MasterSecretManager {
public:
    explicit MasterSecretManager(std::shared_ptr<platform::Keychain> keychain = nullptr);
    ~MasterSecretManager();
    MasterSecretManager(const MasterSecretManager&) = delete;
    MasterSecretManager& operator=(const MasterSecretManager&) = delete;

    // Reads the stored secret unless a read or a write succeeded before; the keychain's error
    // otherwise (the next call tries again).
    platform::Status<platform::KeychainError> load();
    // The value in memory: none until load() or a write succeeded.
    std::optional<shared::Bytes> masterSecret() const;
    // A value is saved to the item; none removes the item.
    platform::Status<platform::KeychainError> setMasterSecret(std::optional<shared::Bytes> masterSecret);
    platform::Status<platform::KeychainError> removeSecret() { return setMasterSecret(std::nullopt); }

private:
    MasterSecretStorage storage_;
    mutable std::mutex mutex_;  // guards masterSecret_ and loaded_, and orders the writes through to the item
    bool loaded_ = false;
    std::optional<shared::Bytes> masterSecret_;
};

}  // namespace engine
