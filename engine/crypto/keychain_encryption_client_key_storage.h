#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/constants.h"
#include "engine/crypto/encryption_client_key_storage.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/keychain/keychain.h"

namespace engine {

// Keeps the client key in the keychain item "encryptionClientKey" (its keychain JSON form as
// UTF-8) under one service and access group. Writes and deletions run later on the storage's own
// serial queue, which every storage in the process shares; load() waits for every save() and
// remove() issued before it, on this object or another, so it sees their effect.
// load() reads the keychain at every call (no cache here); a SessionEncryptionClientKeyStorage in
// front of it holds the key for a session. A read that finds the keyring locked waits on the
// queue for the user's answer to the unlock prompt (platform::SecretServiceKeychain), and load()
// waits with it: callers on the main thread load from a worker.
// A keychain failure is never a success: a failed read loads as none, a failed write leaves the
// old item, a failed deletion makes removeAndWait() answer false. Failures are logged without
// the key.
class KeychainEncryptionClientKeyStorage : public EncryptionClientKeyStorage {
public:
    // Account name of the keychain item.
    static constexpr const char* encryptionClientKey = "encryptionClientKey";

    // keychain: the keychain to use; nullptr means platform::Keychain::shared() at construction.
    explicit KeychainEncryptionClientKeyStorage(std::string service = shared::kCorvaneBaseBundleID,
                                                std::string accessGroup = shared::kCorvaneKeychainGroupID,
                                                std::shared_ptr<platform::Keychain> keychain = nullptr);
    ~KeychainEncryptionClientKeyStorage() override;

    KeychainEncryptionClientKeyStorage(const KeychainEncryptionClientKeyStorage&) = delete;
    KeychainEncryptionClientKeyStorage& operator=(const KeychainEncryptionClientKeyStorage&) = delete;

    void save(const EncryptionClientKey& key) override;
    // Called from work running on the storage's own queue it reads at once instead of waiting
    // for itself.
    std::optional<EncryptionClientKey> load() override;
    LoadResult loadResult() override;
    void remove() override;
    bool removeAndWait() override;

    // Label of the storage's queue: the base bundle identifier followed by
    // ".KeychainEncryptionClientKeyStorage.queue".
    static std::string queueLabel();

    const std::string& service() const { return target_->service; }
    const std::string& accessGroup() const { return target_->accessGroup; }

private:
    // What a queued work item needs; shared so that work queued before the storage is released
    // still runs.
    struct Target {
        std::string service;
        std::string accessGroup;
        std::shared_ptr<platform::Keychain> keychain;
    };

    LoadResult read() const;

    std::shared_ptr<const Target> target_;
    platform::DispatchQueuePtr queue_;
};

}  // namespace engine
