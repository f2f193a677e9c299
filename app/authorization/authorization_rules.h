#pragma once

#include <QString>

#include <optional>

#include "engine/auth/authentication_error.h"
#include "platform/core/error.h"

// The input rules of the authorization screens and what a screen shows for an Engine error. Each
// rule answers the text to show, or the empty text when the input is valid. Pure functions, safe
// from any thread.
namespace app::authorization {

// "Email field is required." for an empty address, "Email is not valid." when isEmail refuses it.
QString validateEmail(const QString& email);
// The account password rules, first broken rule wins: at least 8 and at most 99 user-perceived
// characters, no space separator or tab, a decimal digit, a lower-case and an upper-case letter
// (Unicode categories Nd, Ll, Lu/Lt: any script counts).
QString validatePassword(const QString& password);

// The numeric codes of the user pool's refusals that the screens tell apart.
namespace ErrorCode {
inline constexpr int limitExceeded = 18;     // LimitExceededException
inline constexpr int notAuthorized = 20;     // NotAuthorizedException: e-mail and password refused
inline constexpr int userNotConfirmed = 33;  // UserNotConfirmedException
inline constexpr int userNotFound = 34;      // UserNotFoundException
inline constexpr int usernameExists = 35;    // UsernameExistsException
}  // namespace ErrorCode

// The screens read an Engine error as the shared value (AuthenticationManagerError::toError()):
// its code without looking at its domain (a pool refusal by the pool client's numbering, see
// ErrorCode; the manager's own errors by their position; network errors by their own code) and
// its text: the user pool's message (also an empty one), else the error's description. A pool
// request that got no answer is handed on in the transport's domain, as the account API's are;
// a session the pool could not keep in the keyring in the keychain's; a pool error that is not
// its answer to the request (a server error, an answer that could not be read or used) in
// engine::ResponseError's, so that app::failures tells each kind apart.
std::optional<platform::Error> screenError(const std::optional<engine::AuthenticationManagerError>& error);
platform::Error screenError(const engine::AuthenticationManagerError& error);
// Whether the error (from screenError) is a refusal of what the user typed, as app::failures
// decides (a wrong password or code, an unknown, registered or unconfirmed address, a password
// the pool's policy refuses, a wrong security key): its own words are shown and the fields they
// name are marked. Every other error (no answer, a server error, an answer that could not be
// read, any other refusal such as a rate limit, the keyring) marks no field.
bool isAboutInput(const platform::Error& error);
// The text a screen shows for an error: the pool's words for a refusal of what was typed,
// "Secret code invalid" for a wrong key, and for every other failure the plain sentence of its
// kind (app::failures), with the detail written to the log. networkReachable: whether the
// network is reachable now.
QString messageFromError(const platform::Error& error, bool networkReachable = true);

// The create-password screen's live indicators: which of the four rules the text meets.
struct PasswordIndicators {
    bool length = false;     // 8 user-perceived characters or more
    bool uppercase = false;  // a character of category Lu or Lt
    bool lowercase = false;  // a character of category Ll
    bool digit = false;      // a character of category Nd
    bool operator==(const PasswordIndicators&) const = default;
};
PasswordIndicators passwordIndicators(const QString& password);

// Number of user-perceived characters (extended grapheme clusters).
int perceivedLength(const QString& text);

}  // namespace app::authorization
