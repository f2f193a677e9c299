/*
 * Holds one key in memory in front of a backing storage and passes changes through to it.
 * loadResult() looks at the held key, lines up on loadMutex_, looks again, and then reads the
 * backing storage with mutex_ released, so a slow read does not block save() or endSession().
 */
#include "engine/crypto/session_encryption_client_key_storage.h"

#include <cassert>
#include <utility>

namespace engine {

SessionEncryptionClientKeyStorage::SessionEncryptionClientKeyStorage(std::shared_ptr<EncryptionClientKeyStorage> backing)
    : backing_(std::move(backing)) {
    assert(backing_);
}

// The optional's key wipes itself.
SessionEncryptionClientKeyStorage::~SessionEncryptionClientKeyStorage() = default;

void SessionEncryptionClientKeyStorage::save(const EncryptionClientKey& key) {
    std::lock_guard lock(mutex_);
    key_ = key;
    ++generation_;
    // Called with mutex_ held, so two concurrent saves reach the backing storage in the order in
    // which they set key_.
    backing_->save(key);
}

std::optional<EncryptionClientKey> SessionEncryptionClientKeyStorage::load() {
    auto result = loadResult();
    if (!result) return std::nullopt;
    return std::move(result.value());
}

EncryptionClientKeyStorage::LoadResult SessionEncryptionClientKeyStorage::loadResult() {
    {
        std::lock_guard lock(mutex_);
        if (key_) return key_;
    }
    std::lock_guard loading(loadMutex_);
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (key_) return key_;  // loaded by the caller this one waited for
        generation = generation_;
    }
    auto loaded = backing_->loadResult();
    std::lock_guard lock(mutex_);
    // If the load began at generation 4 and endSession() made it 5 meanwhile, the caller still
    // gets the key but it is not held.
    if (loaded && loaded.value() && generation == generation_) key_ = loaded.value();
    return loaded;
}

void SessionEncryptionClientKeyStorage::remove() {
    std::lock_guard lock(mutex_);
    key_.reset();
    ++generation_;
    backing_->remove();
}

bool SessionEncryptionClientKeyStorage::removeAndWait() {
    std::lock_guard lock(mutex_);
    key_.reset();
    ++generation_;
    return backing_->removeAndWait();
}

void SessionEncryptionClientKeyStorage::endSession() {
    std::lock_guard lock(mutex_);
    key_.reset();
    ++generation_;
}

}  // namespace engine
