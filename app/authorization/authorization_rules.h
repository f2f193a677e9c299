#pragma once

#include <QString>

#include <optional>

#include "app/services/failure_texts.h"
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

// An Engine error as the authorization screens read it: the shared value of the error
// (AuthenticationManagerError::toError(): a pool refusal by the pool client's numbering, see
// ErrorCode, with the pool's words as its text) and the failure's kind, decided by app::failures
// when the error arrives, with the kind of request that failed.
struct ScreenError : platform::Error {
    failures::Failure failure = failures::Failure::serviceError;
    failures::Request request = failures::Request::read;
};
std::optional<ScreenError> screenError(const std::optional<engine::AuthenticationManagerError>& error, failures::Request request);
ScreenError screenError(const engine::AuthenticationManagerError& error, failures::Request request);
// Whether the error is a refusal of what the user typed (a wrong password or code, an unknown,
// registered or unconfirmed address, a password the pool's policy refuses, a wrong security
// key): its own words are shown and the fields they name are marked. Every other error (no
// answer, a server error, an answer that could not be read, any other refusal such as a rate
// limit, the keyring) marks no field.
bool isAboutInput(const ScreenError& error);
// Whether the pool refused to mail a sign-up code because the address is confirmed already (its
// InvalidParameterException "User is already confirmed."): the way on is the log-in.
bool isAlreadyConfirmed(const engine::AuthenticationManagerError& error);
// The text a screen shows for an error: the pool's words for a refusal of what was typed,
// "Secret code invalid" for a wrong key, and for every other failure the plain sentence of its
// kind (app::failures), with the detail written to the log. networkReachable: whether the
// network is reachable now.
QString messageFromError(const ScreenError& error, bool networkReachable = true);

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
