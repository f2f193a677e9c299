#pragma once

#include <QObject>

class QWidget;

#include <chrono>
#include <functional>
#include <optional>

namespace app::ui {

// When the user last acted: an event filter on the application notes every key press and release,
// every input-method commit and every mouse button press or wheel turn, whichever widget gets it,
// and the closing of a sheet, dialog, alert or pop-up window (what it showed had the user's eyes).
// Something that would take the keyboard by itself (the feedback survey) waits until the user has
// left the program alone for a while. Main thread only.
class InputActivity final : public QObject {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Watches the application from construction on; clock is the steady clock when empty.
    explicit InputActivity(Clock clock = {}, QObject* parent = nullptr);
    ~InputActivity() override;

    // The application's watcher, made and installed at the first call.
    static InputActivity& shared();

    // True when no key, click or wheel turn went in during the last quiet (also when none ever did).
    bool quietFor(std::chrono::milliseconds quiet) const;
    // The time on the watcher's clock.
    std::chrono::steady_clock::time_point now() const { return clock_(); }
    // True when the widget that has (or, in an inactive window, last had) the keyboard in window
    // is a shown text field that can be typed into: the user's work in progress, typed or not.
    static bool textFieldHasKeyboard(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Clock clock_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace app::ui
