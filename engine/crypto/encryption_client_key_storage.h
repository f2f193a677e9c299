#pragma once

#include <optional>

#include "engine/crypto/encryption_client_key.h"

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
    // Deletes the stored key; may finish after it returns.
    virtual void remove() = 0;
    // Deletes the stored key and returns once the deletion has run: true when no key is stored
    // any more, false when the deletion failed and the key may remain. For sign-out, which must
    // not leave the private key behind.
    virtual bool removeAndWait() = 0;
};

}  // namespace engine
