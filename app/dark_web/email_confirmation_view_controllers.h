#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "app/ui/view_controller.h"

class QLabel;
class QTimer;

namespace app {
class CWButton;
class CWTextField;
class StatisticEvent;
}  // namespace app

namespace app::dark_web {

// The sheets that prove an address is the user's own. None closes itself except the failure
// sheet: the details screen reacts to their signals and dismisses them. Each sheet sends its usage
// events through the sink it is given (default: the process-wide statistics) before signalling.
// Keyboard: Enter presses the primary button, Escape cancels. Main thread only.

using ConfirmationEventSink = std::function<void(const StatisticEvent&)>;

// Asks whether to send a code to the address. Send Code starts the sending (signal started) and
// shows that it works until the details screen closes the sheet with the answer; while the code
// is being sent, Send Code sends nothing more. Cancel stays usable.
class EmailConfirmationCodeRequestViewController : public ui::ViewController {
    Q_OBJECT

public:
    explicit EmailConfirmationCodeRequestViewController(std::optional<QString> email, ConfirmationEventSink events = {},
                                                        QObject* parent = nullptr);

    QString confirmationText() const;
    void sendCodeClicked();
    void cancelClicked();
    // Whether a code is being sent (Send Code turns busy); the details screen also sets it on a
    // sheet opened again while an earlier sheet's code is still under way.
    bool isSending() const { return sending_; }
    void setSending(bool sending);
    CWButton* sendButton() const { return sendButton_; }

signals:
    void started(app::dark_web::EmailConfirmationCodeRequestViewController* sheet);
    void cancelled(app::dark_web::EmailConfirmationCodeRequestViewController* sheet);

protected:
    QWidget* loadView() override;
    void viewDidAppear() override;

private:
    std::optional<QString> email_;
    ConfirmationEventSink events_;
    bool sending_ = false;
    CWButton* sendButton_ = nullptr;
};

// Takes the code, counts down to its expiry and offers a new code once it has expired (at once
// without an expiry). Continue and Resend Code each show that they work from their press until
// the details screen hands over the answer (setChecking(false), setResending(false)); meanwhile
// neither sends again.
class EmailConfirmationSendCodeViewController : public ui::ViewController {
    Q_OBJECT

public:
    explicit EmailConfirmationSendCodeViewController(QString email, ConfirmationEventSink events = {},
                                                     std::function<QDateTime()> now = {}, QObject* parent = nullptr);
    ~EmailConfirmationSendCodeViewController() override;

    // "Code expires in " then [hh:]mm:ss; empty without an expiry.
    static QString countdownText(const QDateTime& now, const std::optional<QDateTime>& expiry);

    const QString& email() const { return email_; }
    const std::optional<QDateTime>& verificationCodeExpirationDate() const { return expiry_; }
    // Restarts the one-second countdown (also with none).
    void setVerificationCodeExpirationDate(std::optional<QDateTime> expiry);
    // The refused code's message, or none to close the error line. aboutCode: whether the
    // message refuses the code (it marks the field) or says a failure of the check. The line
    // wraps and takes the height of all its lines.
    void setVerificationError(std::optional<QString> error, bool aboutCode = true);
    std::optional<QString> verificationError() const { return error_; }
    QLabel* errorLabel() const { return errorLabel_; }
    // Whether the code's mail may not have gone: the request that sent it got no answer. The
    // explanation then asks for the code only if it came.
    void setDeliveryUnknown(bool unknown);
    // The code is being checked: Continue turns busy and the code cannot be edited.
    bool isChecking() const { return checking_; }
    void setChecking(bool checking);
    // A new code is being asked for: Resend Code turns busy.
    bool isResending() const { return resending_; }
    void setResending(bool resending);

    bool isCountdownVisible() const { return countdownVisible_; }
    bool isResendVisible() const { return !countdownVisible_; }
    bool isTimerRunning() const;
    QString countdownLabelText() const;
    QString explanationText() const;
    CWTextField* codeField() const { return codeField_; }
    CWButton* continueButton() const { return continueButton_; }
    CWButton* resendButton() const { return resendButton_; }
    // One tick of the countdown, as the timer runs it.
    void tick();

    void continueClicked();
    void resendCodeClicked();
    void cancelClicked();

signals:
    void wantsToVerifyCode(app::dark_web::EmailConfirmationSendCodeViewController* sheet, const QString& code);
    void wantsToResendCode(app::dark_web::EmailConfirmationSendCodeViewController* sheet, const QString& email);
    void cancelled(app::dark_web::EmailConfirmationSendCodeViewController* sheet);

protected:
    QWidget* loadView() override;

private:
    QString trimmedCode() const;
    void applyState();

    QString email_;
    ConfirmationEventSink events_;
    std::function<QDateTime()> now_;
    std::optional<QDateTime> expiry_;
    std::optional<QString> error_;
    bool errorAboutCode_ = true;
    bool deliveryUnknown_ = false;
    bool checking_ = false;
    bool resending_ = false;
    bool countdownVisible_ = false;
    QTimer* timer_ = nullptr;
    QLabel* explanation_ = nullptr;
    QLabel* countdown_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    CWTextField* codeField_ = nullptr;
    CWButton* continueButton_ = nullptr;
    CWButton* resendButton_ = nullptr;
};

// Tells that the address is confirmed.
class EmailConfirmationFinishedViewController : public ui::ViewController {
    Q_OBJECT

public:
    explicit EmailConfirmationFinishedViewController(ConfirmationEventSink events = {}, QObject* parent = nullptr);
    void okButtonClicked();

signals:
    void ended(app::dark_web::EmailConfirmationFinishedViewController* sheet);

protected:
    QWidget* loadView() override;

private:
    ConfirmationEventSink events_;
};

// Tells that the code could not be sent; OK closes it. When the request got no answer (the code
// may have been sent all the same), the sheet says so and offers Enter Code (its primary
// button), which asks the details screen for the code's entry (signal wantsCodeEntry).
class EmailConfirmationFailedViewController : public ui::ViewController {
    Q_OBJECT

public:
    explicit EmailConfirmationFailedViewController(QString errorDescription, QObject* parent = nullptr, bool offersCodeEntry = false);
    const QString& errorDescription() const { return errorDescription_; }
    bool offersCodeEntry() const { return offersCodeEntry_; }
    void okButtonClicked() { dismiss(); }
    void enterCodeClicked();

signals:
    void wantsCodeEntry(app::dark_web::EmailConfirmationFailedViewController* sheet);

protected:
    QWidget* loadView() override;

private:
    QString errorDescription_;
    bool offersCodeEntry_ = false;
};

}  // namespace app::dark_web
