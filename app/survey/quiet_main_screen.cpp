#include "app/survey/quiet_main_screen.h"

#include <QApplication>
#include <QWidget>

#include <algorithm>

#include "app/ui/controls/popover.h"
#include "app/ui/controls/spinner.h"
#include "app/ui/controls/windows.h"
#include "platform/dispatch/thread_check.h"

namespace app {

QuietMainScreen::QuietMainScreen(const ui::InputActivity& input, std::function<const QWidget*()> mainScreen)
    : input_(&input), mainScreen_(std::move(mainScreen)), seenWaitChanges_(CWUndeterminedSpinner::turningChanges()) {}

bool QuietMainScreen::quietFor(std::chrono::milliseconds quiet) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!input_) return false;
    const auto now = input_->now();
    const bool calm = settled(mainScreen_ ? mainScreen_() : nullptr);
    // A wait that began and ended since the last check (a spinner that turned in between) changed
    // the screen under the user's eyes as well.
    const std::uint64_t waitChanges = CWUndeterminedSpinner::turningChanges();
    if (!calm) {
        settledSince_.reset();
    } else if (!settledSince_ || waitChanges != seenWaitChanges_) {
        settledSince_ = now;
    }
    seenWaitChanges_ = waitChanges;
    return calm && now - *settledSince_ >= quiet && input_->quietFor(quiet);
}

bool QuietMainScreen::settled(const QWidget* mainScreen) {
    if (!mainScreen || !mainScreen->isVisible()) return false;
    const QWidget* window = mainScreen->window();
    if (window->isMinimized()) return false;
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) return false;
    if (CWUndeterminedSpinner::anyTurningInSight()) return false;
    // Sheets and dialogs (child windows of ours), alerts, pop-overs and panels, the preferences
    // and every other window of ours: the user is busy there, or it lies over the main screen. A
    // window that is not ours (the tray icon's) does not count.
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget != window && widget->isVisible() && isOwnWindow(widget)) return false;
    }
    // A text field with the keyboard (an open Add E-mail panel's address) is work the user has not
    // finished, even when no key went in for a long while.
    if (ui::InputActivity::textFieldHasKeyboard(window)) return false;
    // A hint shown inside the window: the user is reading it, and its keys are taken.
    const auto hints = window->findChildren<CWPopoverView*>();
    return std::none_of(hints.begin(), hints.end(), [](const CWPopoverView* hint) { return hint->isVisible(); });
}

}  // namespace app
