#pragma once

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

#include "app/authorization/authorization_tab_item_view_controller.h"
#include "app/services/settings.h"
#include "common/bytes.h"

namespace app {

class CWButton;
class CWTextField;
class AuthorizationRememberSecretCodeViewController;

// Receives the remember-security-key screen's requests; the flow controller, which outlives it.
class AuthorizationRememberSecretCodeViewControllerDelegate {
public:
    virtual ~AuthorizationRememberSecretCodeViewControllerDelegate() = default;
    // Done was pressed before the wait ended: show the warning copy.
    virtual void authorizationRememberSecretCodeViewControllerWantsRepeat(AuthorizationRememberSecretCodeViewController& screen) = 0;
    // Save the key; call completion (when set) only once the file was written.
    virtual void authorizationRememberSecretCodeViewControllerWantsSaveCode(AuthorizationRememberSecretCodeViewController& screen,
                                                                           const QString& code,
                                                                           std::function<void()> completion) = 0;
};

// The remember-security-key screen ("RememberSecretCode", and its warning copy
// "RememberSecretCodeWarning"): shows a new key and holds the sign-in until the user continues.
// Done continues only once the screen was shown for 30 s without a stop (or at once on the
// warning copy, which starts fired); earlier it asks for the warning. Save hands the key to the
// delegate and stops the wait without ending it. Done is the default on the first copy; on the
// warning copy Save is (Return leads back to saving the key, not past it). The key's field holds
// a secret (CWTextField::markAsSecret). Main thread only.
class AuthorizationRememberSecretCodeViewController final : public AuthorizationTabItemViewController {
    Q_OBJECT

public:
    static constexpr double kWaitSeconds = 30.0;

    AuthorizationRememberSecretCodeViewController(AuthorizationEnvironment environment, bool warning, QObject* parent = nullptr);
    ~AuthorizationRememberSecretCodeViewController() override;

    void setDelegate(AuthorizationRememberSecretCodeViewControllerDelegate* delegate) { delegate_ = delegate; }

    // Stores the key text and the handler that continues the sign-in; fired = !shouldStartTimer.
    void setup(const QString& secretCode, std::function<void()> successHandler, bool shouldStartTimer);
    // Once the sign-in has succeeded: drops the key, its field's text and the handler.
    void forget();

    QString secretCode() const { return secretCode_; }
    bool fired() const { return fired_; }
    bool isWaiting() const { return timer_ != nullptr; }

    void done();
    void save();

    CWTextField* secretCodeTextField() const { return secretCodeTextField_; }
    CWButton* doneButton() const { return doneButton_; }
    CWButton* saveButton() const { return saveButton_; }

protected:
    void viewWillAppear() override;
    void viewDidAppear() override;

private:
    void setTimer(QTimer* timer);
    void showCode();

    AuthorizationRememberSecretCodeViewControllerDelegate* delegate_ = nullptr;
    QString secretCode_;
    std::function<void()> successHandler_;
    QPointer<QTimer> timer_;
    bool fired_ = false;
    CWTextField* secretCodeTextField_;
    CWButton* doneButton_;
    CWButton* saveButton_;
};

// The enter-security-key screen ("EnterSecretCode"): asks for the key on a device that has
// none. Log in checks the text (empty: "Secret code field is empty"; not hexadecimal: "Secret
// code invalid"), then locks the screen and hands the key bytes to the action handler; the
// Engine decides whether the key is right. Main thread only.
class AuthorizationEnterSecretCodeViewController final : public AuthorizationTabItemViewController {
    Q_OBJECT

public:
    using ActionHandler = std::function<void(shared::Bytes)>;

    explicit AuthorizationEnterSecretCodeViewController(AuthorizationEnvironment environment, QObject* parent = nullptr);

    void setup(ActionHandler actionHandler, std::function<void()> backHandler);
    // Empties the key field (and its undo history).
    void clean();
    // Once the sign-in has succeeded: empties the key field and drops both handlers (the action
    // handler holds the account password).
    void forget();
    // The key as typed, without the display separators.
    QString secretCode() const;

    void done();
    void back();

    CWTextField* secretCodeTextField() const { return secretCodeTextField_; }
    CWButton* loginButton() const { return loginButton_; }
    CWButton* backButton() const { return backButton_; }
    // Shown beside the failure of a key after a password reset on this computer.
    CWButton* contactSupportButton() const { return contactSupportButton_; }
    AuthorizationErrorLine* errorLine() const { return errorLine_; }

    // The Engine found that the key does not open the account's data; record is what this
    // computer knows of the address's data. After a password reset on this computer (or a change
    // whose answer never came) the key is not blamed alone: the screen names the password that
    // last opened the data (on this computer, when it opened here) and a mistyped key, marks no
    // field and offers Contact Support. Otherwise it names both causes, a mistyped key and a
    // password changed since the key was made, and marks the field.
    void keyDidNotOpen(const Settings::DataPasswordRecord& record);

protected:
    QString whyBackWaits() const override;
    void viewWillDisappear() override;
    void processingDidChange() override;
    void accountErrorDidChange(AuthorizationAccount& account) override;
    void accountDidChange() override;

private:
    ActionHandler actionHandler_;
    std::function<void()> backHandler_;
    CWTextField* secretCodeTextField_;
    CWButton* loginButton_;
    CWButton* backButton_;
    CWButton* contactSupportButton_;
    AuthorizationErrorLine* errorLine_;
    // The last sentence said for a key that opened nothing after a reset.
    QString lockedAfterReset_;
};

}  // namespace app
