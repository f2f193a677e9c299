#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "engine/networking/core/response_error.h"
#include "engine/secrets/database/secret_storage.h"

namespace engine {

// Why a secrets operation ended without doing its work, when neither the server nor the local
// database said so.
class SecretsServiceError {
public:
    // Positions are the error codes of the domain "Engine.SecretsServiceError".
    enum class Code {
        // update or delete named an item the local database does not hold (also when a repeat
        // after a conflict no longer finds it); nothing was sent.
        itemNotFound = 0,
        // the item could not be given its MAC or sealed (for example no client key); nothing
        // was sent.
        encryptionFailed = 1,
        // the service was released before the operation could finish; what the server did with
        // a request already sent is unknown here.
        serviceReleased = 2,
        // a synchronisation could not load the client key, so it stopped before merging anything.
        clientKeyUnavailable = 3,
        // add named an item the local database already holds; nothing was sent (a second copy
        // on the server would outlive a later delete of the item).
        itemAlreadyStored = 4,
    };
    static constexpr const char* kDomain = "Engine.SecretsServiceError";

    explicit SecretsServiceError(Code code) : code_(code) {}
    Code code() const { return code_; }
    std::string description() const;
    bool operator==(const SecretsServiceError&) const = default;

private:
    Code code_;
};

// Every error a secrets operation reports: a REST failure (a refused write is
// ResponseError::badStatusCode(409) once the repeats are used up), a failed local write
// transaction, or one of the service's own cases.
class SecretsError {
public:
    enum class Kind { network, storage, service };

    SecretsError(NetworkError error) : value_(std::move(error)) {}          // NOLINT: implicit by design
    SecretsError(StorageError error) : value_(std::move(error)) {}          // NOLINT: implicit by design
    SecretsError(SecretsServiceError error) : value_(error) {}              // NOLINT: implicit by design
    SecretsError(SecretsServiceError::Code code) : value_(SecretsServiceError(code)) {}  // NOLINT

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const NetworkError* networkError() const { return std::get_if<NetworkError>(&value_); }
    const StorageError* storageError() const { return std::get_if<StorageError>(&value_); }
    const SecretsServiceError* serviceError() const { return std::get_if<SecretsServiceError>(&value_); }

    // True for the service's own case with this code.
    bool is(SecretsServiceError::Code code) const;
    // True for ResponseError::badStatusCode with this status.
    bool isBadStatusCode(int status) const;

    std::string domain() const;
    int code() const;
    // For logs and messages; never holds item content or keys.
    std::string description() const;

private:
    std::variant<NetworkError, StorageError, SecretsServiceError> value_;
};

// The completion of every secrets write and synchronisation: no error on success.
using SecretsCompletion = std::function<void(std::optional<SecretsError>)>;

}  // namespace engine
