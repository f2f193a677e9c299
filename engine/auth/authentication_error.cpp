/*
 * Names, describes and converts the authentication manager's errors. The value is one of four
 * error types in a variant; description() and toError() try the pointer getters in turn and take
 * the network error as what remains. fromUserPool() sorts incoming pool errors, turning recognised
 * keychain failures into keychain errors.
 */
#include "engine/auth/authentication_error.h"

namespace engine {

const char* authenticationErrorName(AuthenticationError error) {
    switch (error) {
        case AuthenticationError::failed:
            return "failed";
        case AuthenticationError::notConfirmed:
            return "notConfirmed";
        case AuthenticationError::userNotFound:
            return "userNotFound";
        case AuthenticationError::masterSecretInvalid:
            return "masterSecretInvalid";
    }
    // Reached only for a value outside the enum, such as one cast from an integer.
    return "unknown";
}

std::string AuthenticationManagerError::description() const {
    if (const auto* own = authenticationError()) return std::string("authentication: ") + authenticationErrorName(*own);
    if (const auto* pool = userPoolError()) {
        std::string text = std::string("user pool: ") + userPoolErrorKindName(pool->kind);
        if (!pool->type.empty()) text += " (" + pool->type + ")";
        if (!pool->message.empty()) text += ": " + pool->message;
        return text;
    }
    if (const auto* keychain = keychainError()) return "keychain: " + keychain->message;
    // The other three alternatives have returned by now, so networkError() is not null; toError()
    // ends the same way.
    return "account API: " + networkError()->description();
}

platform::Error AuthenticationManagerError::toError() const {
    if (const auto* pool = userPoolError()) return pool->toError();
    if (const auto* own = authenticationError()) return {kAuthenticationErrorDomain, static_cast<int>(*own), description()};
    if (const auto* keychain = keychainError()) return {kKeychainErrorDomain, static_cast<int>(keychain->code), description()};
    return {networkError()->domain(), networkError()->code(), description(), networkError()->ofChange()};
}

AuthenticationManagerError AuthenticationManagerError::fromUserPool(UserPoolError error) {
    if (error.kind == UserPoolError::Kind::keychain) {
        // For a keychain failure the pool error's type carries the name of the keychain code. A
        // name that is not recognised falls through, and the error stays a pool error with its
        // type and message intact.
        if (auto code = platform::keychainErrorCodeNamed(error.type)) return platform::KeychainError{*code, std::move(error.message)};
    }
    return AuthenticationManagerError(std::move(error));
}

}  // namespace engine
