#pragma once

#include <optional>

#include "engine/crypto/encryption_client_key.h"
#include "platform/core/expected.h"
#include "platform/keychain/keychain.h"

namespace engine {

// Keeps the unwrapped client key on this computer. On one storage object the operations take
// effect in the order they were called: a load() after save() returns the saved key, a load()
// after remove() returns none, even when save() and remove() returned before finishing.
class EncryptionClientKeyStorage {
public:
    virtual ~EncryptionClientKeyStorage() = default;

    // Replaces the stored key; may finish after it returns.
    virtual void save(const EncryptionClientKey& key) = 0;
    // The stored key, or none (also when it cannot be read). Synchronous.
    virtual std::optional<EncryptionClientKey> load() = 0;
    // The stored key or none; a key the keychain could not be asked for (locked, its unlock
    // dismissed or refused, no Secret Service) is the keychain's error instead of none, so that a
    // locked keyring is never taken for a missing key. Synchronous; storages that keep no key in
    // the keychain answer load().
    using LoadResult = platform::Expected<std::optional<EncryptionClientKey>, platform::KeychainError>;
    virtual LoadResult loadResult() { return load(); }
    // Deletes the stored key; may finish after it returns.
    virtual void remove() = 0;
    // Deletes the stored key and returns once the deletion has run: true when no key is stored
    // any more, false when the deletion failed and the key may remain. For sign-out, which must
    // not leave the private key behind.
    virtual bool removeAndWait() = 0;
};

}  // namespace engine
