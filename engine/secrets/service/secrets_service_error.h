#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "engine/networking/core/response_error.h"
#include "engine/secrets/database/secret_storage.h"

namespace engine {

namespace secretsServiceError {

// Why a secrets operation ended without doing its work, when neither the server nor the local
// database said so: codes of the domain "Engine.SecretsServiceError".
enum class Code {
    // update or delete named an item the local database does not hold (also when a repeat
    // after a conflict no longer finds it); nothing was sent.
    itemNotFound = 0,
    // the item could not be given its MAC or sealed (for example no client key); nothing
    // was sent.
    encryptionFailed = 1,
    // the service was released, or its database emptied by invalidate(), before the
    // operation could finish; what the server did with a request already sent is unknown here.
    serviceReleased = 2,
    // a synchronisation could not load the client key, so it stopped before merging anything.
    clientKeyUnavailable = 3,
    // add named an item the local database already holds; nothing was sent (a second copy
    // on the server would outlive a later delete of the item).
    itemAlreadyStored = 4,
};
inline constexpr char kDomain[] = "Engine.SecretsServiceError";
std::string description(Code code);

}  // namespace secretsServiceError

// Every error a secrets operation reports: a REST failure (a refused write is
// ResponseError::badStatusCode(409) once the repeats are used up), a failed local write
// transaction, or one of the service's own cases.
class SecretsError {
public:
    enum class Kind { network, storage, service };

    SecretsError(NetworkError error) : value_(std::move(error)) {}          // NOLINT: implicit by design
    SecretsError(StorageError error) : value_(std::move(error)) {}          // NOLINT: implicit by design
    SecretsError(secretsServiceError::Code code) : value_(code) {}          // NOLINT: implicit by design

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const NetworkError* networkError() const { return std::get_if<NetworkError>(&value_); }
    const StorageError* storageError() const { return std::get_if<StorageError>(&value_); }
    const secretsServiceError::Code* serviceError() const { return std::get_if<secretsServiceError::Code>(&value_); }

    // True for the service's own case with this code.
    bool is(secretsServiceError::Code code) const;
    // True for ResponseError::badStatusCode with this status.
    bool isBadStatusCode(int status) const;

    std::string domain() const;
    int code() const;
    // For logs and messages; never holds item content or keys.
    std::string description() const;
    // The same error in the shape every layer shares: (domain(), code(), description()).
    platform::Error toError() const { return {domain(), code(), description()}; }

private:
    std::variant<NetworkError, StorageError, secretsServiceError::Code> value_;
};

// The completion of every secrets write and synchronisation: no error on success.
using SecretsCompletion = std::function<void(std::optional<SecretsError>)>;

}  // namespace engine
