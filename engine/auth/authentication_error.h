#pragma once

#include <string>
#include <variant>

#include "engine/auth/user_pool_error.h"
#include "engine/networking/core/response_error.h"
#include "platform/keychain/keychain.h"

namespace engine {

// The authentication manager's own errors. The position of a case is its error code in the
// domain "Engine.AuthenticationError".
enum class AuthenticationError {
    failed = 0,
    notConfirmed = 1,
    userNotFound = 2,
    masterSecretInvalid = 3,
};

inline constexpr const char* kAuthenticationErrorDomain = "Engine.AuthenticationError";
// Domain of the keychain's errors in the shared error value; the code is the position of
// platform::KeychainError::Code.
inline constexpr const char* kKeychainErrorDomain = "Keychain";
// "failed", "notConfirmed", "userNotFound", "masterSecretInvalid".
const char* authenticationErrorName(AuthenticationError error);

// Every error the authentication manager reports: one of its own, the user pool's error
// unchanged (a refusal keeps the pool's "__type"), an error of the account API unchanged, or the
// keychain's error (locked, unlock dismissed or refused, no Secret Service), which never stands
// for "nothing stored". Callers switch on the kind.
class AuthenticationManagerError {
public:
    enum class Kind { authentication, userPool, network, keychain };

    AuthenticationManagerError(AuthenticationError error) : value_(error) {}       // NOLINT: implicit by design
    AuthenticationManagerError(UserPoolError error) : value_(std::move(error)) {}  // NOLINT: implicit by design
    AuthenticationManagerError(NetworkError error) : value_(std::move(error)) {}   // NOLINT: implicit by design
    AuthenticationManagerError(platform::KeychainError error) : value_(std::move(error)) {}  // NOLINT: implicit by design
    // The pool's error, except that a pool whose session item could not be read, written or
    // removed reports the keychain's error, like every other keychain step.
    static AuthenticationManagerError fromUserPool(UserPoolError error);

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    const AuthenticationError* authenticationError() const { return std::get_if<AuthenticationError>(&value_); }
    const UserPoolError* userPoolError() const { return std::get_if<UserPoolError>(&value_); }
    const NetworkError* networkError() const { return std::get_if<NetworkError>(&value_); }
    const platform::KeychainError* keychainError() const { return std::get_if<platform::KeychainError>(&value_); }

    bool is(AuthenticationError error) const {
        const auto* own = authenticationError();
        return own && *own == error;
    }

    // For logs and test failures; never holds a password, token or key.
    std::string description() const;
    // The same error as the value screens read: a pool error as UserPoolError::toError() (its
    // numbering, its message); the manager's own as (kAuthenticationErrorDomain, position); an
    // account API error with the NetworkError's domain and code; a keychain error as
    // (kKeychainErrorDomain, its code's position). The text is description() except for the
    // pool's.
    platform::Error toError() const;

    bool operator==(const AuthenticationManagerError& other) const { return value_ == other.value_; }

private:
    std::variant<AuthenticationError, UserPoolError, NetworkError, platform::KeychainError> value_;
};

}  // namespace engine
