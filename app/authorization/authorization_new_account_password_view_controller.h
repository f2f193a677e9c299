#pragma once

#include "app/authorization/authorization_tab_item_view_controller.h"

namespace app {

class CWButton;
class CWSecureTextField;

// Receives the create-password screen's actions; the flow controller, which outlives the screen.
class AuthorizationNewAccountPasswordViewControllerDelegate {
public:
    virtual ~AuthorizationNewAccountPasswordViewControllerDelegate() = default;
    virtual void newAccountPasswordViewControllerBackClicked(AuthorizationTabItemViewController& screen) = 0;
    virtual void newAccountPasswordViewControllerContinueSignUp(AuthorizationTabItemViewController& screen,
                                                                const QString& email, const QString& password,
                                                                const QString& repeatedPassword) = 0;
};

// An image of a rule indicator, remembering the name of the image it shows.
class AuthorizationRuleIndicator final : public QLabel {
    Q_OBJECT

public:
    AuthorizationRuleIndicator(const QString& text, QWidget* parent);
    void setImageName(const QString& name);
    QString imageName() const { return imageName_; }

private:
    QLabel* image_;
    QString imageName_;
};

// The create-password screen ("CreateMasterPassword"): the password twice, with four live
// indicators (length, upper case, lower case, digit) that only inform: grey while a rule is
// not met during typing, a red cross when not met on submit, green when met. The rules
// themselves are applied by the flow controller. Sends Events.PasswordCreate.screenShow after
// every appearance. Main thread only.
class AuthorizationNewAccountPasswordViewController final : public AuthorizationTabItemViewController {
    Q_OBJECT

public:
    static constexpr const char* grayCheckImageName = "UserAuthorizationCheckGray";
    static constexpr const char* blueCheckImageName = "UserAuthorizationCheckGreen";
    static constexpr const char* redCrossImageName = "UserAuthorizationCross";

    explicit AuthorizationNewAccountPasswordViewController(AuthorizationEnvironment environment, QObject* parent = nullptr);

    void setDelegate(AuthorizationNewAccountPasswordViewControllerDelegate* delegate) { delegate_ = delegate; }

    // The texts of the two fields, kept as the user types.
    QString password() const { return password_; }
    QString repeatedPassword() const { return repeatedPassword_; }

    // Actions. back empties both texts and asks the delegate to go back; createAccount shows
    // the indicators in submitted mode and hands over the model's e-mail in lower case with
    // both passwords, whatever the indicators show.
    void back();
    void passwordEntered();
    void createAccount();
    // Shows the indicators for password(): unmet rules grey in live mode, red when submitted.
    void preValidatePassword(bool liveMode);

    CWSecureTextField* createPasswordTextField() const { return createPasswordTextField_; }
    CWSecureTextField* repeatPasswordTextField() const { return repeatPasswordTextField_; }
    CWButton* createPasswordButton() const { return createPasswordButton_; }
    CWButton* backButton() const { return backButton_; }
    AuthorizationErrorLine* formErrorLine() const { return formError_; }
    AuthorizationRuleIndicator* symbolsCountCheck() const { return symbolsCountCheck_; }
    AuthorizationRuleIndicator* upperCaseCheck() const { return upperCaseCheck_; }
    AuthorizationRuleIndicator* lowerCaseCheck() const { return lowerCaseCheck_; }
    AuthorizationRuleIndicator* digitSymbolsCheck() const { return digitSymbolsCheck_; }

protected:
    void viewWillAppear() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;
    void processingDidChange() override;
    void actionsEnabledDidChange() override;
    void accountErrorDidChange(AuthorizationAccount& account) override;
    void accountDidChange() override;

private:
    AuthorizationNewAccountPasswordViewControllerDelegate* delegate_ = nullptr;
    QString password_;
    QString repeatedPassword_;
    CWSecureTextField* createPasswordTextField_;
    CWSecureTextField* repeatPasswordTextField_;
    CWButton* createPasswordButton_;
    CWButton* backButton_;
    AuthorizationErrorLine* formError_;
    AuthorizationRuleIndicator* symbolsCountCheck_;
    AuthorizationRuleIndicator* upperCaseCheck_;
    AuthorizationRuleIndicator* lowerCaseCheck_;
    AuthorizationRuleIndicator* digitSymbolsCheck_;
};

}  // namespace app
