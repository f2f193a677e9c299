/*
 * Tells the user why the desktop keyring could not be read and offers a retry. An error code picks
 * the title and message; setError() may change it at any time, and showError() writes the matching
 * texts into the labels if they exist. The button and the Enter keys both lead to retry(), which
 * uses the button's enabled state as a latch, so one appearance of the screen gives one call of
 * the retry handler. The sign-out texts here are chosen by the same error codes but are not placed
 * on this screen.
 */
#include "app/shell/screen_keyring_locked.h"

#include <QShortcut>
#include <QVBoxLayout>

#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "platform/dispatch/thread_check.h"

namespace app {

KeyringLockedViewController::KeyringLockedViewController(QObject* parent) : ui::ViewController(parent) {}

// Locked, dismissed and refused share one title because the user's remedy is the same: unlock the
// keyring. The switch has no default label, which lets a compiler warn when a new code is not
// handled; failed, or a value outside the list, reaches the general title at the end.
QString KeyringLockedViewController::titleText(platform::KeychainError::Code code) {
    switch (code) {
        case platform::KeychainError::Code::locked:
        case platform::KeychainError::Code::dismissed:
        case platform::KeychainError::Code::refused:
            return tr("Your keyring is locked");
        case platform::KeychainError::Code::unavailable:
            return tr("Your keyring is not available");
        case platform::KeychainError::Code::notAnswering:
            return tr("Your keyring does not answer");
        case platform::KeychainError::Code::failed:
            break;
    }
    return tr("Your keyring could not be read");
}

// Groups the codes exactly as titleText() does, so title and message describe the same problem. A
// code moved to another group in one of them must move in the other as well.
QString KeyringLockedViewController::messageText(platform::KeychainError::Code code) {
    switch (code) {
        case platform::KeychainError::Code::locked:
        case platform::KeychainError::Code::dismissed:
        case platform::KeychainError::Code::refused:
            return tr("Quillon keeps your sign-in in your desktop's keyring, and the keyring stayed locked. You are still "
                      "signed in. Choose Retry and unlock the keyring when your desktop asks for its password.");
        case platform::KeychainError::Code::unavailable:
            return tr("Quillon keeps your sign-in in your desktop's keyring (the Secret Service), and none is running. You "
                      "are still signed in. Start your keyring, for example by logging in to your desktop again, then "
                      "choose Retry.");
        case platform::KeychainError::Code::notAnswering:
            return tr("Quillon keeps your sign-in in your desktop's keyring (the Secret Service), which is running but "
                      "does not answer. You are still signed in. Wait a moment and choose Retry; if it still does not "
                      "answer, restart your keyring, for example by logging in to your desktop again.");
        case platform::KeychainError::Code::failed:
            break;
    }
    return tr("Quillon keeps your sign-in in your desktop's keyring, and the keyring did not answer. You are still signed "
              "in. Choose Retry to try again.");
}

QString KeyringLockedViewController::signOutFailureTitle() { return tr("You are still signed in"); }

QString KeyringLockedViewController::deletedAccountSignOutFailureTitle() {
    return tr("Your account was deleted, but its sign-in could not be removed from this computer");
}

QString KeyringLockedViewController::accountDeletedNotice() { return tr("Your Quillon account was deleted."); }

// Same grouping as messageText(), but the advice ends in logging out again, since these texts
// speak of a failed sign-out and not of the Retry button. For example, notAnswering suggests
// waiting first, while unavailable asks for the keyring to be started.
QString KeyringLockedViewController::signOutFailureText(platform::KeychainError::Code code) {
    switch (code) {
        case platform::KeychainError::Code::locked:
        case platform::KeychainError::Code::dismissed:
        case platform::KeychainError::Code::refused:
            return tr("Quillon could not sign you out: your sign-in is kept in your desktop's keyring, and the keyring "
                      "stayed locked. Log out again and unlock the keyring when your desktop asks for its password.");
        case platform::KeychainError::Code::unavailable:
            return tr("Quillon could not sign you out: your sign-in is kept in your desktop's keyring, and none is "
                      "running. Start your keyring, then log out again.");
        case platform::KeychainError::Code::notAnswering:
            return tr("Quillon could not sign you out: your sign-in is kept in your desktop's keyring, which is running "
                      "but does not answer. Wait a moment and log out again; if it still does not answer, restart your "
                      "keyring, for example by logging in to your desktop again.");
        case platform::KeychainError::Code::failed:
            break;
    }
    return tr("Quillon could not sign you out: your sign-in could not be removed from your desktop's keyring. Try to "
              "log out again.");
}

void KeyringLockedViewController::setError(platform::KeychainError::Code code) {
    // Kept even when there is no view yet; loadView() ends with showError(), so a code set early
    // still appears. On a loaded view the texts change in place, and the Retry button's state is
    // left as it is.
    error_ = code;
    showError();
}

void KeyringLockedViewController::showError() {
    // The labels are made in loadView(), so both are tested here to let setError() run before
    // that.
    if (title_) {
        title_->setText(titleText(error_));
        // The accessible name is set again with each text; otherwise a screen reader would keep
        // announcing the previous error.
        title_->setAccessibleName(title_->text());
    }
    if (message_) {
        message_->setText(messageText(error_));
        message_->setAccessibleName(message_->text());
        // Measured again for each text, because the messages differ in length and wrap to
        // different numbers of lines. The width is the fixed 460 set in loadView().
        message_->setMinimumHeight(message_->heightForWidth(message_->width()));
    }
}

QWidget* KeyringLockedViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("KeyringLockedViewController"));
    view->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(view);  // owned by the view
    layout->setContentsMargins(48, 32, 48, 32);
    layout->setSpacing(16);
    layout->addStretch(1);

    // Left empty here, like the message below; showError() fills both once the layout is complete.
    title_ = new QLabel(view);  // owned by the view
    title_->setFont(boldCorvaneFontOfSize(22));
    title_->setAlignment(Qt::AlignHCenter);
    title_->setWordWrap(true);
    layout->addWidget(title_);

    message_ = new QLabel(view);  // owned by the view
    message_->setFont(corvaneFontOfSize(14));
    message_->setAlignment(Qt::AlignHCenter);
    message_->setWordWrap(true);
    // A centred word-wrapped label in a box layout gets no height for its width; showError gives it.
    message_->setFixedWidth(460);
    layout->addWidget(message_, 0, Qt::AlignHCenter);

    auto* button = new CWButton(std::make_unique<CWBevelButtonCell>(), view);  // owned by the view
    button->cellAs<CWBevelButtonCell>()->setStyle(2);
    button->setFont(mediumCorvaneFontOfSize(13));
    button->setTitle(tr("Retry"));
    button->setAccessibleName(tr("Retry"));
    button->setAccessibleDescription(tr("Asks for the keyring to be unlocked again"));
    button->setFocusPolicy(Qt::StrongFocus);
    button->setFixedSize(160, 36);
    connect(button, &QAbstractButton::clicked, this, [this] { retry(); });
    // Remembered because retry(), viewWillAppear() and viewDidAppear() work through this button's
    // state and focus.
    retryButton_ = button;
    layout->addSpacing(8);
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    // Enter retries wherever the focus is on this screen.
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Qt reports the main Return key and the keypad's Enter as different keys, so each needs
        // its own shortcut.
        auto* shortcut = new QShortcut(QKeySequence(key), view);  // owned by the view
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // Goes to retry() directly and not through the button, so a disabled button does not stop
        // it here; the check inside retry() does.
        connect(shortcut, &QShortcut::activated, this, [this] { retry(); });
    }
    // Must come after the fonts and the fixed width are set, since the message's height is
    // computed from both.
    showError();
    return view;
}

void KeyringLockedViewController::viewWillAppear() {
    ui::ViewController::viewWillAppear();
    // Undoes the disabling done by retry(), so a screen shown again after a failed attempt can be
    // used once more.
    if (retryButton_) retryButton_->setEnabled(true);
}

void KeyringLockedViewController::viewDidAppear() {
    ui::ViewController::viewDidAppear();
    // A disabled widget does not accept focus in Qt, so this relies on viewWillAppear() having
    // enabled the button first.
    if (retryButton_) retryButton_->setFocus(Qt::OtherFocusReason);
}

void KeyringLockedViewController::retry() {
    QUILLON_ASSERT_MAIN_THREAD();
    // Ignores a second click or Enter while an attempt is under way, and a call made before the
    // view exists.
    if (!retryButton_ || !retryButton_->isEnabled()) return;
    // Disabled before the handler runs, so a key press handled during that call, for instance in a
    // nested event loop, cannot start a second attempt. With no handler set, the button is still
    // disabled until the next appearance.
    retryButton_->setEnabled(false);
    if (retry_) retry_();
}

}  // namespace app
