#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "engine/crypto/encryption_client_key_storage.h"
#include "engine/networking/core/response_error.h"

namespace engine {

// A source of the signed-in user's client-key storage.
class EncryptionKeyStorageProvider {
public:
    using SuccessHandler = std::function<void(std::shared_ptr<EncryptionClientKeyStorage>)>;
    // Why there is no storage: the service's error when a request for the key failed (the upload
    // of a new key, the read of the wrapped one: no answer, a server error, a refusal); none for a
    // failure on this side (a key that could not be made or opened, a sign-out).
    using FailureHandler = std::function<void(std::optional<NetworkError> serviceError)>;

    virtual ~EncryptionKeyStorageProvider() = default;
    // Calls exactly one of the handlers, once, possibly later and on another thread (each
    // implementation says which).
    virtual void provideEncryptionKeyStorage(SuccessHandler success, FailureHandler failure) = 0;
    // The user signed out: from this call on the provider saves no key, and requests still
    // waiting or made later fail. A sign-out calls this before it removes the stored key, so work
    // that ends after the removal cannot store the key again.
    virtual void invalidate() {}
};

}  // namespace engine
