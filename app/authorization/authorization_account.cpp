/*
 * Stores what the user typed and the current error text, and sorts that text into e-mail, password
 * or form errors by searching it for keywords. Both error setters replace the text and the failure
 * mark together before they emit, so a directly connected slot reads flags that match the new
 * text.
 */
#include "app/authorization/authorization_account.h"

#include <QStringList>

namespace app {

namespace {

// Every word's first letter upper case and the rest lower case.
QString capitalized(const QString& text) {
    QString out = text.toLower();
    bool wordStart = true;
    // Only whitespace starts a new word, so "not confirmed" becomes "Not Confirmed".
    for (QChar& c : out) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    return out;
}

}  // namespace

AuthorizationAccount::AuthorizationAccount(QObject* parent) : QObject(parent) {}

void AuthorizationAccount::setEmail(const QString& email) {
    email_ = email;
    emit emailChanged(email_);
}

void AuthorizationAccount::setPassword(const QString& password) {
    password_ = password;
    emit passwordChanged(password_);
}

void AuthorizationAccount::setError(const QString& error) {
    error_ = error;
    // An ordinary error must drop the mark of an earlier failure, or its keywords would select no
    // field.
    failure_ = false;
    emit errorChanged(error_);
}

void AuthorizationAccount::setFailure(const QString& sentence) {
    error_ = sentence;
    failure_ = !sentence.isEmpty();
    emit errorChanged(error_);
}

bool AuthorizationAccount::errorContains(const QString& keyword) const {
    return error_.contains(capitalized(keyword), Qt::CaseSensitive) || error_.contains(keyword, Qt::CaseSensitive);
}

bool AuthorizationAccount::isLoginInvalid() const {
    return errorContains(QStringLiteral("email")) || errorContains(QStringLiteral("username"));
}

bool AuthorizationAccount::isPasswordInvalid() const { return errorContains(QStringLiteral("password")); }

bool AuthorizationAccount::isUserNotConfirmedError() const { return errorContains(QStringLiteral("not confirmed")); }

bool AuthorizationAccount::isEmailError() const { return !failure_ && isLoginInvalid() && !isPasswordInvalid(); }

bool AuthorizationAccount::isPasswordError() const { return !failure_ && isPasswordInvalid() && !isLoginInvalid(); }

bool AuthorizationAccount::isFormError() const {
    // Equal results mean both fields or neither; without the empty check, no error would count as
    // neither.
    return !error_.isEmpty() && (failure_ || isLoginInvalid() == isPasswordInvalid());
}

}  // namespace app
