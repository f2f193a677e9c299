#pragma once

#include <QPointer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "app/ui/input_activity.h"

class QWidget;

namespace app {

// Whether the user has left the program alone on its main screen for a while, for what would take
// the keyboard by itself (the feedback survey). The main screen is settled while it shows in its
// window with nothing over it and nothing waiting: no sheet, dialog, alert, panel, pop-over, menu
// or other window of ours is open, no hint shows, no text field of the window has the keyboard
// (work in progress, typed or not), and no wait shows (a spinner in sight: the loading screen, a
// busy button, a scanning row). The quiet time counts from the latest of the user's last key,
// click or closed window (the InputActivity) and the moment the screen was last found settled
// after it was not, or after a wait began or ended. Each check samples the screen, so time before
// the first check never counts. Main thread only.
class QuietMainScreen {
public:
    // mainScreen gives the main screen's view while it is the window's presented screen, else
    // null. input (held weakly: without it nothing is quiet) gives the user's last action, and its
    // clock is the clock of the quiet time.
    QuietMainScreen(const ui::InputActivity& input, std::function<const QWidget*()> mainScreen);

    // Samples the screen; true when it has stayed settled, and the user has left the program
    // alone, for quiet.
    bool quietFor(std::chrono::milliseconds quiet);

    // Whether the view (a presented main screen) shows now with nothing over it and nothing waiting.
    static bool settled(const QWidget* mainScreen);

private:
    QPointer<const ui::InputActivity> input_;
    std::function<const QWidget*()> mainScreen_;
    std::optional<std::chrono::steady_clock::time_point> settledSince_;
    std::uint64_t seenWaitChanges_ = 0;
};

}  // namespace app
