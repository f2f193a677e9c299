#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "common/constants.h"
#include "platform/keychain/keychain.h"

namespace engine {

// The master secret in the keychain item "masterSecretKey" under one service and access group:
// a JSON array of the byte values, without spaces ("[1,2,3]"), as UTF-8. Synchronous; keychain
// failures are logged (never the secret) and otherwise dropped: a failed save keeps the old
// item, a failed removal keeps the item, a failed or undecodable read gives none and leaves the
// item as it is.
class MasterSecretStorage {
public:
    // Account name of the keychain item.
    static constexpr const char* masterSecretKey = "masterSecretKey";

    // keychain: nullptr means platform::Keychain::shared() at construction.
    explicit MasterSecretStorage(std::shared_ptr<platform::Keychain> keychain = nullptr,
                                 std::string service = shared::kCorvaneBaseBundleID,
                                 std::string accessGroup = shared::kCorvaneKeychainGroupID);

    void save(const shared::Bytes& masterSecret);
    // None also for an item that is not a JSON array of integers 0 to 255.
    std::optional<shared::Bytes> load() const;
    void remove();

private:
    std::shared_ptr<platform::Keychain> keychain_;
    std::string service_;
    std::string accessGroup_;
};

// The current master secret in memory, written through to its keychain item on every change
// (also when the value did not change). Reads the item once, when made, and trusts its own copy
// after. Thread-safe.
class MasterSecretManager {
public:
    explicit MasterSecretManager(std::shared_ptr<platform::Keychain> keychain = nullptr);
    ~MasterSecretManager();
    MasterSecretManager(const MasterSecretManager&) = delete;
    MasterSecretManager& operator=(const MasterSecretManager&) = delete;

    std::optional<shared::Bytes> masterSecret() const;
    // A value is saved to the item; none removes the item.
    void setMasterSecret(std::optional<shared::Bytes> masterSecret);
    void removeSecret() { setMasterSecret(std::nullopt); }

private:
    MasterSecretStorage storage_;
    mutable std::mutex mutex_;  // guards masterSecret_ and orders the writes through to the item
    std::optional<shared::Bytes> masterSecret_;
};

}  // namespace engine
