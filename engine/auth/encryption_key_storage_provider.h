#pragma once

#include <functional>
#include <memory>

#include "engine/crypto/encryption_client_key_storage.h"

namespace engine {

// A source of the signed-in user's client-key storage.
class EncryptionKeyStorageProvider {
public:
    using SuccessHandler = std::function<void(std::shared_ptr<EncryptionClientKeyStorage>)>;
    using FailureHandler = std::function<void()>;

    virtual ~EncryptionKeyStorageProvider() = default;
    // Calls exactly one of the handlers, once, possibly later and on another thread (each
    // implementation says which). A failure carries no reason.
    virtual void provideEncryptionKeyStorage(SuccessHandler success, FailureHandler failure) = 0;
    // The user signed out: from this call on the provider saves no key, and requests still
    // waiting or made later fail. A sign-out calls this before it removes the stored key, so work
    // that ends after the removal cannot store the key again.
    virtual void invalidate() {}
};

}  // namespace engine
