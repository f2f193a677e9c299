/*
 * Drives the two screens of a password reset: the first asks for the address a code is sent to,
 * the second takes that code with a new password. The constructors lay out the widgets and wire
 * the buttons, and a click ends in a call to the delegate, which gets the values and decides what
 * follows. Both screens work on the shared account model: its error text returns through
 * accountErrorDidChange, which marks fields and opens the error line. Both also show a sentence
 * about the locked data, chosen from this computer's record for the address in the model.
 */
#include "app/authorization/authorization_password_recovery_view_controllers.h"

#include <QVBoxLayout>

#include "app/authorization/authorization_texts.h"
#include "app/services/settings.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/text_fields.h"

namespace app {

namespace {

// The default duration of an animation group.
constexpr int kRecoveryErrorAnimationMs = 250;

// What a reset does to the data of the address, as this computer knows it.
QString dataLockSentence(const AuthorizationEnvironment& environment, const AuthorizationAccount* account) {
    // A missing account counts as an empty address, so callers may pass null and get the sentence
    // for data not opened here.
    const QString email = account ? account->email() : QString();
    // The order of the tests matters: settings may be null, and an empty address is not looked up.
    const bool openedHere = environment.settings && !email.isEmpty() && environment.settings->dataPasswordRecord(email).openedHere;
    return AuthorizationText::resetKeepsDataLocked(openedHere);
}

}  // namespace

// Widgets land in the column in the order they are made here, so moving a line moves the control
// on the screen. The data sentence starts in its "not opened here" form because no account is
// consulted yet; accountDidChange and viewWillAppear replace it.
AuthorizationForgotPasswordViewController::AuthorizationForgotPasswordViewController(AuthorizationEnvironment environment,
                                                                                     QObject* parent)
    : AuthorizationTabItemViewController(std::move(environment), parent) {
    setObjectName(QStringLiteral("ForgotPassword"));
    addTitle(tr("Forgot your password?"));
    addBody(tr("Enter the email address of your account and we will send you a code to set a new password."));
    // The data is locked with the password and the security key together: a reset does not
    // open it with the new password, and the user hears so before choosing to go on.
    dataLockLabel_ = addBody(AuthorizationText::resetKeepsDataLocked(false));
    emailTextField_ = addField<CWTextField>(tr("Email"));
    errorLine_ = addErrorLine();
    sendInstructionsButton_ = makeButton(tr("Send Code"), ButtonLook::primary);
    column()->addWidget(sendInstructionsButton_);
    backButton_ = makeButton(tr("Back to log in"), ButtonLook::link);
    column()->addWidget(backButton_, 0, Qt::AlignHCenter);
    clearErrorWhenEdited(emailTextField_);
    connect(sendInstructionsButton_, &CWButton::clicked, this, &AuthorizationForgotPasswordViewController::sendInstructions);
    connect(backButton_, &CWButton::clicked, this, &AuthorizationForgotPasswordViewController::back);
    setPrimaryButton(sendInstructionsButton_);
    setBackButton(backButton_);
}

// Checks one refusal by the start of its text, so whatever follows the prefix does not matter. A
// null error and all other errors go to the base class.
QString AuthorizationForgotPasswordViewController::messageFromError(const authorization::ScreenError* error) const {
    // The pool's refusal for an address that was never verified is not about what was typed;
    // its own sentence says what the plain one cannot.
    if (error && QString::fromStdString(error->text).startsWith(AuthorizationText::unverifiedEmailPrefix())) {
        return AuthorizationText::unverifiedEmail();
    }
    return AuthorizationTabItemViewController::messageFromError(error);
}

// Passes the address on without checking it; with no account the delegate receives an empty
// string. The lower-casing must match the one in the restore screen's changePassword, or the code
// and the change could name different accounts.
void AuthorizationForgotPasswordViewController::sendInstructions() {
    if (delegate_) delegate_->forgotPasswordViewControllerForgotPasswordClicked(*this, account() ? account()->email().toLower() : QString());
}

void AuthorizationForgotPasswordViewController::back() {
    if (delegate_) delegate_->forgotPasswordViewControllerLoginClicked(*this);
}

// The record in the settings can change between two visits while the address stays the same. No
// emailChanged would announce that, so the sentence is worked out again here.
void AuthorizationForgotPasswordViewController::viewWillAppear() {
    AuthorizationTabItemViewController::viewWillAppear();
    dataLockLabel_->setText(dataLockSentence(environment(), account()));
}

// The address is frozen while a request runs, so the text on screen stays the one that was sent.
// Back is closed too, unlike on the restore screen.
void AuthorizationForgotPasswordViewController::processingDidChange() {
    sendInstructionsButton_->setBusy(processing());
    emailTextField_->setReadOnly(processing());
    backButton_->setEnabled(!processing());
}

void AuthorizationForgotPasswordViewController::actionsEnabledDidChange() {
    sendInstructionsButton_->setEnabled(isActionsEnabled());
}

// A failure, set with setFailure, is not about what was typed: it opens the error line but leaves
// the field unmarked. An error set with setError does both.
void AuthorizationForgotPasswordViewController::accountErrorDidChange(AuthorizationAccount& account) {
    emailTextField_->setAccentuated(!account.error().isEmpty() && !account.isFailure());
    errorLine_->setOpen(!account.error().isEmpty(), kRecoveryErrorAnimationMs);
}

void AuthorizationForgotPasswordViewController::accountDidChange() {
    bindEmail(emailTextField_);
    bindError(errorLine_);
    // The sentence speaks of the address typed.
    if (auto* model = account()) {
        // The connection belongs to one model and is handed to keepUntilAccountChanges, so that a
        // replaced account does not go on rewriting the label.
        keepUntilAccountChanges(connect(model, &AuthorizationAccount::emailChanged, this, [this] {
            dataLockLabel_->setText(dataLockSentence(environment(), account()));
        }));
    }
    // Outside the null check on purpose: without an account the label falls back to the general
    // sentence instead of keeping the previous address's.
    dataLockLabel_->setText(dataLockSentence(environment(), account()));
}

// Both fields are copied into confirmationCode_ and updatedPassword_ as the user types, and
// changePassword sends those copies. The log-in button and the wait text start hidden;
// accountErrorDidChange and processingDidChange bring them out.
AuthorizationRestorePasswordViewController::AuthorizationRestorePasswordViewController(AuthorizationEnvironment environment,
                                                                                       QObject* parent)
    : AuthorizationTabItemViewController(std::move(environment), parent) {
    setObjectName(QStringLiteral("RestorePassword"));
    addTitle(tr("Set a new password"));
    addBody(tr("Enter the verification code we sent to your email and choose a new password."));
    dataLockLabel_ = addBody(AuthorizationText::resetKeepsDataLocked(false));
    confirmationCodeTextField_ = addField<CWTextField>(tr("Verification code"));
    confirmationCodeTextField_->markAsSecret();
    updatedPasswordTextField_ = addField<CWSecureTextField>(tr("New password"));
    errorLine_ = addErrorLine();
    changePasswordButton_ = makeButton(tr("Change Password"), ButtonLook::primary);
    column()->addWidget(changePasswordButton_);
    // Created empty because its text quotes the label of backButton_, which is made further down.
    // It is added here already so that it stands above both links.
    waitLabel_ = addBody(QString());
    waitLabel_->setFont(corvaneFontOfSize(12));
    waitLabel_->setAlignment(Qt::AlignHCenter);
    waitLabel_->hide();
    logInButton_ = makeButton(tr("Log in with the new password"), ButtonLook::link);
    logInButton_->hide();
    column()->addWidget(logInButton_, 0, Qt::AlignHCenter);
    backButton_ = makeButton(tr("Send a new code"), ButtonLook::link);
    column()->addWidget(backButton_, 0, Qt::AlignHCenter);
    // The wait names the way back by the label the user sees on it.
    waitLabel_->setText(AuthorizationText::waitingForPasswordChange(backButton_->text()));
    connect(logInButton_, &CWButton::clicked, this, [this] {
        if (delegate_) delegate_->restorePasswordViewControllerLogInClicked(*this);
    });
    // textEdited reports the user's edits but not setText. Code that fills or empties these fields
    // with setText must therefore update the two strings itself.
    connect(confirmationCodeTextField_, &QLineEdit::textEdited, this, [this](const QString& text) { confirmationCode_ = text; });
    connect(updatedPasswordTextField_, &QLineEdit::textEdited, this, [this](const QString& text) { updatedPassword_ = text; });
    clearErrorWhenEdited(confirmationCodeTextField_);
    clearErrorWhenEdited(updatedPasswordTextField_);
    connect(changePasswordButton_, &CWButton::clicked, this, &AuthorizationRestorePasswordViewController::changePassword);
    connect(backButton_, &CWButton::clicked, this, &AuthorizationRestorePasswordViewController::back);
    setPrimaryButton(changePasswordButton_);
    setBackButton(backButton_);
}

// Nothing is validated here: an empty code or password reaches the delegate as it is.
void AuthorizationRestorePasswordViewController::changePassword() {
    if (!delegate_) return;
    // The reset code was requested for the lower-cased address, under which the account lives.
    delegate_->restorePasswordViewControllerRestorePasswordClicked(*this, account() ? account()->email().toLower() : QString(),
                                                                   updatedPassword_, confirmationCode_);
}

void AuthorizationRestorePasswordViewController::back() {
    if (delegate_) delegate_->restorePasswordViewControllerForgotPasswordClicked(*this);
}

// The sentence set here is the same one accountErrorDidChange compares with, and that match is
// what shows the log-in button. Changing the text in one place alone would keep the button hidden.
void AuthorizationRestorePasswordViewController::passwordMayHaveChanged() {
    if (auto* model = account()) model->setFailure(AuthorizationText::passwordMayHaveChanged());
}

void AuthorizationRestorePasswordViewController::viewWillAppear() {
    AuthorizationTabItemViewController::viewWillAppear();
    dataLockLabel_->setText(dataLockSentence(environment(), account()));
}

// Strings and fields are emptied separately, since setText does not trigger the textEdited
// handlers. Leaving out the first two lines would keep the code and password in memory behind
// empty fields.
void AuthorizationRestorePasswordViewController::viewWillDisappear() {
    confirmationCode_.clear();
    updatedPassword_.clear();
    // setText, unlike clear(), also empties the fields' undo history.
    confirmationCodeTextField_->setText(QString());
    updatedPasswordTextField_->setText(QString());
}

void AuthorizationRestorePasswordViewController::viewDidDisappear() {
    AuthorizationTabItemViewController::viewDidDisappear();
    // The next visit's new password starts hidden, whatever this one showed. Done once the screen
    // is hidden: hiding the text moves the keyboard to the field.
    updatedPasswordTextField_->setEchosBullets(false);
}

void AuthorizationRestorePasswordViewController::processingDidChange() {
    // Back stays: going back leaves the change to its answer, which the flow deals with.
    changePasswordButton_->setBusy(processing());
    // Both inputs are locked so that what is on screen remains what was sent while the answer is
    // awaited.
    updatedPasswordTextField_->setReadOnly(processing());
    confirmationCodeTextField_->setReadOnly(processing());
    waitLabel_->setVisible(processing());
}

void AuthorizationRestorePasswordViewController::actionsEnabledDidChange() {
    changePasswordButton_->setEnabled(isActionsEnabled());
}

// Picks the field from the kind and wording of the error. A text such as "Invalid verification
// code provided" marks the code field, because it contains the lower-case words searched for; the
// match is case-sensitive, so rewording the error can lose the mark.
void AuthorizationRestorePasswordViewController::accountErrorDidChange(AuthorizationAccount& account) {
    updatedPasswordTextField_->setAccentuated(account.isPasswordError());
    confirmationCodeTextField_->setAccentuated(!account.isFailure() && account.error().contains(QLatin1String("verification code")));
    errorLine_->setOpen(!account.error().isEmpty(), kRecoveryErrorAnimationMs);
    // Recognised by the sentence itself, so another failure, or clearing the error, hides the
    // button again.
    logInButton_->setVisible(account.isFailure() && account.error() == AuthorizationText::passwordMayHaveChanged());
}

// There is no e-mail field to bind here. The data sentence is refreshed in viewWillAppear, not on
// a change of account.
void AuthorizationRestorePasswordViewController::accountDidChange() { bindError(errorLine_); }

}  // namespace app
