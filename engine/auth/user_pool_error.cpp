/*
 * Turns failures of the user pool into one error value and gives each kind a number and a
 * printable name. A refusal's type text is stripped of its qualifiers and looked up in a table;
 * local failures come in through make with their kind already chosen. The numbers and names are
 * derived from the kind alone, so a new kind has to be considered in the table and in both
 * switches.
 */
#include "engine/auth/user_pool_error.h"

namespace engine {

namespace {

struct TypeKind {
    std::string_view type;
    UserPoolError::Kind kind;
};

// Matched by exact, case-sensitive comparison after the qualifiers are stripped. A type without a
// row is still reported, as Kind::service with its name kept.
constexpr TypeKind kServiceKinds[] = {
    {"NotAuthorizedException", UserPoolError::Kind::notAuthorized},
    {"UserNotConfirmedException", UserPoolError::Kind::userNotConfirmed},
    {"UsernameExistsException", UserPoolError::Kind::usernameExists},
    {"CodeMismatchException", UserPoolError::Kind::codeMismatch},
    {"ExpiredCodeException", UserPoolError::Kind::expiredCode},
    {"UserNotFoundException", UserPoolError::Kind::userNotFound},
    {"InvalidPasswordException", UserPoolError::Kind::invalidPassword},
    {"LimitExceededException", UserPoolError::Kind::limitExceeded},
};

}  // namespace

UserPoolError UserPoolError::fromService(std::string_view type, std::string message) {
    // Answers may qualify the type with a prefix ("com.amazonaws.cognito.identity.idp.model#
    // NotAuthorizedException"), a suffix ("NotAuthorizedException:http://internal.example/"),
    // or both; the name is what lies between.
    if (const std::size_t colon = type.find(':'); colon != std::string_view::npos) type = type.substr(0, colon);
    // The colon cut has to come first, because a suffix may itself contain '#'.
    // "a#CodeMismatchException:x#y" becomes "a#CodeMismatchException", then
    // "CodeMismatchException"; in the other order the last '#' would leave just "y".
    if (const std::size_t hash = type.rfind('#'); hash != std::string_view::npos) type = type.substr(hash + 1);
    Kind kind = Kind::service;
    for (const auto& entry : kServiceKinds) {
        if (entry.type == type) kind = entry.kind;
    }
    // The type is copied because the view points into the caller's text, which the error may
    // outlive. Kind::serverError never results from here; a caller that wants it has to set it
    // itself.
    return UserPoolError{kind, std::string(type), std::move(message)};
}

UserPoolError UserPoolError::make(Kind kind, std::string message, std::string type) {
    return UserPoolError{kind, std::move(type), std::move(message)};
}

int UserPoolError::code() const {
    switch (kind) {
        case Kind::codeMismatch: return 3;
        case Kind::expiredCode: return 7;
        case Kind::invalidPassword: return 14;
        case Kind::limitExceeded: return 18;
        case Kind::notAuthorized: return 20;
        case Kind::userNotConfirmed: return 33;
        case Kind::userNotFound: return 34;
        case Kind::usernameExists: return 35;
        // Zero is shared by several kinds, among them network and keychain, so it cannot tell them
        // apart; compare the kind for that.
        default: return 0;
    }
}

// Without a default case, compilers can warn when a new kind lacks a name. The returned literals
// live as long as the program and must not be freed.
const char* userPoolErrorKindName(UserPoolError::Kind kind) {
    switch (kind) {
        case UserPoolError::Kind::notAuthorized:
            return "notAuthorized";
        case UserPoolError::Kind::userNotConfirmed:
            return "userNotConfirmed";
        case UserPoolError::Kind::usernameExists:
            return "usernameExists";
        case UserPoolError::Kind::codeMismatch:
            return "codeMismatch";
        case UserPoolError::Kind::expiredCode:
            return "expiredCode";
        case UserPoolError::Kind::userNotFound:
            return "userNotFound";
        case UserPoolError::Kind::invalidPassword:
            return "invalidPassword";
        case UserPoolError::Kind::limitExceeded:
            return "limitExceeded";
        case UserPoolError::Kind::service:
            return "service";
        case UserPoolError::Kind::serverError:
            return "serverError";
        case UserPoolError::Kind::network:
            return "network";
        case UserPoolError::Kind::malformedAnswer:
            return "malformedAnswer";
        case UserPoolError::Kind::unsupportedChallenge:
            return "unsupportedChallenge";
        case UserPoolError::Kind::notSignedIn:
            return "notSignedIn";
        case UserPoolError::Kind::keychain:
            return "keychain";
    }
    return "unknown";
}

}  // namespace engine
