/*
 * Implements the two entry screens of the flow, the log-in and the address step of a sign-up. Each
 * constructor makes the widgets and connects the buttons to action methods, which read the shared
 * form model and pass its values to the delegate. The way back runs through the overridden hooks:
 * they turn changes of processing, enabled actions, errors and the model itself into widget state.
 * While a request runs, the buttons that lead elsewhere are disabled and a notice says why.
 */
#include "app/authorization/authorization_login_view_controllers.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/authorization/authorization_texts.h"
#include "app/services/statistics/events.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/text_fields.h"

namespace app {

namespace {

// One duration for the error lines of both screens, so that lines changing together move together.
constexpr int kLoginErrorAnimationMs = 100;

}  // namespace

AuthorizationLoginViewController::AuthorizationLoginViewController(AuthorizationEnvironment environment, QObject* parent)
    : AuthorizationTabItemViewController(std::move(environment), parent) {
    setObjectName(QStringLiteral("LogIn"));
    addTitle(tr("Log in to Quillon"));
    // Made empty and hidden; passwordWasChanged gives it a text and shows it.
    notice_ = addBody(QString());
    notice_->hide();
    allError_ = addErrorLine();
    emailTextField_ = addField<CWTextField>(tr("Email"));
    emailError_ = addErrorLine();
    passwordTextField_ = addField<CWSecureTextField>(tr("Password"));
    passwordError_ = addErrorLine();
    forgotPasswordButton_ = makeButton(tr("Forgot password?"), ButtonLook::link);
    column()->addWidget(forgotPasswordButton_, 0, Qt::AlignRight);
    loginButton_ = makeButton(tr("Log In"), ButtonLook::primary);
    column()->addWidget(loginButton_);
    // A log-in that reached the service may still sign in and move on from this screen: no
    // sign-up or reset may start beside it.
    waiting_ = addWaitingNotice();
    createAccountButton_ = makeButton(tr("Create Account"), ButtonLook::secondary);
    column()->addWidget(createAccountButton_);

    clearErrorWhenEdited(emailTextField_);
    clearErrorWhenEdited(passwordTextField_);
    connect(loginButton_, &CWButton::clicked, this, &AuthorizationLoginViewController::continueLogIn);
    setPrimaryButton(loginButton_);
    connect(createAccountButton_, &CWButton::clicked, this, &AuthorizationLoginViewController::createAccount);
    connect(forgotPasswordButton_, &CWButton::clicked, this, &AuthorizationLoginViewController::forgotPassword);
}

// The empty text means no complaint. The argument is not looked at, so a password that breaks the
// rules for new ones can still be used to log in.
QString AuthorizationLoginViewController::validatePassword(const QString&) const { return {}; }

// Without a delegate a click does nothing; the same holds for the other actions of both screens.
void AuthorizationLoginViewController::createAccount() {
    if (delegate_) delegate_->loginViewControllerCreateAccountClicked(*this);
}

void AuthorizationLoginViewController::forgotPassword() {
    if (delegate_) delegate_->loginViewControllerForgotPasswordClicked(*this);
}

// Reads the model rather than the fields, so what is sent is what the bindings made in
// accountDidChange have put there. The password keeps its case, unlike the address.
void AuthorizationLoginViewController::continueLogIn() {
    const QString email = account() ? account()->email().toLower() : QString();
    const QString password = account() ? account()->password() : QString();
    if (delegate_) delegate_->loginViewControllerLogInClicked(*this, email, password);
}

void AuthorizationLoginViewController::passwordWasChanged(bool possibly) {
    notice_->setText(possibly ? AuthorizationText::passwordMayHaveChangedLogIn() : AuthorizationText::passwordChanged());
    notice_->show();
    // setText, unlike clear(), also empties the field's undo history.
    passwordTextField_->setText(QString());
    // The model is emptied as well as the field: continueLogIn takes the password from the model,
    // and an old one left there could be sent from a field that looks empty.
    if (account()) account()->setPassword(QString());
}

void AuthorizationLoginViewController::viewDidDisappear() {
    AuthorizationTabItemViewController::viewDidDisappear();
    // The notice lasts for one visit. It is removed here and not in viewDidAppear, so that
    // passwordWasChanged can also be called before the screen is shown.
    notice_->hide();
    notice_->clear();
}

void AuthorizationLoginViewController::viewDidAppear() {
    // Back at the sign-in with only the address kept (after a log-out): the password is what is
    // left to type.
    if (!emailTextField_->text().isEmpty() && passwordTextField_->text().isEmpty()) {
        setInitialFocusWidget(passwordTextField_);
    } else {
        // Covers an empty address as well as both fields filled; in either case the user starts at
        // the top.
        setInitialFocusWidget(emailTextField_);
    }
    sendEvent(Events::Login::screenShow());
}

void AuthorizationLoginViewController::processingDidChange() {
    loginButton_->setBusy(processing());
    // Read-only rather than disabled: the submitted text cannot change during the log-in, yet the
    // field can keep the focus, which a disabled widget loses.
    emailTextField_->setReadOnly(processing());
    passwordTextField_->setReadOnly(processing());
    createAccountButton_->setEnabled(!processing());
    forgotPasswordButton_->setEnabled(!processing());
    // Each new log-in waits for the service first.
    if (processing()) showWaitingFor(false);
    // Shown after the text is set, so that the keyring wording of an earlier log-in does not
    // appear first.
    waiting_->setVisible(processing());
}

// Has no effect outside a running log-in. A late call therefore leaves the text alone, and the
// next log-in starts with the service wording from processingDidChange.
void AuthorizationLoginViewController::setSignInWaitsForKeyring(bool keyring) {
    if (processing()) showWaitingFor(keyring);
}

// Joins the reason for the wait with a fixed sentence about the two disabled buttons. That
// sentence quotes their captions, so a renamed button needs its new name here too.
void AuthorizationLoginViewController::showWaitingFor(bool keyring) {
    waiting_->setText(AuthorizationText::waitingForSignIn(keyring) + QLatin1Char(' ') +
                      tr("Create Account and \u201CForgot password?\u201D are available again once it answers."));
}

// Affects Log In alone; Create Account and "Forgot password?" follow processing and stay usable
// while actions are disabled.
void AuthorizationLoginViewController::actionsEnabledDidChange() { loginButton_->setEnabled(isActionsEnabled()); }

// A form error accents both fields but opens just the general line, while a password error accents
// the password field and opens the line under it. For a failure the accents are left out, since
// what was typed is not marked as the cause, but the lines still open by the same flags.
void AuthorizationLoginViewController::accountErrorDidChange(AuthorizationAccount& account) {
    emailTextField_->setAccentuated((account.isEmailError() || account.isFormError()) && !account.isFailure());
    passwordTextField_->setAccentuated((account.isPasswordError() || account.isFormError()) && !account.isFailure());
    allError_->setOpen(account.isFormError(), kLoginErrorAnimationMs);
    emailError_->setOpen(account.isEmailError(), kLoginErrorAnimationMs);
    passwordError_->setOpen(account.isPasswordError(), kLoginErrorAnimationMs);
}

// Ties the fields and error lines to the model that is now set. A new widget that edits or shows
// the model needs its binding here as well.
void AuthorizationLoginViewController::accountDidChange() {
    bindEmail(emailTextField_);
    bindPassword(passwordTextField_);
    bindError(allError_);
    bindError(emailError_);
    bindError(passwordError_);
}

AuthorizationNewAccountLoginViewController::AuthorizationNewAccountLoginViewController(AuthorizationEnvironment environment,
                                                                                       QObject* parent)
    : AuthorizationTabItemViewController(std::move(environment), parent) {
    setObjectName(QStringLiteral("SignUp"));
    addTitle(tr("Create your\nQuillon account"));
    addBody(tr("Enter the email address you want to use for your account."));
    allError_ = addErrorLine();
    emailTextField_ = addField<CWTextField>(tr("Email"));
    emailError_ = addErrorLine();
    nextButton_ = makeButton(tr("Next"), ButtonLook::primary);
    column()->addWidget(nextButton_);
    // The check's answer decides the way on, which a log-in begun beside it would cross.
    waiting_ = addWaitingNotice();
    // Set once, because this screen waits for one thing, whereas the log-in notice changes its
    // text. The quoted words are the caption of loginButton_ below and have to stay equal to it.
    waiting_->setText(tr("Waiting for the service to check whether this address already has an account. "
                         "\u201CI already have an account\u201D is available again once it answers."));
    loginButton_ = makeButton(tr("I already have an account"), ButtonLook::link);
    column()->addWidget(loginButton_, 0, Qt::AlignHCenter);

    clearErrorWhenEdited(emailTextField_);
    connect(nextButton_, &CWButton::clicked, this, &AuthorizationNewAccountLoginViewController::continueSignUp);
    setPrimaryButton(nextButton_);
    connect(loginButton_, &CWButton::clicked, this, &AuthorizationNewAccountLoginViewController::logIn);
}

void AuthorizationNewAccountLoginViewController::logIn() {
    if (delegate_) delegate_->newAccountLoginViewControllerLoginClicked(*this);
}

void AuthorizationNewAccountLoginViewController::continueSignUp() {
    if (!delegate_) return;
    delegate_->newAccountLoginViewControllerContinueSignUp(*this, account() ? account()->email().toLower() : QString());
}

void AuthorizationNewAccountLoginViewController::viewDidAppear() { sendEvent(Events::AccountCreate::screenShow()); }

// The address is locked so that the one on the screen remains the one being checked, and the way
// to the log-in is closed until processing ends.
void AuthorizationNewAccountLoginViewController::processingDidChange() {
    nextButton_->setBusy(processing());
    emailTextField_->setReadOnly(processing());
    loginButton_->setEnabled(!processing());
    waiting_->setVisible(processing());
}

void AuthorizationNewAccountLoginViewController::actionsEnabledDidChange() { nextButton_->setEnabled(isActionsEnabled()); }

// The password flag is not consulted, as there is no field for it. A form error accents the
// address even when the address itself is not flagged, and a failure opens the lines without the
// accent.
void AuthorizationNewAccountLoginViewController::accountErrorDidChange(AuthorizationAccount& account) {
    emailTextField_->setAccentuated((account.isEmailError() || account.isFormError()) && !account.isFailure());
    allError_->setOpen(account.isFormError(), kLoginErrorAnimationMs);
    emailError_->setOpen(account.isEmailError(), kLoginErrorAnimationMs);
}

// No password is bound here; the create-password screen asks for it later in the sign-up.
void AuthorizationNewAccountLoginViewController::accountDidChange() {
    bindEmail(emailTextField_);
    bindError(allError_);
    bindError(emailError_);
}

}  // namespace app
