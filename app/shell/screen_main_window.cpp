/*
 * Sizes the main window, fills it with the screen switcher and reports its sheets and window
 * buttons. showWindow() drives the opening: content first, then the delegate, then fitToScreen()
 * for a hidden window, which leaves the choice of size to mainWindowOpeningSize(). The sheet hooks
 * keep sheetPresent_ in step with the attached sheets and shift a sheet according to the current
 * tab.
 */
#include "app/shell/screen_main_window.h"

#include <QMenuBar>
#include <QScreen>

#include <cmath>

#include "app/services/product_info.h"
#include "app/services/statistics/statistic.h"
#include "app/shell/screen_main.h"
#include "platform/dispatch/thread_check.h"

namespace app {

QSize mainWindowMinimumPaneSize() {
    // The menu bar is as high as its one menu's title needs.
    QMenuBar menuBar;
    menuBar.addMenu(QLatin1Char('&') + CWProductInfo::productName());
    // With a 256 sidebar and a 1 pixel separator, the 800 wide minimum leaves a pane 543.
    return {kMainWindowMinimumSize.width() - kMainSidebarWidth - kMainSidebarSeparatorWidth,
            kMainWindowMinimumSize.height() - menuBar.sizeHint().height()};
}

QSize mainWindowOpeningSize(const QSize& remembered, const QSize& room) {
    // A room smaller than the minimum still holds a window of the minimum size, as well as any can.
    const QSize largest = room.expandedTo(kMainWindowMinimumSize);
    // A remembered size too big on either side is dropped whole, not trimmed: in a room of
    // 1200x700, 1100x720 gives 980x640. In a room of 900x500 the limit becomes 900x560, and so
    // does the default.
    if (remembered.width() <= largest.width() && remembered.height() <= largest.height()) return remembered;
    return kMainWindowDefaultSize.boundedTo(largest);
}

CWMainWindowController::CWMainWindowController(EventSender events, QObject* parent)
    : ui::WindowController(parent), events_(std::move(events)) {
    setSheetEffect(ui::SheetEffect::blur);
}

CWMainWindowController::~CWMainWindowController() = default;

QWidget* CWMainWindowController::makeWindow() {
    auto* window = new QWidget;  // owned by the window controller
    window->setObjectName(QStringLiteral("MainWindow"));
    window->setWindowTitle(QStringLiteral("Quillon"));
    window->setMinimumSize(kMainWindowMinimumSize);
    window->resize(kMainWindowDefaultSize);
    return window;
}

CWMainTabViewController* CWMainWindowController::mainTabViewController() {
    QUILLON_ASSERT_MAIN_THREAD();
    // The cast is null for missing content as well as for content of another type; either way a
    // new switcher becomes the content.
    if (auto* tabs = qobject_cast<CWMainTabViewController*>(contentViewController())) return tabs;
    auto* tabs = new CWMainTabViewController;  // owned by this window controller from here on
    setContentViewController(tabs);
    return tabs;
}

void CWMainWindowController::showWindow(QObject* sender) {
    QUILLON_ASSERT_MAIN_THREAD();
    mainTabViewController();
    if (delegate_) delegate_->windowWillAppear(window());
    // Runs after the delegate, so a size set there is what gets checked; a window already visible
    // keeps its size.
    if (!isWindowVisible()) fitToScreen();
    ui::WindowController::showWindow(sender);
}

void CWMainWindowController::fitToScreen() {
    QWidget* shown = window();
    QRect available;
    if (availableGeometry_) {
        available = availableGeometry_();
    } else if (QScreen* screen = shown->screen()) {
        available = screen->availableGeometry();
    }
    if (available.isEmpty()) return;
    // The frame, once the window manager has framed the window, takes room too.
    const QSize frame = shown->frameGeometry().size() - shown->size();
    shown->resize(mainWindowOpeningSize(shown->size(), available.size() - frame));
}

void CWMainWindowController::windowWillClose() {
    if (events_) events_(Statistic::windowCloseClicked(), {});
}

void CWMainWindowController::windowWillMiniaturize() {
    if (events_) events_(Statistic::windowMinimizeClicked(), {});
}

void CWMainWindowController::windowWillEnterFullScreen() {
    if (events_) events_(Statistic::windowMaximizeClicked(), {});
}

QRect CWMainWindowController::willPositionSheet(QRect proposed) {
    CWMainTabViewController* tabs = mainTabViewController();
    if (tabs->currentTab() != CWMainTabMain) return proposed;
    // A navigation width of 256 moves the sheet 128 to the right.
    return proposed.translated(int(std::lround(tabs->navigationViewWidth() / 2.0)), 0);
}

void CWMainWindowController::windowWillBeginSheet() { sheetPresent_.set(true); }

void CWMainWindowController::windowDidEndSheet() {
    // While another sheet is still attached the value stays true.
    if (!hasAttachedSheet()) sheetPresent_.set(false);
}

}  // namespace app
