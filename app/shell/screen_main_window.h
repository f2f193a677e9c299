#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>

#include "app/shell/screen_events.h"
#include "app/shell/screen_switching.h"
#include "app/ui/window_controller.h"
#include "platform/core/observable.h"

namespace app {

class CWMainWindowController;

// The smallest main window, its minimum size: the size at which every feature pane still shows
// its texts whole (or cut with an ellipsis), every button and no sideways scrolling; small enough
// for an 800x600 screen. The panes make room by wrapping their bars onto a second line.
inline constexpr QSize kMainWindowMinimumSize(800, 560);
// The size the main window opens at when the screen has room for it.
inline constexpr QSize kMainWindowDefaultSize(980, 640);
// The size the main window opens at in the room a screen leaves for windows (room: the screen's
// available area less the window's frame): remembered (its size from an earlier showing) when it
// fits, else the default size cut down to the room, never below the minimum (a remembered size
// fits when no side is longer than the room's, or than the minimum's where the room is smaller).
QSize mainWindowOpeningSize(const QSize& remembered, const QSize& room);
// What a feature pane gets of it: the window less the main screen's sidebar and the window's menu
// bar (installApplicationMenu). Needs the application object.
QSize mainWindowMinimumPaneSize();

// Told by the main window controller right before its window is shown.
class CWMainWindowControllerDelegate {
public:
    virtual ~CWMainWindowControllerDelegate() = default;
    virtual void windowWillAppear(QWidget* window) = 0;
};

// Owns the main window, whose content is the screen switcher. While a sheet is attached the
// content is frosted under an overlay (blurView(), made at the first sheet and reused) and
// sheetPresent() is true; over the main screen a sheet is moved right by half the sidebar's width,
// so it centres over the feature pane (as far as the window's right edge allows). The window's close, minimise and full-screen buttons send
// "close_button_click", "minimize_button_click" and "maximize_button_click". Main thread only.
class CWMainWindowController : public ui::WindowController {
    Q_OBJECT

public:
    explicit CWMainWindowController(EventSender events, QObject* parent = nullptr);
    ~CWMainWindowController() override;

    CWMainTabViewController* mainTabViewController();
    CWMainTabsPresentation& mainTabsPresenter() { return *mainTabViewController(); }

    // Held weakly: the delegate outlives the controller or clears itself.
    void setDelegate(CWMainWindowControllerDelegate* delegate) { delegate_ = delegate; }
    CWMainWindowControllerDelegate* delegate() const { return delegate_; }

    // Tells the delegate windowWillAppear() first, then shows the window; a hidden window first
    // takes the size mainWindowOpeningSize() gives for its screen's available area.
    void showWindow(QObject* sender = nullptr) override;
    // The available area of the window's screen (QScreen::availableGeometry() by default).
    void setAvailableGeometry(std::function<QRect()> availableGeometry) { availableGeometry_ = std::move(availableGeometry); }

    // True while a sheet is attached; reports changes.
    platform::Observable<bool>& sheetPresent() { return sheetPresent_; }
    QWidget* blurView() const { return sheetOverlay(); }

protected:
    QWidget* makeWindow() override;
    void windowWillClose() override;
    void windowWillMiniaturize() override;
    void windowWillEnterFullScreen() override;
    QRect willPositionSheet(QRect proposed) override;
    void windowWillBeginSheet() override;
    void windowDidEndSheet() override;

private:
    void fitToScreen();

    EventSender events_;
    std::function<QRect()> availableGeometry_;
    CWMainWindowControllerDelegate* delegate_ = nullptr;
    platform::Observable<bool> sheetPresent_{false};
};

}  // namespace app
