#pragma once

#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include "app/authorization/authorization_tab_item_view_controller.h"
#include "engine/auth/authentication_error.h"

namespace app {

class CWButton;
class AuthorizationConfirmAccountViewController;

// Receives the confirm-account screen's requests; the flow controller, which outlives the screen.
class AuthorizationConfirmAccountViewControllerDelegate {
public:
    using ResendCompletion = std::function<void(std::optional<engine::AuthenticationManagerError>)>;
    virtual ~AuthorizationConfirmAccountViewControllerDelegate() = default;
    virtual void confirmAccountViewControllerLogInClicked(AuthorizationConfirmAccountViewController& screen,
                                                          const QString& email, const QString& password) = 0;
    virtual void confirmAccountViewControllerChangeEmailClicked(AuthorizationConfirmAccountViewController& screen) = 0;
    // completion may be called on any thread, once.
    virtual void confirmAccountViewControllerResendConfirmation(AuthorizationConfirmAccountViewController& screen,
                                                                const QString& email, ResendCompletion completion) = 0;
};

// The first instruction line of the confirm-account screen: "1. Check your ADDRESS inbox." as
// rich text, the address whole in the semi-bold font, free to wrap at any character. No value for
// anything but a string.
struct CWCheckInboxMessageTransformer {
    static std::optional<QString> transformedValue(const QVariant& value);
};

// The confirm-account screen ("ConfirmationInformation"): tells the user to answer the mail,
// logs in on request or when the application becomes active again while it is shown, resends
// the mail (showing "Email was sent." for 3 s, a failure until the next action) and goes back to
// change the address. A notice may say why the user was brought here. While its log-in or the
// resent mail waits, its buttons are greyed and a line says what it waits for; the
// re-activation's log-in waits for it too. Main thread only.
class AuthorizationConfirmAccountViewController final : public AuthorizationTabItemViewController {
    Q_OBJECT

public:
    static constexpr double kResendResultSeconds = 3.0;

    explicit AuthorizationConfirmAccountViewController(AuthorizationEnvironment environment, QObject* parent = nullptr);
    ~AuthorizationConfirmAccountViewController() override;

    void setDelegate(AuthorizationConfirmAccountViewControllerDelegate* delegate) { delegate_ = delegate; }

    QString errorMessage() const { return errorMessage_; }
    void setErrorMessage(const QString& message);
    // A line under the steps that says why the user is here (an account that already existed);
    // the empty text hides it. It goes when the screen is left.
    void setNotice(const QString& notice);

    // Actions. done logs in with the model's e-mail as typed and its password; automatic is true
    // on the re-activation path (sending Events.AccountConfirm.automaticallyConfirmed instead of
    // alreadyConfirmedButtonClick). resendEmail asks for the mail again with the e-mail in lower
    // case.
    void done(bool automatic = false);
    void changeEmail();
    void resendEmail();

    CWButton* loginButton() const { return loginButton_; }
    CWButton* changeAddressButton() const { return changeAddressButton_; }
    CWButton* resendEmailButton() const { return resendEmail_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QLabel* resultResendLabel() const { return resultResendLabel_; }
    QLabel* checkInboxLabel() const { return checkInboxLabel_; }
    QLabel* noticeLabel() const { return noticeLabel_; }
    // While the log-in or the resent mail waits, under the buttons: what it waits for, and why the
    // buttons are unavailable meanwhile.
    QLabel* waitingNotice() const { return waiting_; }
    void setSignInWaitsForKeyring(bool keyring) override;

protected:
    void viewDidLoad() override;
    void viewDidAppear() override;
    void viewWillDisappear() override;
    void viewDidDisappear() override;
    void processingDidChange() override;
    void actionsEnabledDidChange() override;
    void accountErrorDidChange(AuthorizationAccount& account) override;
    void accountDidChange() override;

private:
    // The request this screen waits for, while processing.
    enum class Wait { logInService, logInKeyring, resend };
    void showWaitingFor(Wait wait);
    void showResendResult(const std::optional<authorization::ScreenError>& error);
    void clearResendResult();

    AuthorizationConfirmAccountViewControllerDelegate* delegate_ = nullptr;
    QString errorMessage_;
    CWButton* loginButton_;
    CWButton* changeAddressButton_;
    CWButton* resendEmail_;
    QLabel* errorLabel_;
    QLabel* resultResendLabel_;
    QLabel* checkInboxLabel_;
    QLabel* noticeLabel_;
    QLabel* waiting_;
    bool resending_ = false;  // the request under way is the resent mail, not a log-in
    QMetaObject::Connection activation_;
    QPointer<QTimer> hideResult_;
};

}  // namespace app
