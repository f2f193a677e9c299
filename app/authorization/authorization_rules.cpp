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
    return error->toError();
}

QString messageFromError(const platform::Error& error) { return QString::fromStdString(error.text); }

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
