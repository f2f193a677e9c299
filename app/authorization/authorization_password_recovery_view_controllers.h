#pragma once

#include "app/authorization/authorization_tab_item_view_controller.h"

namespace app {

class CWButton;
class CWSecureTextField;
class CWTextField;
class AuthorizationForgotPasswordViewController;
class AuthorizationRestorePasswordViewController;

// Receives the forgot-password screen's actions; the flow controller, which outlives the screen.
class AuthorizationForgotPasswordViewControllerDelegate {
public:
    virtual ~AuthorizationForgotPasswordViewControllerDelegate() = default;
    virtual void forgotPasswordViewControllerForgotPasswordClicked(AuthorizationForgotPasswordViewController& screen,
                                                                   const QString& email) = 0;
    virtual void forgotPasswordViewControllerLoginClicked(AuthorizationForgotPasswordViewController& screen) = 0;
};

// Receives the restore-password screen's actions; the flow controller, which outlives the screen.
class AuthorizationRestorePasswordViewControllerDelegate {
public:
    virtual ~AuthorizationRestorePasswordViewControllerDelegate() = default;
    virtual void restorePasswordViewControllerRestorePasswordClicked(AuthorizationRestorePasswordViewController& screen,
                                                                     const QString& email, const QString& password,
                                                                     const QString& confirmationCode) = 0;
    virtual void restorePasswordViewControllerForgotPasswordClicked(AuthorizationRestorePasswordViewController& screen) = 0;
    // The offer to log in with the new password, made when a change may have gone through.
    virtual void restorePasswordViewControllerLogInClicked(AuthorizationRestorePasswordViewController& screen) = 0;
};

// The forgot-password screen ("ForgotPassword"): the account e-mail, to which the pool mails a
// reset code. Its text for the pool's "no registered/verified email" answer is that sentence
// with a full stop. It says which password keeps the data locked after a reset, as this computer
// knows it for the address typed (Settings::dataPasswordRecord). Main thread only.
class AuthorizationForgotPasswordViewController final : public AuthorizationTabItemViewController {
    Q_OBJECT

public:
    explicit AuthorizationForgotPasswordViewController(AuthorizationEnvironment environment, QObject* parent = nullptr);

    void setDelegate(AuthorizationForgotPasswordViewControllerDelegate* delegate) { delegate_ = delegate; }
    QString messageFromError(const authorization::ScreenError* error) const override;

    // Hands over the model's e-mail in lower case.
    void sendInstructions();
    void back();

    CWTextField* emailTextField() const { return emailTextField_; }
    CWButton* sendInstructionsButton() const { return sendInstructionsButton_; }
    CWButton* backButton() const { return backButton_; }
    AuthorizationErrorLine* errorLine() const { return errorLine_; }
    // What a reset does to the data kept with Quillon.
    QLabel* dataLockLabel() const { return dataLockLabel_; }

protected:
    void viewWillAppear() override;
    void processingDidChange() override;
    void actionsEnabledDidChange() override;
    void accountErrorDidChange(AuthorizationAccount& account) override;
    void accountDidChange() override;

private:
    AuthorizationForgotPasswordViewControllerDelegate* delegate_ = nullptr;
    CWTextField* emailTextField_;
    CWButton* sendInstructionsButton_;
    CWButton* backButton_;
    AuthorizationErrorLine* errorLine_;
    QLabel* dataLockLabel_;
};

// The restore-password screen ("RestorePassword"): the mailed code and the new password. Both
// are forgotten when the screen is about to disappear, and the new password is hidden again for
// the next visit. While the change waits for the service the screen says so, and its Back ("Send
// a new code", Escape) still works: the change's answer is dealt with wherever the user is. Says
// which password keeps the data locked, as the forgot-password screen does. Main thread only.
class AuthorizationRestorePasswordViewController final : public AuthorizationTabItemViewController {
    Q_OBJECT

public:
    explicit AuthorizationRestorePasswordViewController(AuthorizationEnvironment environment, QObject* parent = nullptr);

    void setDelegate(AuthorizationRestorePasswordViewControllerDelegate* delegate) { delegate_ = delegate; }

    QString confirmationCode() const { return confirmationCode_; }
    QString updatedPassword() const { return updatedPassword_; }

    // Hands over the model's e-mail as typed, the new password and the code.
    void changePassword();
    void back();

    CWSecureTextField* updatedPasswordTextField() const { return updatedPasswordTextField_; }
    CWTextField* confirmationCodeTextField() const { return confirmationCodeTextField_; }
    CWButton* changePasswordButton() const { return changePasswordButton_; }
    CWButton* backButton() const { return backButton_; }
    AuthorizationErrorLine* errorLine() const { return errorLine_; }
    QLabel* dataLockLabel() const { return dataLockLabel_; }
    // Shown while the change waits for the service.
    QLabel* waitLabel() const { return waitLabel_; }
    // Shown with the sentence that the password may have been changed; hidden by any other text.
    CWButton* logInButton() const { return logInButton_; }
    // The change may have gone through: says so (marking no field) and offers to log in.
    void passwordMayHaveChanged();

protected:
    void viewWillAppear() override;
    void viewWillDisappear() override;
    void viewDidDisappear() override;
    void processingDidChange() override;
    void actionsEnabledDidChange() override;
    void accountErrorDidChange(AuthorizationAccount& account) override;
    void accountDidChange() override;

private:
    AuthorizationRestorePasswordViewControllerDelegate* delegate_ = nullptr;
    QString confirmationCode_;
    QString updatedPassword_;
    CWSecureTextField* updatedPasswordTextField_;
    CWTextField* confirmationCodeTextField_;
    CWButton* changePasswordButton_;
    CWButton* backButton_;
    CWButton* logInButton_;
    AuthorizationErrorLine* errorLine_;
    QLabel* dataLockLabel_;
    QLabel* waitLabel_;
};

}  // namespace app
