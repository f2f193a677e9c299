/*
 * Flattens the variant held by SecretsError into the domain, code and text that toError() passes
 * on. domain(), code() and description() test the alternatives in the same order, network then
 * storage, and take whatever remains as the service's own code, so a further alternative needs a
 * branch in each of them.
 */
#include "engine/secrets/service/secrets_service_error.h"

namespace engine {

std::string secretsServiceError::description(Code code) {
    switch (code) {
    case Code::itemNotFound:
        return "the item is not stored on this device";
    case Code::encryptionFailed:
        return "the item could not be protected with the client key";
    case Code::serviceReleased:
        return "the secrets service was released before the operation finished";
    case Code::clientKeyUnavailable:
        return "the client key could not be loaded";
    case Code::itemAlreadyStored:
        return "the item is already stored";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; without a
    // default label, compilers can warn about a new Code left out above.
    return "unknown secrets service error";
}

bool SecretsError::is(secretsServiceError::Code code) const {
    const auto* own = serviceError();
    return own && *own == code;
}

bool SecretsError::isBadStatusCode(int status) const {
    const auto* network = networkError();
    return network && network->isBadStatusCode(status);
}

std::string SecretsError::domain() const {
    if (const auto* network = networkError()) return network->domain();
    if (storageError()) return "Engine.SecretStorageError";
    return secretsServiceError::kDomain;
}

int SecretsError::code() const {
    if (const auto* network = networkError()) return network->code();
    if (const auto* storage = storageError()) return static_cast<int>(storage->code);
    // The number has meaning only beside domain(): itemAlreadyStored gives 4 here, while a network
    // or storage error may use 4 for something else.
    return static_cast<int>(*serviceError());
}

std::string SecretsError::description() const {
    if (const auto* network = networkError()) return network->description();
    if (const auto* storage = storageError()) return "the secrets database failed: " + platform::objectdb::describe(*storage);
    return secretsServiceError::description(*serviceError());
}

}  // namespace engine
