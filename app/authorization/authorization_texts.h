#pragma once

#include <QString>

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
inline QString passwordsNotEqual() { return QStringLiteral("Passwords are not equal."); }
inline QString enterAllData() { return QStringLiteral("Enter All Data"); }
inline QString unknownError() { return QStringLiteral("Unknown error"); }
inline QString emailAlreadyExists() { return QStringLiteral("An account with the given email already exists"); }
// A sign-up that got no answer may have made the account: these say what is known and what the
// user can do, and never ask for a second sign-up before the account was looked for.
inline QString signUpCheckingAfterNoAnswer() {
    return QStringLiteral("No answer came from the service. Your account may have been made: Quillon is checking.");
}
inline QString signUpChecking() { return QStringLiteral("Quillon is checking whether your account was made."); }
inline QString signUpOutcomeUnknown() {
    return QStringLiteral("No answer came from the service, so Quillon cannot tell yet whether your account was made. Look "
                          "for a mail from Quillon, or press Create Account to check again.");
}
inline QString signUpNotMade() {
    return QStringLiteral("No answer came from the service, and no account was made. Press Create Account to try again.");
}
// An account with the address exists already (made by a sign-up whose answer was lost, or
// earlier): the way on is to confirm it or to log in to it. Shown on the confirm screen when the
// account waits for its confirmation, on the log-in screen (under the address) otherwise.
inline QString accountMadeConfirmIt() {
    return QStringLiteral("Your account with this address was made. Confirm it from the mail Quillon sent (Resend Email "
                          "sends it again), then log in.");
}
inline QString accountExistsLogIn() {
    return QStringLiteral("An account with this email already exists. Log in to it, or confirm it from the mail Quillon sent.");
}
inline QString secretCodeEmpty() { return QStringLiteral("Secret code field is empty"); }
// Typed text that cannot be a key (not hexadecimal, or cut short).
inline QString secretCodeInvalid() { return QStringLiteral("Secret code invalid"); }
// A well-formed key that does not open the account's data. The data is locked with the password
// and the key together, so either may be the cause.
inline QString secretCodeDoesNotOpen() {
    return QStringLiteral("This security key does not open your data. Check that you typed it as you saved it. If your "
                          "password was changed since the key was made, set that earlier password again through "
                          "\u201cForgot password?\u201d to open it.");
}
// What locks the data, as this computer knows it. The data stays locked with the password it was
// locked with, whatever resets came after (a reset changes the account's password only), so the
// password that last opened it is the one it needs. When it opened on this computer the sentences
// say so: the user knows that password from here.
//
// Said before a reset, on the forgot-password and restore-password screens.
inline QString resetKeepsDataLocked(bool openedHere) {
    return openedHere ? QStringLiteral("The data you keep with Quillon (saved logins, keys) stays locked with the password "
                                       "that last opened it on this computer. After a reset it opens again only once you "
                                       "set that password again.")
                      : QStringLiteral("The data you keep with Quillon (saved logins, keys) stays locked with the password "
                                       "that last opened it. After a reset it opens again only once you set that password "
                                       "again.");
}
// The key does not open the data after the password was reset on this computer (surely, or by a
// change whose answer never came): the earlier password and a mistyped key are both named.
inline QString lockedAfterReset(bool openedHere, bool surely) {
    QString what;
    if (openedHere) {
        what = surely ? QStringLiteral("Your password was reset after your data last opened on this computer, and the data "
                                       "stays locked with the password it opened with then.")
                      : QStringLiteral("Your password may have been reset after your data last opened on this computer, "
                                       "and the data stays locked with the password it opened with then.");
    } else {
        what = surely ? QStringLiteral("Your password was reset, and your data stays locked with the password that last "
                                       "opened it.")
                      : QStringLiteral("Your password may have been reset, and your data stays locked with the password "
                                       "that last opened it.");
    }
    return what + QStringLiteral(" If you did not log in with that password, set it again through \u201cForgot "
                                 "password?\u201d. If you did, check that you typed the key as you saved it.");
}
// A change of password whose first try got no answer, and whose code the service refuses on the
// next try: the first try may have used the code up by changing the password.
inline QString passwordMayHaveChanged() {
    return QStringLiteral("No answer came to your earlier try, and now the code is refused: your password may have been "
                          "changed already. Log in with the new password, or send a new code to try again.");
}
// On the restore-password screen when asking for the code got no answer.
inline QString resetCodeMayHaveBeenSent() {
    return QStringLiteral("No answer came from the service, so the code may have been sent. Enter it here once it "
                          "arrives, or send a new code.");
}
// What a sign-in waits for, while it waits: the service checks the address and the password;
// once it took them, the keyring is read and written (it may be locked, or slow to answer).
inline QString waitingForSignIn(bool keyring) {
    return keyring ? QStringLiteral("The service accepted your email and password. Waiting for your keyring, where Quillon "
                                    "keeps your sign-in on this computer.")
                   : QStringLiteral("Waiting for the service to check your email and password.");
}
// While the change of password waits for the service, on the restore-password screen; wayBack is
// the label of the screen's way back, which the user may take meanwhile.
inline QString waitingForPasswordChange(const QString& wayBack) {
    return QStringLiteral("Waiting for the service to change your password. \u201C%1\u201D does not stop the change.").arg(wayBack);
}
// Said on the log-in screen after a reset went through, or may have.
inline QString passwordChanged() { return QStringLiteral("Your password was changed. Log in with the new password."); }
inline QString passwordMayHaveChangedLogIn() {
    return QStringLiteral("Your password may have been changed. Log in with the new password.");
}
inline QString emailSent() { return QStringLiteral("\u2713 Email was sent."); }
// Resend Email for an address that is confirmed already: no mail is needed, the log-in is next.
inline QString emailAlreadyConfirmed() { return QStringLiteral("Your email address is confirmed already. Log in to go on."); }
// The user pool's answer to a reset for an account whose e-mail is not verified begins with the
// prefix; the forgot-password screen shows the whole sentence instead.
inline QString unverifiedEmailPrefix() {
    return QStringLiteral("Cannot reset password for the user as there is no registered/verified email");
}
inline QString unverifiedEmail() { return unverifiedEmailPrefix() + QLatin1Char('.'); }

}  // namespace app::AuthorizationText
