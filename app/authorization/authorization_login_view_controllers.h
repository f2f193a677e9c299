#pragma once

#include "app/authorization/authorization_tab_item_view_controller.h"

namespace app {

class CWButton;
class CWSecureTextField;
class CWTextField;
class AuthorizationLoginViewController;

// Receives the log-in screen's actions; the flow controller, which outlives the screen.
class AuthorizationLoginViewControllerDelegate {
public:
    virtual ~AuthorizationLoginViewControllerDelegate() = default;
    virtual void loginViewControllerCreateAccountClicked(AuthorizationLoginViewController& screen) = 0;
    virtual void loginViewControllerForgotPasswordClicked(AuthorizationLoginViewController& screen) = 0;
    virtual void loginViewControllerLogInClicked(AuthorizationLoginViewController& screen, const QString& email,
                                                 const QString& password) = 0;
};

// The log-in screen ("LogIn"): e-mail, password, log in, create account, forgot password. Its
// password rule accepts every password, so a log-in is checked only for filled fields and the
// e-mail format. Sends Events.Login.screenShow on every appearance. Main thread only.
class AuthorizationLoginViewController final : public AuthorizationTabItemViewController {
    Q_OBJECT

public:
    explicit AuthorizationLoginViewController(AuthorizationEnvironment environment, QObject* parent = nullptr);

    void setDelegate(AuthorizationLoginViewControllerDelegate* delegate) { delegate_ = delegate; }
    QString validatePassword(const QString& password) const override;

    // Actions. continueLogIn hands over the model's e-mail in lower case and its password as
    // typed (two empty texts without a model).
    void createAccount();
    void forgotPassword();
    void continueLogIn();
    // After a password reset went through (or, possibly, may have): the screen says the password
    // was changed (until it disappears) and its password field is emptied, so the password from
    // before is not sent.
    void passwordWasChanged(bool possibly = false);

    CWTextField* emailTextField() const { return emailTextField_; }
    CWSecureTextField* passwordTextField() const { return passwordTextField_; }
    CWButton* loginButton() const { return loginButton_; }
    CWButton* createAccountButton() const { return createAccountButton_; }
    CWButton* forgotPasswordButton() const { return forgotPasswordButton_; }
    AuthorizationErrorLine* allErrorLine() const { return allError_; }
    AuthorizationErrorLine* emailErrorLine() const { return emailError_; }
    AuthorizationErrorLine* passwordErrorLine() const { return passwordError_; }
    QLabel* noticeLabel() const { return notice_; }
    // While the log-in waits, under Log In: what it waits for (the service, then the keyring),
    // and why Create Account and "Forgot password?" are unavailable meanwhile.
    QLabel* waitingNotice() const { return waiting_; }
    void setSignInWaitsForKeyring(bool keyring) override;

protected:
    void viewDidAppear() override;
    void viewDidDisappear() override;
    void processingDidChange() override;
    void actionsEnabledDidChange() override;
    void accountErrorDidChange(AuthorizationAccount& account) override;
    void accountDidChange() override;

private:
    void showWaitingFor(bool keyring);

    AuthorizationLoginViewControllerDelegate* delegate_ = nullptr;
    CWTextField* emailTextField_;
    CWSecureTextField* passwordTextField_;
    CWButton* loginButton_;
    CWButton* createAccountButton_;
    CWButton* forgotPasswordButton_;
    QLabel* notice_;
    QLabel* waiting_;
    AuthorizationErrorLine* allError_;
    AuthorizationErrorLine* emailError_;
    AuthorizationErrorLine* passwordError_;
};

// Receives the sign-up e-mail screen's actions; the flow controller, which outlives the screen.
class AuthorizationNewAccountLoginViewControllerDelegate {
public:
    virtual ~AuthorizationNewAccountLoginViewControllerDelegate() = default;
    virtual void newAccountLoginViewControllerLoginClicked(AuthorizationTabItemViewController& screen) = 0;
    virtual void newAccountLoginViewControllerContinueSignUp(AuthorizationTabItemViewController& screen,
                                                             const QString& email) = 0;
};

// The sign-up e-mail screen ("SignUp"): the address of the new account, next, and back to log
// in. Sends Events.AccountCreate.screenShow on every appearance. A password-only error opens no
// line here. Main thread only.
class AuthorizationNewAccountLoginViewController final : public AuthorizationTabItemViewController {
    Q_OBJECT

public:
    explicit AuthorizationNewAccountLoginViewController(AuthorizationEnvironment environment, QObject* parent = nullptr);

    void setDelegate(AuthorizationNewAccountLoginViewControllerDelegate* delegate) { delegate_ = delegate; }

    void logIn();
    // Hands over the model's e-mail in lower case (the empty text without a model).
    void continueSignUp();

    CWTextField* emailTextField() const { return emailTextField_; }
    CWButton* nextButton() const { return nextButton_; }
    CWButton* loginButton() const { return loginButton_; }
    AuthorizationErrorLine* allErrorLine() const { return allError_; }
    AuthorizationErrorLine* emailErrorLine() const { return emailError_; }
    // While the address is checked with the service, under Next: what the screen waits for, and
    // why the way to the log-in is unavailable meanwhile.
    QLabel* waitingNotice() const { return waiting_; }

protected:
    void viewDidAppear() override;
    void processingDidChange() override;
    void actionsEnabledDidChange() override;
    void accountErrorDidChange(AuthorizationAccount& account) override;
    void accountDidChange() override;

private:
    AuthorizationNewAccountLoginViewControllerDelegate* delegate_ = nullptr;
    CWTextField* emailTextField_;
    CWButton* nextButton_;
    CWButton* loginButton_;
    QLabel* waiting_;
    AuthorizationErrorLine* allError_;
    AuthorizationErrorLine* emailError_;
};

}  // namespace app
