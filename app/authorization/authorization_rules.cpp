#include "app/authorization/authorization_rules.h"

#include <QTextBoundaryFinder>

#include "app/authorization/authorization_texts.h"
#include "app/services/failure_texts.h"
#include "app/services/string_extensions.h"
#include "platform/core/log.h"
#include "platform/http/http_transport.h"

namespace app::authorization {

namespace {

template <typename Predicate>
bool anyCodePoint(const QString& text, Predicate predicate) {
    for (char32_t c : text.toUcs4()) {
        if (predicate(c)) return true;
    }
    return false;
}

bool isWhitespace(char32_t c) { return c == U'\t' || QChar::category(c) == QChar::Separator_Space; }
bool isDigit(char32_t c) { return QChar::category(c) == QChar::Number_DecimalDigit; }
bool isLower(char32_t c) { return QChar::category(c) == QChar::Letter_Lowercase; }
bool isUpper(char32_t c) {
    const auto category = QChar::category(c);
    return category == QChar::Letter_Uppercase || category == QChar::Letter_Titlecase;
}

}  // namespace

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

std::optional<platform::Error> screenError(const std::optional<engine::AuthenticationManagerError>& error) {
    if (!error) return std::nullopt;
    return screenError(*error);
}

platform::Error screenError(const engine::AuthenticationManagerError& error) {
    using Kind = engine::UserPoolError::Kind;
    const auto* pool = error.userPoolError();
    if (!pool) return error.toError();
    switch (pool->kind) {
    case Kind::network: {
        // Keeps a time-out apart: a request that got no answer may have gone through.
        const auto timedOut = platform::HttpError::Code::timedOut;
        const auto code = pool->type == platform::httpErrorCodeName(timedOut) ? timedOut : platform::HttpError::Code::connectionRefused;
        return {engine::NetworkError::kTransportDomain, static_cast<int>(code), pool->message};
    }
    case Kind::keychain:
        // The pool's session could not be kept in the keyring: said as the keyring's failure.
        return {engine::kKeychainErrorDomain, 0, pool->message};
    case Kind::serverError:
    case Kind::malformedAnswer:
    case Kind::unsupportedChallenge:
    case Kind::notSignedIn:
        // Not the pool's answer to the request: said as an answer that could not be used.
        return {engine::ResponseError::kDomain, static_cast<int>(engine::ResponseError::Case::invalidResponse),
                std::string(engine::userPoolErrorKindName(pool->kind)) + ": " + pool->message};
    default: return error.toError();
    }
}

bool isAboutInput(const platform::Error& error) {
    // The reachability does not change whether a failure is a refusal of what was typed.
    return failures::marksField(failures::failureOf(error, true));
}

QString messageFromError(const platform::Error& error, bool networkReachable) {
    if (error.is(engine::kAuthenticationErrorDomain, static_cast<int>(engine::AuthenticationError::masterSecretInvalid))) {
        return AuthorizationText::secretCodeInvalid();
    }
    const failures::Failure failure = failures::failureOf(error, networkReachable);
    // The pool's words say what was wrong with what was typed; every other failure is said in
    // the plain sentence of its kind, with the detail in the log.
    if (failure == failures::Failure::refusedInput) return QString::fromStdString(error.text);
    platform::log("Authorization failed: " + error.domain + " " + std::to_string(error.code) + ": " + error.text);
    return failures::sentence(failure);
}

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
