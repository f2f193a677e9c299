// Quitting: the application menu's Quit with its background question, the status menu's Quit and
// what runs as the application terminates.
#include "app/shell/cw_app_delegate.h"

#include "app/preferences/preferences_tab_view_controller.h"
#include "app/services/settings.h"
#include "app/services/statistics/statistic.h"
#include "app/shell/application_alerts.h"
#include "app/shell/user_session_controller.h"
#include "app/ui/alert.h"
#include "app/ui/application.h"
#include "platform/dispatch/thread_check.h"

namespace app {

void CWAppDelegate::handleApplicationQuit() {
    QUILLON_ASSERT_MAIN_THREAD();
    // A sheet does not stand in the way: it would only be left behind over a closed window.
    ui::ViewController::dismissAllSheets();
    if (!settings_.runningInBackgroundAllowed() && !settings_.runningInBackgroundAlertSuppressed()) {
        const std::optional<bool> allowed = askPermissionToRunInBackground();
        if (!allowed) return;  // the quit taken back
        settings_.setRunningInBackgroundAllowed(*allowed);
    }
    const bool allowed = settings_.runningInBackgroundAllowed();
    sendEvent(Statistic::appMenuQuitSelected(), {{EventKeys::runInBackgroundStatus, allowed}});
    if (allowed) {
        if (mainWindowController().isWindowVisible()) mainWindowController().close();
        if (preferencesWindowController_ && preferencesWindowController_->isWindowVisible()) preferencesWindowController_->close();
        needsDefaultApplicationMode_.set(false);
    } else {
        env_.application->terminate();
    }
}

std::optional<bool> CWAppDelegate::askPermissionToRunInBackground() {
    QUILLON_ASSERT_MAIN_THREAD();
    sendEvent(Statistic::backgroundConsentShown());
    QWidget* window = visibleMainWindow();
    ui::Alert alert = backgroundQuestion(window);
    const int response = alert.runModal(window);
    // Closed without an answer (Escape): nothing is stored, not even the box.
    if (response == ui::Alert::cancelled) return std::nullopt;
    const bool suppressed = alert.suppressionButtonChecked();
    settings_.setRunningInBackgroundAlertSuppressed(suppressed);
    const bool allowed = response == ui::Alert::secondButtonReturn;
    sendEvent(allowed ? Statistic::backgroundConsentAllowClick() : Statistic::backgroundConsentDontAllowClick(),
              {{EventKeys::dontShowAgain, suppressed}});
    return allowed;
}

ui::Alert CWAppDelegate::backgroundQuestion(const QWidget* window) { return backgroundQuestionAlert(window); }

void CWAppDelegate::quitCompletely() {
    QUILLON_ASSERT_MAIN_THREAD();
    sendEvent(Statistic::statusItemQuitSelected());
    env_.application->terminate();
}

void CWAppDelegate::applicationWillTerminate() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (session_) {
        if (const auto& container = session_->accessObjectsContainer()) {
            if (auto vpn = container->vpnAccessObject()) vpn->stopUserSession();
        }
        if (const auto& extension = session_->browserExtensionController()) extension->stopServer();
    }
    // A tunnel that outlived its user's session (or came up before the sign-in) ends with the program.
    if (const auto& link = env_.secureConnectionService; link && link->status().get() != CWVPNStatusDisconnected) {
        link->stopConnection();
    }
    if (!launched_) return;  // a second instance: nothing was started
    sendEvent(Statistic::quit());
    env_.statistic->flush(env_.statisticFlushTimeout);
    env_.statistic->stopNotifying();
}

}  // namespace app
