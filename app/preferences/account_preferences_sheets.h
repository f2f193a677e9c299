#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVariantAnimation>

#include <functional>
#include <optional>

#include "app/preferences/account_preferences_management.h"
#include "app/preferences/preferences_environment.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/text_fields.h"
#include "app/ui/view_controller.h"

class QAbstractButton;

namespace app {

class StatisticEvent;

class AccountPreferencesDeleteAccountViewController;
class AccountPreferencesEnterMasterPasswordViewController;

// The sheets of the Account tab report the user's decision to their delegate (the tab, which
// owns them while they are shown).
class AccountPreferencesDeleteAccountViewControllerDelegate {
public:
    virtual ~AccountPreferencesDeleteAccountViewControllerDelegate() = default;
    // completion: exactly once, on the main thread, when the deletion request has ended.
    virtual void deleteAccountViewControllerWantsDeleteAccount(AccountPreferencesDeleteAccountViewController& sheet,
                                                               std::function<void()> completion) = 0;
    // After a deletion whose outcome is unknown: read again whether the account is still there.
    // completion as above; by default at once.
    virtual void deleteAccountViewControllerWantsCheckDeletion(AccountPreferencesDeleteAccountViewController& sheet,
                                                               std::function<void()> completion) {
        (void)sheet;
        completion();
    }
};

class AccountPreferencesEnterMasterPasswordViewControllerDelegate {
public:
    virtual ~AccountPreferencesEnterMasterPasswordViewControllerDelegate() = default;
    // completion: exactly once, on the main thread, with none for the right password or what to
    // show. The sheet may have been closed by then (Cancel and Escape work while the check runs):
    // a right password then shows no key. waitsForKeyring: at most once, on the main thread and
    // before completion, when the service took the password and the check waits for the keyring.
    virtual void enterMasterPasswordViewControllerWantsConfirmPassword(
        AccountPreferencesEnterMasterPasswordViewController& sheet, const std::optional<QString>& password,
        std::function<void(const std::optional<PasswordCheckFailure>& failure)> completion,
        std::function<void()> waitsForKeyring) = 0;
};

// What the Account tab's sheets share: the preferences window's surroundings, which the tab hands
// each sheet before showing it (sheets are made by the storyboard registry).
class AccountPreferencesSheet : public ui::ViewController {
    Q_OBJECT

public:
    explicit AccountPreferencesSheet(PreferencesEnvironment environment, QObject* parent = nullptr);
    void setEnvironment(PreferencesEnvironment environment);

protected:
    void send(const StatisticEvent& event) const;

    PreferencesEnvironment env_;
};

// Deleting the account: Delete is enabled only while both acknowledgements are ticked; while the
// request runs every control is disabled (the request cannot be called back). After a deletion
// that got no answer the sheet says what is known in a line above the buttons, and, until the
// account was read again, offers Check Again in Delete's place. Main thread only.
class AccountPreferencesDeleteAccountViewController : public AccountPreferencesSheet {
    Q_OBJECT

public:
    explicit AccountPreferencesDeleteAccountViewController(PreferencesEnvironment environment = {}, QObject* parent = nullptr);
    void setDelegate(AccountPreferencesDeleteAccountViewControllerDelegate* delegate) { delegate_ = delegate; }

    QCheckBox* understandUserDataLostCheckbox() const { return userDataLost_; }
    QCheckBox* understandAppDataLostCheckbox() const { return appDataLost_; }
    QAbstractButton* cancelButton() const { return cancelButton_; }
    CWButton* deleteAccountButton() const { return deleteButton_; }
    bool isProcessing() const { return processing_; }
    QLabel* statusLabel() const { return status_; }
    // The line above the buttons (empty: none); with checkAgain, the main button reads Check Again
    // and reads the account again instead of deleting.
    void setDeletionStatus(const QString& text, bool checkAgain);

protected:
    QWidget* loadView() override;
    void viewWillAppear() override;
    void viewDidAppear() override;

private:
    void updateDeleteButton();
    void setProcessing(bool processing);
    void deleteAccount();

    AccountPreferencesDeleteAccountViewControllerDelegate* delegate_ = nullptr;
    QPointer<QCheckBox> userDataLost_;
    QPointer<QCheckBox> appDataLost_;
    QPointer<QAbstractButton> cancelButton_;
    QPointer<CWButton> deleteButton_;
    QPointer<QLabel> status_;
    bool processing_ = false;
    bool checkAgain_ = false;
};

// Asks for the account password before the security key is shown; a wrong password or a failed
// check shows its text under the field (only a wrong password marks the field), and the user may
// try again. While the check runs, a line above the buttons says what it waits for: the service,
// then the keyring. Cancel and Escape close it also while the check runs; its answer is then dropped.
// The password leaves the field when the sheet closes. Main thread only.
class AccountPreferencesEnterMasterPasswordViewController : public AccountPreferencesSheet {
    Q_OBJECT

public:
    explicit AccountPreferencesEnterMasterPasswordViewController(PreferencesEnvironment environment = {}, QObject* parent = nullptr);
    void setDelegate(AccountPreferencesEnterMasterPasswordViewControllerDelegate* delegate) { delegate_ = delegate; }

    // The field's text; none until the user has typed.
    const std::optional<QString>& password() const { return password_; }
    const std::optional<QString>& passwordError() const { return passwordError_; }
    // While a check runs; false again once the sheet closed.
    bool isProcessing() const { return processing_; }

    CWSecureTextField* masterPasswordTextField() const { return field_; }
    CWButton* confirmButton() const { return confirmButton_; }
    QAbstractButton* cancelButton() const { return cancelButton_; }
    QLabel* errorLabel() const { return errorLabel_; }
    // What the check under way waits for; hidden while none runs.
    QLabel* waitingLabel() const { return waiting_; }
    // The box that holds the form: 151 high without an error, 176 with one (reached over 0.1 s).
    QWidget* box() const { return box_; }

    static constexpr int kBoxHeight = 151;
    static constexpr int kErrorLineHeight = 25;

protected:
    QWidget* loadView() override;
    void viewDidAppear() override;
    void viewDidDisappear() override;

private:
    void checkMasterPassword();
    void setProcessing(bool processing);
    void setPasswordError(const std::optional<PasswordCheckFailure>& failure);
    // Shows what the check under way waits for (the keyring, else the service), or hides the line.
    void showWaiting(bool processing, bool keyring);

    AccountPreferencesEnterMasterPasswordViewControllerDelegate* delegate_ = nullptr;
    // Counts the checks and closings: an answer for an earlier one is dropped.
    unsigned check_ = 0;
    std::optional<QString> password_;
    std::optional<QString> passwordError_;
    bool processing_ = false;
    QPointer<CWSecureTextField> field_;
    QPointer<CWButton> confirmButton_;
    QPointer<QAbstractButton> cancelButton_;
    QPointer<QLabel> errorLabel_;
    QPointer<QLabel> waiting_;
    QPointer<QWidget> box_;
    QPointer<QVariantAnimation> heightAnimation_;  // the error line opening or closing
};

// Shows the security key and saves it as an RTF document readable by the owner only; only a
// successful save closes the sheet. The key leaves the sheet when it closes. Main thread only.
class AccountPreferencesSecurityKeyViewController : public AccountPreferencesSheet {
    Q_OBJECT

public:
    explicit AccountPreferencesSecurityKeyViewController(PreferencesEnvironment environment = {}, QObject* parent = nullptr);

    const std::optional<QString>& securityKey() const { return securityKey_; }
    void setSecurityKey(const std::optional<QString>& key);

    QLineEdit* securityKeyTextField() const { return keyField_; }
    QAbstractButton* saveButton() const { return saveButton_; }
    QAbstractButton* cancelButton() const { return cancelButton_; }

    // The proposed file name, in the user's Documents folder.
    static QString proposedFileName() { return QStringLiteral("Quillon Security Key"); }
    // Called once the key was written to a file, after the sheet closed.
    void setSavedHandler(std::function<void()> saved) { saved_ = std::move(saved); }

protected:
    QWidget* loadView() override;
    void viewWillAppear() override;
    void viewDidDisappear() override;

private:
    void save();

    std::optional<QString> securityKey_;
    std::function<void()> saved_;
    QPointer<QLineEdit> keyField_;
    QPointer<QAbstractButton> saveButton_;
    QPointer<QAbstractButton> cancelButton_;
};

}  // namespace app
