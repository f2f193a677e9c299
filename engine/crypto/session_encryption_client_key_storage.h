#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/crypto/encryption_client_key_storage.h"

namespace engine {

// The client key of the signed-in session, held in memory in front of the storage that keeps it
// on this computer (a KeychainEncryptionClientKeyStorage), so that the cryptors, which load the
// key for every item, read the keychain once per session rather than once per item.
//
// load() answers the key held. While none is held it loads from the backing storage, one load at
// a time (callers arriving meanwhile wait and take its answer), and holds what it got; a load that
// finds no key holds nothing, so the next load() asks the backing storage again. A load that
// overlaps a save(), remove() or endSession() answers what it read and keeps nothing.
// save() holds the new key and saves it through; remove() and removeAndWait() drop the key held
// and remove the stored one; endSession() drops the key held and leaves the stored one (the next
// load() reads it again). The order guarantee of EncryptionClientKeyStorage holds as the backing
// storage gives it: calls into it are made in the order of the calls here.
// Any thread may call; must not be called from the backing storage's own queue. A key dropped or
// replaced is wiped, as is the key held when the storage is released.
class SessionEncryptionClientKeyStorage final : public EncryptionClientKeyStorage {
public:
    // backing: the storage that keeps the key on this computer; not null.
    explicit SessionEncryptionClientKeyStorage(std::shared_ptr<EncryptionClientKeyStorage> backing);
    ~SessionEncryptionClientKeyStorage() override;

    SessionEncryptionClientKeyStorage(const SessionEncryptionClientKeyStorage&) = delete;
    SessionEncryptionClientKeyStorage& operator=(const SessionEncryptionClientKeyStorage&) = delete;

    void save(const EncryptionClientKey& key) override;
    std::optional<EncryptionClientKey> load() override;
    // As load(), with the backing storage's error when it could not read.
    LoadResult loadResult() override;
    void remove() override;
    bool removeAndWait() override;

    // Ends the session without removing the stored key: drops and wipes the key held.
    void endSession();

private:
    const std::shared_ptr<EncryptionClientKeyStorage> backing_;
    // Held while loading from the backing storage; taken before mutex_, never after it.
    std::mutex loadMutex_;
    // Guards key_ and generation_, and keeps the calls into the backing storage in order.
    std::mutex mutex_;
    std::optional<EncryptionClientKey> key_;
    // Counts the changes of key_ by save, remove and endSession, so that a load that overlapped
    // one does not hold a key read before it.
    std::uint64_t generation_ = 0;
};

}  // namespace engine
