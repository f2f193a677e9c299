#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>

#include <functional>

#include "app/ui/view_controller.h"
#include "platform/keychain/keychain.h"

namespace app {

// Shown at launch instead of the sign-in screens when the stored sign-in could not be read
// because the desktop's keyring stayed locked (its unlock prompt was dismissed or refused) or is
// not there: the user is still signed in, only the keyring has to open. It says which it is and
// offers Retry, which asks for the unlock again (through the retry handler). Retry has the
// keyboard focus; Enter retries. One retry at a time: the button is off from a retry until the
// screen appears again. Main thread only.
class KeyringLockedViewController : public ui::ViewController {
    Q_OBJECT

public:
    explicit KeyringLockedViewController(QObject* parent = nullptr);

    // What went wrong: locked, dismissed and refused read as a locked keyring, unavailable as a
    // keyring that is not running, notAnswering as one that runs but does not answer. Other codes
    // read as a keyring that could not be read.
    void setError(platform::KeychainError::Code code);
    platform::KeychainError::Code error() const { return error_; }
    void setRetryHandler(std::function<void()> retry) { retry_ = std::move(retry); }

    // The texts shown for an error.
    static QString titleText(platform::KeychainError::Code code);
    static QString messageText(platform::KeychainError::Code code);
    // The alert of a sign-out that could not remove the stored sign-in.
    static QString signOutFailureTitle();
    // The title of a failed sign-out after the account was deleted: the service no longer has it.
    static QString deletedAccountSignOutFailureTitle();
    // What the log-in screen says after the account was deleted and the user logged out.
    static QString accountDeletedNotice();
    static QString signOutFailureText(platform::KeychainError::Code code);

    // Made with the view.
    QLabel* titleLabel() const { return title_; }
    QLabel* messageLabel() const { return message_; }
    QAbstractButton* retryButton() const { return retryButton_; }

    void retry();

protected:
    QWidget* loadView() override;
    void viewWillAppear() override;
    void viewDidAppear() override;

private:
    void showError();

    platform::KeychainError::Code error_ = platform::KeychainError::Code::locked;
    std::function<void()> retry_;
    QPointer<QLabel> title_;
    QPointer<QLabel> message_;
    QPointer<QAbstractButton> retryButton_;
};

}  // namespace app
