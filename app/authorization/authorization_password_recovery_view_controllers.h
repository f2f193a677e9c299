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
};

// The forgot-password screen ("ForgotPassword"): the account e-mail, to which the pool mails a
// reset code. Its text for the pool's "no registered/verified email" answer is that sentence
// with a full stop. Main thread only.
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

protected:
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
};

// The restore-password screen ("RestorePassword"): the mailed code and the new password. Both
// are forgotten when the screen is about to disappear. Main thread only.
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

protected:
    void viewWillDisappear() override;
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
    AuthorizationErrorLine* errorLine_;
};

}  // namespace app
