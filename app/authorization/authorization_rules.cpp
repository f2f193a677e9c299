#include "app/authorization/authorization_rules.h"

#include <QTextBoundaryFinder>

#include "app/authorization/authorization_texts.h"
#include "app/services/string_extensions.h"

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

int poolCode(const engine::UserPoolError& error) {
    using Kind = engine::UserPoolError::Kind;
    switch (error.kind) {
        case Kind::codeMismatch: return 3;
        case Kind::expiredCode: return 7;
        case Kind::invalidPassword: return 14;
        case Kind::limitExceeded: return ErrorCode::limitExceeded;
        case Kind::notAuthorized: return ErrorCode::notAuthorized;
        case Kind::userNotConfirmed: return ErrorCode::userNotConfirmed;
        case Kind::userNotFound: return ErrorCode::userNotFound;
        case Kind::usernameExists: return 35;
        default: return 0;
    }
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

int errorCode(const engine::AuthenticationManagerError& error) {
    if (const auto* pool = error.userPoolError()) return poolCode(*pool);
    if (const auto* own = error.authenticationError()) return static_cast<int>(*own);
    if (const auto* network = error.networkError()) return network->code();
    return 0;
}

QString messageFromError(const engine::AuthenticationManagerError& error) {
    if (const auto* pool = error.userPoolError()) return QString::fromStdString(pool->message);
    return QString::fromStdString(error.description());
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
