#pragma once

#include <string>
#include <string_view>

#include "platform/core/error.h"

namespace engine {

// An error of the user-pool client: the pool's own refusal, kept with its type and message, or
// a failure on this side of the wire. Callers switch on the kind, never on the message.
struct UserPoolError {
    enum class Kind {
        // Refusals of the pool, by their "__type".
        notAuthorized,     // NotAuthorizedException: wrong password, bad secret hash, refused refresh token
        userNotConfirmed,  // UserNotConfirmedException: the sign-up code was never confirmed
        usernameExists,    // UsernameExistsException
        codeMismatch,      // CodeMismatchException: a wrong confirmation or reset code
        expiredCode,       // ExpiredCodeException
        userNotFound,      // UserNotFoundException
        invalidPassword,   // InvalidPasswordException: the password breaks the pool's policy
        limitExceeded,     // LimitExceededException
        service,           // any other refusal; `type` names it
        serverError,       // an HTTP 5xx answer that names its error: the pool failed on its side,
                           // whatever the request; `type` names the error
        // Failures on this side.
        network,               // no HTTP answer (the transport failed)
        malformedAnswer,       // an answer that is not what the protocol says, including SRP
                               // values the exchange must refuse (B = 0 mod N, u = 0)
        unsupportedChallenge,  // the pool asked for a challenge this client does not answer
                               // (multi-factor codes, a new password); `type` is its name
        notSignedIn,           // no session is stored (or its tokens were dropped)
        keychain,              // the session could not be read from or written to the keychain
    };

    Kind kind = Kind::service;
    // The pool's "__type" without any "prefix#" for the pool's refusals, the challenge name for
    // unsupportedChallenge, the keychain's code for keychain (platform::keychainErrorCodeName:
    // "locked", "dismissed", ...), the transport's code for network
    // (platform::httpErrorCodeName: "timedOut", "connectionRefused", ...), empty otherwise.
    std::string type;
    // The pool's message, or a description of the failure. It never holds a password, token,
    // code or SRP value.
    std::string message;

    // Domain of the shared error value of a pool error.
    static constexpr const char* kDomain = "Engine.UserPoolError";

    // The pool client's numbering of its refusals, which screens tell apart: codeMismatch 3,
    // expiredCode 7, invalidPassword 14, limitExceeded 18, notAuthorized 20, userNotConfirmed
    // 33, userNotFound 34, usernameExists 35; every other kind 0.
    int code() const;
    // (kDomain, code(), message): the pool's message is the text, also an empty one.
    platform::Error toError() const { return {kDomain, code(), message}; }

    // A refusal of the pool: "__type" (any "prefix#" is stripped) and message.
    static UserPoolError fromService(std::string_view type, std::string message);
    static UserPoolError make(Kind kind, std::string message, std::string type = {});

    bool operator==(const UserPoolError&) const = default;
};

// "notAuthorized", "network", ...
const char* userPoolErrorKindName(UserPoolError::Kind kind);

}  // namespace engine
