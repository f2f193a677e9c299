/*
 * Checks what the user types and words the errors that come back. The validators return the first
 * broken rule's text, or an empty string for valid input. An engine error goes through
 * screenError, which stores its kind, and later through messageFromError, which picks the sentence
 * using the network state of that moment.
 */
#include "app/authorization/authorization_rules.h"

#include <QTextBoundaryFinder>

#include "app/authorization/authorization_texts.h"
#include "app/services/failure_texts.h"
#include "app/services/string_extensions.h"
#include "platform/core/log.h"

namespace app::authorization {

namespace {

// Works on UCS-4 so that a character outside the basic plane is tested whole, not as two
// surrogates. Empty text gives false.
template <typename Predicate>
bool anyCodePoint(const QString& text, Predicate predicate) {
    for (char32_t c : text.toUcs4()) {
        if (predicate(c)) return true;
    }
    return false;
}

// The tab is named separately because Unicode files it under control characters, not space
// separators.
bool isWhitespace(char32_t c) { return c == U'\t' || QChar::category(c) == QChar::Separator_Space; }
bool isDigit(char32_t c) { return QChar::category(c) == QChar::Number_DecimalDigit; }
bool isLower(char32_t c) { return QChar::category(c) == QChar::Letter_Lowercase; }
bool isUpper(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Letter_Uppercase || category == QChar::Letter_Titlecase;
}

}  // namespace

// The finder starts at 0 and returns -1 past the end, so each step counts one character: "e" with
// a combining accent is two code units but counts 1, and empty text counts 0.
int perceivedLength(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

QString validateEmail(const QString& email) {
    if (email.isEmpty()) return AuthorizationText::emailRequired();
    if (!isEmail(email)) return AuthorizationText::emailInvalid();
    return {};
}

// The order decides which message shows: "password" has 8 characters and no space, so it fails at
// the digit, and its missing capital is not mentioned yet.
QString validatePassword(const QString& password) {
    const int length = perceivedLength(password);
    if (length < 8) return AuthorizationText::passwordTooShort();
    if (length > 99) return AuthorizationText::passwordTooLong();
    if (anyCodePoint(password, isWhitespace)) return AuthorizationText::passwordHasSpace();
    if (!anyCodePoint(password, isDigit)) return AuthorizationText::passwordNeedsDigit();
    if (!anyCodePoint(password, isLower)) return AuthorizationText::passwordNeedsLowercase();
    if (!anyCodePoint(password, isUpper)) return AuthorizationText::passwordNeedsUppercase();
    return {};
}

std::optional<ScreenError> screenError(const std::optional<engine::AuthenticationManagerError>& error, failures::Request request) {
    if (!error) return std::nullopt;
    return screenError(*error, request);
}

ScreenError screenError(const engine::AuthenticationManagerError& error, failures::Request request) {
    ScreenError shown;
    // Assigns just the platform::Error part; the two fields below are filled separately.
    static_cast<platform::Error&>(shown) = error.toError();
    // The network's state is read when the error is shown (messageFromError).
    shown.failure = failures::failureOf(error, true, request);
    shown.request = request;
    return shown;
}

bool isAboutInput(const ScreenError& error) { return failures::marksField(error.failure); }

// Both type and message must match exactly, as the same exception type also covers other refusals.
bool isAlreadyConfirmed(const engine::AuthenticationManagerError& error) {
    const engine::UserPoolError* pool = error.userPoolError();
    return pool && pool->type == "InvalidParameterException" && pool->message == "User is already confirmed.";
}

QString messageFromError(const ScreenError& error, bool networkReachable) {
    if (error.is(engine::kAuthenticationErrorDomain, static_cast<int>(engine::AuthenticationError::masterSecretInvalid))) {
        return AuthorizationText::secretCodeInvalid();
    }
    // The pool's words say what was wrong with what was typed; every other failure is said in
    // the plain sentence of its kind, with the detail in the log.
    if (error.failure == failures::Failure::refusedInput) return QString::fromStdString(error.text);
    platform::log("Authorization failed: " + error.domain + " " + std::to_string(error.code) + ": " + error.text);
    if (error.failure == failures::Failure::keyring) return failures::keyringSentence(error);
    return failures::sentence(failures::onNetwork(error.failure, networkReachable), error.request);
}

// Shares its tests with validatePassword but leaves out spaces and the upper limit: "Abcdef1 "
// with its trailing space meets all four indicators and is still refused.
PasswordIndicators passwordIndicators(const QString& password) {
    PasswordIndicators result;
    result.length = perceivedLength(password) >= 8;
    if (password.isEmpty()) return result;
    result.uppercase = anyCodePoint(password, isUpper);
    result.lowercase = anyCodePoint(password, isLower);
    result.digit = anyCodePoint(password, isDigit);
    return result;
}

}  // namespace app::authorization
