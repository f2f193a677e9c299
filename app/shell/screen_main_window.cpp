#include "app/shell/screen_main_window.h"

#include <cmath>

#include "app/services/statistics/statistic.h"
#include "app/shell/screen_main.h"
#include "platform/dispatch/thread_check.h"

namespace app {

QSize mainWindowMinimumPaneSize() {
    return {kMainWindowMinimumSize.width() - kMainSidebarWidth - kMainSidebarSeparatorWidth, kMainWindowMinimumSize.height()};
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
    window->resize(980, 640);
    return window;
}

CWMainTabViewController* CWMainWindowController::mainTabViewController() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (auto* tabs = qobject_cast<CWMainTabViewController*>(contentViewController())) return tabs;
    auto* tabs = new CWMainTabViewController;  // owned by this window controller from here on
    setContentViewController(tabs);
    return tabs;
}

void CWMainWindowController::showWindow(QObject* sender) {
    QUILLON_ASSERT_MAIN_THREAD();
    mainTabViewController();
    if (delegate_) delegate_->windowWillAppear(window());
    ui::WindowController::showWindow(sender);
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
    return proposed.translated(int(std::lround(tabs->navigationViewWidth() / 2.0)), 0);
}

void CWMainWindowController::windowWillBeginSheet() { sheetPresent_.set(true); }

void CWMainWindowController::windowDidEndSheet() {
    if (!hasAttachedSheet()) sheetPresent_.set(false);
}

}  // namespace app
