#pragma once

#include <QLabel>
#include <QPointer>

#include <memory>

#include "app/preferences/account_preferences_sheets.h"
#include "app/preferences/preferences_environment.h"
#include "app/ui/view_controller.h"

namespace app {
class OutcomeCheck;
}

class QAbstractButton;

namespace app {

class AccountPreferencesManagement;

// Segue identifiers of the Account tab's sheets.
namespace AccountPreferencesStoryboardSegue {
inline constexpr const char* deleteAccount = "DeleteAccountSegueIdentifier";
inline constexpr const char* enterMasterPassword = "EnterMasterPasswordSegueIdentifier";
inline constexpr const char* showSecurityKey = "ShowSecurityKeySegueIdentifier";
}  // namespace AccountPreferencesStoryboardSegue

// The Account tab: the signed-in address and three buttons: log out after the log-out question
// (logOutQuestion(), which can save the security key first), and two that open a sheet over the
// preferences window: delete the account after two acknowledgements (then log out), and show the
// security key after the password was checked.
// Without a model the address reads "None" and the buttons are disabled. The model's answers are
// moved to the main thread before any sheet is touched. Main thread only.
class AccountPreferencesViewController : public ui::ViewController,
                                         public AccountPreferencesDeleteAccountViewControllerDelegate,
                                         public AccountPreferencesEnterMasterPasswordViewControllerDelegate {
    Q_OBJECT

public:
    explicit AccountPreferencesViewController(PreferencesEnvironment environment, QObject* parent = nullptr);

    const std::shared_ptr<AccountPreferencesManagement>& managementItem() const { return managementItem_; }
    // Every assignment (also of the same model) refreshes the address and the buttons.
    void setManagementItem(std::shared_ptr<AccountPreferencesManagement> item);

    QLabel* emailLabel() const { return emailLabel_; }
    QAbstractButton* logOutButton() const { return logOutButton_; }
    QAbstractButton* deleteMyAccountButton() const { return deleteMyAccountButton_; }
    QAbstractButton* showSecurityKeyButton() const { return showSecurityKeyButton_; }

    void onLogOut();
    void onDeleteMyAccount();
    void onShowSecurityKey();

    // Asks the log-out question over the preferences window and logs out, or starts
    // saveKeyBeforeLogOut(), as answered; nothing without a model. While a log-out is under way
    // it only shows that again.
    void confirmLogOut();
    // The security key's flow (password, then the key and its save dialog); once the key is
    // saved the log-out question comes back, so logging out stays the user's explicit choice.
    void saveKeyBeforeLogOut();

    // The sheets' delegate.
    void deleteAccountViewControllerWantsDeleteAccount(AccountPreferencesDeleteAccountViewController& sheet,
                                                       std::function<void()> completion) override;
    void deleteAccountViewControllerWantsCheckDeletion(AccountPreferencesDeleteAccountViewController& sheet,
                                                       std::function<void()> completion) override;
    void enterMasterPasswordViewControllerWantsConfirmPassword(AccountPreferencesEnterMasterPasswordViewController& sheet,
                                                               const std::optional<QString>& password,
                                                               std::function<void(const std::optional<PasswordCheckFailure>& failure)> completion,
                                                               std::function<void()> waitsForKeyring) override;

protected:
    QWidget* loadView() override;
    void viewDidAppear() override;
    void prepareForSegue(const ui::Segue& segue, QObject* sender) override;

private:
    // Reads the account again after a deletion that got no answer: logs out when it is gone,
    // else says on the sheet what is known; then completion.
    void checkDeletion(QPointer<AccountPreferencesDeleteAccountViewController> sheet, std::function<void()> completion);
    // What follows a deletion: the sheet closes and the user is logged out, with the cause.
    enum class LogOutCause { requested, accountDeleted, deletionRefused };
    void endDeletion(QPointer<AccountPreferencesDeleteAccountViewController> sheet, LogOutCause cause);
    // Logs out through the model, showing over the preferences window that the log-out is under
    // way until it ends (logOutShowingProgress); nothing without a model. The screens that follow
    // say what the cause was.
    void logOut(LogOutCause cause = LogOutCause::requested);
    void refresh();
    void showSecurityKeyFlow();
    void send(const StatisticEvent& event) const;

    PreferencesEnvironment env_;
    std::shared_ptr<AccountPreferencesManagement> managementItem_;
    OutcomeCheck* deletionCheck_ = nullptr;  // after a deletion without an answer
    bool askAfterKeySaved_ = false;  // the key's flow was started from the log-out question
    QPointer<QLabel> emailLabel_;
    QPointer<QAbstractButton> logOutButton_;
    QPointer<QAbstractButton> deleteMyAccountButton_;
    QPointer<QAbstractButton> showSecurityKeyButton_;
};

}  // namespace app
