#pragma once

#include <QString>

#include "app/services/failure_texts.h"

// Every text the authorization screens show for a refusal, in one place.
namespace app::AuthorizationText {

inline QString emailRequired() { return QStringLiteral("Email field is required."); }
inline QString emailInvalid() { return QStringLiteral("Email is not valid."); }
inline QString passwordRequired() { return QStringLiteral("Password field is required."); }
inline QString allFieldsRequired() { return QStringLiteral("All fields are required."); }
inline QString passwordTooShort() { return QStringLiteral("Password should be at least 8 characters long."); }
inline QString passwordTooLong() { return QStringLiteral("Password should not be longer than 99 characters."); }
inline QString passwordHasSpace() { return QStringLiteral("Password cannot contain space."); }
inline QString passwordNeedsDigit() { return QStringLiteral("Password should contain numbers."); }
inline QString passwordNeedsLowercase() { return QStringLiteral("Password should contain lowercase letters."); }
inline QString passwordNeedsUppercase() { return QStringLiteral("Password should contain uppercase letters."); }
// Said the same way as on every other screen.
inline QString offline() { return failures::sentence(failures::Failure::noNetwork); }
inline QString passwordsNotEqual() { return QStringLiteral("Passwords are not equal."); }
inline QString enterAllData() { return QStringLiteral("Enter All Data"); }
inline QString unknownError() { return QStringLiteral("Unknown error"); }
inline QString emailAlreadyExists() { return QStringLiteral("An account with the given email already exists"); }
inline QString secretCodeEmpty() { return QStringLiteral("Secret code field is empty"); }
inline QString secretCodeInvalid() { return QStringLiteral("Secret code invalid"); }
inline QString emailSent() { return QStringLiteral("\u2713 Email was sent."); }
// The user pool's answer to a reset for an account whose e-mail is not verified begins with the
// prefix; the forgot-password screen shows the whole sentence instead.
inline QString unverifiedEmailPrefix() {
    return QStringLiteral("Cannot reset password for the user as there is no registered/verified email");
}
inline QString unverifiedEmail() { return unverifiedEmailPrefix() + QLatin1Char('.'); }

}  // namespace app::AuthorizationText
