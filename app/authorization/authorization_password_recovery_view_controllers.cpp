#include "app/authorization/authorization_password_recovery_view_controllers.h"

#include <QVBoxLayout>

#include "app/authorization/authorization_texts.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/text_fields.h"

namespace app {

namespace {

// The default duration of an animation group.
constexpr int kRecoveryErrorAnimationMs = 250;

}  // namespace

AuthorizationForgotPasswordViewController::AuthorizationForgotPasswordViewController(AuthorizationEnvironment environment,
                                                                                     QObject* parent)
    : AuthorizationTabItemViewController(std::move(environment), parent) {
    setObjectName(QStringLiteral("ForgotPassword"));
    addTitle(tr("Forgot your password?"));
    addBody(tr("Enter the email address of your account and we will send you a code to set a new password."));
    // The data is locked with the password and the security key together: a reset does not
    // open it with the new password, and the user hears so before choosing to go on.
    addBody(AuthorizationText::resetKeepsDataLocked());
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

QString AuthorizationForgotPasswordViewController::messageFromError(const authorization::ScreenError* error) const {
    // The pool's refusal for an address that was never verified is not about what was typed;
    // its own sentence says what the plain one cannot.
    if (error && QString::fromStdString(error->text).startsWith(AuthorizationText::unverifiedEmailPrefix())) {
        return AuthorizationText::unverifiedEmail();
    }
    return AuthorizationTabItemViewController::messageFromError(error);
}

void AuthorizationForgotPasswordViewController::sendInstructions() {
    if (delegate_) delegate_->forgotPasswordViewControllerForgotPasswordClicked(*this, account() ? account()->email().toLower() : QString());
}

void AuthorizationForgotPasswordViewController::back() {
    if (delegate_) delegate_->forgotPasswordViewControllerLoginClicked(*this);
}

void AuthorizationForgotPasswordViewController::processingDidChange() {
    sendInstructionsButton_->setBusy(processing());
    emailTextField_->setReadOnly(processing());
    backButton_->setEnabled(!processing());
}

void AuthorizationForgotPasswordViewController::actionsEnabledDidChange() {
    sendInstructionsButton_->setEnabled(isActionsEnabled());
}

void AuthorizationForgotPasswordViewController::accountErrorDidChange(AuthorizationAccount& account) {
    emailTextField_->setAccentuated(!account.error().isEmpty() && !account.isFailure());
    errorLine_->setOpen(!account.error().isEmpty(), kRecoveryErrorAnimationMs);
}

void AuthorizationForgotPasswordViewController::accountDidChange() {
    bindEmail(emailTextField_);
    bindError(errorLine_);
}

AuthorizationRestorePasswordViewController::AuthorizationRestorePasswordViewController(AuthorizationEnvironment environment,
                                                                                       QObject* parent)
    : AuthorizationTabItemViewController(std::move(environment), parent) {
    setObjectName(QStringLiteral("RestorePassword"));
    addTitle(tr("Set a new password"));
    addBody(tr("Enter the verification code we sent to your email and choose a new password."));
    addBody(AuthorizationText::resetKeepsDataLocked());
    confirmationCodeTextField_ = addField<CWTextField>(tr("Verification code"));
    confirmationCodeTextField_->markAsSecret();
    updatedPasswordTextField_ = addField<CWSecureTextField>(tr("New password"));
    errorLine_ = addErrorLine();
    changePasswordButton_ = makeButton(tr("Change Password"), ButtonLook::primary);
    column()->addWidget(changePasswordButton_);
    backButton_ = makeButton(tr("Send a new code"), ButtonLook::link);
    column()->addWidget(backButton_, 0, Qt::AlignHCenter);
    connect(confirmationCodeTextField_, &QLineEdit::textEdited, this, [this](const QString& text) { confirmationCode_ = text; });
    connect(updatedPasswordTextField_, &QLineEdit::textEdited, this, [this](const QString& text) { updatedPassword_ = text; });
    clearErrorWhenEdited(confirmationCodeTextField_);
    clearErrorWhenEdited(updatedPasswordTextField_);
    connect(changePasswordButton_, &CWButton::clicked, this, &AuthorizationRestorePasswordViewController::changePassword);
    connect(backButton_, &CWButton::clicked, this, &AuthorizationRestorePasswordViewController::back);
    setPrimaryButton(changePasswordButton_);
    setBackButton(backButton_);
}

void AuthorizationRestorePasswordViewController::changePassword() {
    if (!delegate_) return;
    // The reset code was requested for the lower-cased address, under which the account lives.
    delegate_->restorePasswordViewControllerRestorePasswordClicked(*this, account() ? account()->email().toLower() : QString(),
                                                                   updatedPassword_, confirmationCode_);
}

void AuthorizationRestorePasswordViewController::back() {
    if (delegate_) delegate_->restorePasswordViewControllerForgotPasswordClicked(*this);
}

void AuthorizationRestorePasswordViewController::viewWillDisappear() {
    confirmationCode_.clear();
    updatedPassword_.clear();
    // setText, unlike clear(), also empties the fields' undo history.
    confirmationCodeTextField_->setText(QString());
    updatedPasswordTextField_->setText(QString());
}

void AuthorizationRestorePasswordViewController::processingDidChange() {
    changePasswordButton_->setBusy(processing());
    backButton_->setEnabled(!processing());
    updatedPasswordTextField_->setReadOnly(processing());
    confirmationCodeTextField_->setReadOnly(processing());
}

void AuthorizationRestorePasswordViewController::actionsEnabledDidChange() {
    changePasswordButton_->setEnabled(isActionsEnabled());
}

void AuthorizationRestorePasswordViewController::accountErrorDidChange(AuthorizationAccount& account) {
    updatedPasswordTextField_->setAccentuated(account.isPasswordError());
    confirmationCodeTextField_->setAccentuated(!account.isFailure() && account.error().contains(QLatin1String("verification code")));
    errorLine_->setOpen(!account.error().isEmpty(), kRecoveryErrorAnimationMs);
}

void AuthorizationRestorePasswordViewController::accountDidChange() { bindError(errorLine_); }

}  // namespace app
