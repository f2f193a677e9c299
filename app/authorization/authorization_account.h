#pragma once

#include <QObject>
#include <QString>

namespace app {

// The one form model of the authorization flow: the e-mail address, the password and the current
// error text that every authorization screen shows and edits. The flow controller owns one and
// hands it to each screen. The three texts notify on every assignment (also of an equal value),
// as key-value observation does; the flags are computed from `error` on every read.
//
// The flags classify the error by keywords, each looked for with every word capitalised
// ("Not Confirmed") or unchanged ("not confirmed"), as a case-sensitive substring:
//   e-mail keywords "email" and "username", password keyword "password".
// For a non-empty error exactly one of isEmailError, isPasswordError and isFormError is true.
// A failure (setFailure: the service or the network failed, nothing is wrong with what was
// typed) is a form error whatever its words, and the screens mark no field for it.
// Main thread only.
class AuthorizationAccount final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString error READ error WRITE setError NOTIFY errorChanged)

public:
    explicit AuthorizationAccount(QObject* parent = nullptr);

    QString email() const { return email_; }
    void setEmail(const QString& email);
    QString password() const { return password_; }
    void setPassword(const QString& password);
    QString error() const { return error_; }
    void setError(const QString& error);
    // Shows the sentence as the error, as a failure that is not about what was typed.
    void setFailure(const QString& sentence);
    // The current error was set by setFailure.
    bool isFailure() const { return failure_; }

    // An e-mail keyword and no password keyword.
    bool isEmailError() const;
    // The password keyword and no e-mail keyword.
    bool isPasswordError() const;
    // A non-empty error naming both fields or neither.
    bool isFormError() const;
    // "not confirmed" in either form; independent of the three flags above.
    bool isUserNotConfirmedError() const;
    // The password keyword, whatever else the error names.
    bool isPasswordInvalid() const;

signals:
    void emailChanged(const QString& email);
    void passwordChanged(const QString& password);
    void errorChanged(const QString& error);

private:
    bool errorContains(const QString& keyword) const;
    bool isLoginInvalid() const;

    QString email_;
    QString password_;
    QString error_;
    bool failure_ = false;
};

// The screens' view of the form model.
using AuthorizationRepresentedObject = AuthorizationAccount;

}  // namespace app
