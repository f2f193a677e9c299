#pragma once

#include <QDateTime>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "app/authorization/authorization_tab_view_controller.h"
#include "app/extension/browser_extension_controller.h"
#include "app/shell/application_mode_controller.h"
#include "app/shell/screen_events.h"
#include "app/shell/screen_main_window.h"
#include "app/shell/user_session_collaborators.h"
#include "app/ui/alert.h"
#include "app/ui/status_item.h"
#include "app/ui/storyboard.h"
#include "platform/core/observable.h"
#include "platform/notifications/notification_center.h"

class QAction;

namespace platform {
class UserDefaults;
}

namespace app {

class CWAccessTokenProvider;
class CWWebServiceCommunication;
class OvrelSupport;
class Settings;
class UserSessionController;
class UserWrapper;

namespace ui {
class Application;
}  // namespace ui

// The login agent's launch marker in the application-group settings: the text
// kCWLaunchedFromAgentArgument under kCorvaneLauncherKey, with the time the agent stored it
// under kCorvaneLauncherDateKey. A marker is honoured only while fresh (stored at most
// kLauncherMarkerLifetime ago), so a marker the agent left behind never hides the window of a
// later start by the user; every start removes both keys.
inline constexpr const char* kCorvaneLauncherKey = "CorvaneLauncherKey";
inline constexpr const char* kCWLaunchedFromAgentArgument = "--launched-from-agent";
inline constexpr const char* kCorvaneLauncherDateKey = "CorvaneLauncherDate";
inline constexpr std::chrono::seconds kLauncherMarkerLifetime{120};

// The signed-in user's extension server as the per-user set-up starts and stops it.
class BrowserExtensionServer final : public session::BrowserExtensionController {
public:
    explicit BrowserExtensionServer(std::shared_ptr<CWBrowserExtensionController> controller)
        : controller_(std::move(controller)) {}
    void startServer() override { controller_->startServer(); }
    void stopServer() override { controller_->stopServer(); }
    const std::shared_ptr<CWBrowserExtensionController>& controller() const { return controller_; }

private:
    const std::shared_ptr<CWBrowserExtensionController> controller_;
};

// The one object that owns the process: single instance, the launch sequence, whether the main
// window shows (not after a fresh agent launch), the status item, the two quit commands with the
// background question, and the stops at termination. It owns the user bridge and the per-user
// set-up (UserSessionController), handing the set-up the screen switcher and the main window;
// parts whose features are not built yet are left out. Main thread only.
class CWAppDelegate : public QObject, public CWApplicationModeObservableObject, public CWMainWindowControllerDelegate {
    Q_OBJECT

public:
    // What the delegate takes from its surroundings; tests replace the stores, the event sender,
    // the clock and the user bridge.
    struct Environment {
        ui::Application* application = nullptr;          // required
        Settings* settings = nullptr;                    // Settings::standard()
        platform::UserDefaults* groupDefaults = nullptr;  // the application-group suite
        EventSender events;                              // statisticSender()
        OvrelSupport* statistic = nullptr;               // Statistic::shared()
        std::function<std::shared_ptr<UserWrapper>()> makeUser;  // UserWrapper::create()
        // Makers of the per-user objects; the coordinator maker defaults to the Engine's, with
        // view models that do nothing until their screens exist (the saved-logins one holds the
        // extension's bridge to the Engine's saved logins), and the extension server maker to
        // a BrowserExtensionServer.
        session::Factories sessionFactories;
        // What the authorization flow takes from the application; AuthorizationEnvironment::standard()
        // with the settings and event sender above.
        std::function<AuthorizationEnvironment()> authorizationEnvironment;
        std::function<QDateTime()> now;  // the system clock
        // Whether the network is reachable now, and the sender of the reachability notification
        // that is followed; default (both unset): the shared CWNetworkReachability.
        std::function<bool()> isReachable;
        const void* reachabilitySender = nullptr;
        QString autostartFolder;         // $XDG_CONFIG_HOME/autostart
        QString agentProgram;            // corvane-agent beside this program
        std::chrono::milliseconds statisticFlushTimeout{2000};
    };

    explicit CWAppDelegate(Environment environment, QObject* parent = nullptr);
    ~CWAppDelegate() override;

    // The single-instance rule: false when another instance runs (it was asked to bring its
    // windows forward); the caller then ends this process without the launch sequence.
    bool applicationWillFinishLaunching();
    // The launch sequence. The user's stored sign-in is restored from the event loop after the
    // first window was shown, so no keychain or network work delays it.
    void applicationDidFinishLaunching();
    // Stops the VPN session and the extension server of the signed-in user, sends "quit", saves
    // the usage events (waiting at most statisticFlushTimeout) and stops statistics.
    void applicationWillTerminate();

    void showMainWindow();
    // The application menu's Quit: beeps while a sheet is attached to the main window; otherwise
    // asks the background question unless background running is allowed or the question was
    // suppressed, then quits into the background (windows closed, accessory policy) or terminates.
    void handleApplicationQuit();
    // The background question; true when "Allow" was pressed. Stores the check box.
    bool askPermissionToRunInBackground();
    // The alert that asks it, with the application's shield in the look of window.
    static ui::Alert backgroundQuestion(const QWidget* window = nullptr);
    // The status menu's Quit: terminates at once.
    void quitCompletely();
    // Writes or removes the autostart entry that starts the login agent at login.
    void setLoginItemEnabled(bool enabled);
    QString autostartEntryPath() const;

    CWMainWindowController& mainWindowController();
    CWApplicationModeController& applicationModeController();
    ui::StatusItem* statusItem() const { return statusItem_; }
    QMenu* statusMenu() const { return statusMenu_.get(); }
    // The application menu's Quit.
    QAction* quitAction() const { return quitAction_; }
    const std::shared_ptr<UserWrapper>& user();
    const std::shared_ptr<UserSessionController>& session() const { return session_; }
    // The authorization flow of the main window, once the window's screens were made.
    AuthorizationTabViewController* authorizationTabViewController() const { return authorization_; }
    // The REST client; the per-user set-up gives it the user bridge's tokens.
    const std::shared_ptr<CWWebServiceCommunication>& webServiceCommunication() const { return webService_; }

    // Whether the onboarding that the launch presented still runs: until its end, or until a
    // sign-in recorded the onboarding as finished.
    bool onboardingRuns() const;

    // Whether the network works, as the shared reachability last said; followed from launch on.
    platform::Observable<bool>& networkReachable() { return networkReachable_; }

    // CWApplicationModeObservableObject.
    platform::Observable<bool>& needsDefaultApplicationMode() override { return needsDefaultApplicationMode_; }
    // CWMainWindowControllerDelegate.
    void windowWillAppear(QWidget* window) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void loadUserData();
    void setupStatusItem();
    void setupApplicationMode();
    void setupMenus();
    void sendEvent(const StatisticEvent& event, const QVariantMap& payload = {});
    void observeApplicationNotifications();
    // The onboarding's end: records it, shows the window and goes on to the authorization flow.
    void onboardingDidFinish();
    void applicationStateChanged(Qt::ApplicationState state);
    void networkReachabilityDidChange();
    void activateApplication(const QVariantMap& userInfo);
    void openPreferences(const QVariantMap& userInfo);
    void showPreferencesPanel(const QString& identifier);
    void showPreferencesWindow();

    Environment env_;
    Settings& settings_;
    // The main window's screens this delegate provides, registered while it lives.
    std::unique_ptr<CWMainWindowController> mainWindowController_;
    std::unique_ptr<CWApplicationModeController> applicationModeController_;
    std::shared_ptr<UserWrapper> user_;
    std::shared_ptr<UserSessionController> session_;
    QPointer<AuthorizationTabViewController> authorization_;  // owned by the screen switcher
    std::shared_ptr<CWWebServiceCommunication> webService_;
    // Held here: the REST client holds it weakly.
    std::shared_ptr<CWAccessTokenProvider> accessTokenProvider_;
    QPointer<ui::StatusItem> statusItem_;  // child
    std::unique_ptr<QMenu> statusMenu_;
    QAction* quitAction_ = nullptr;  // child
    platform::Observable<bool> needsDefaultApplicationMode_{false};
    platform::Observable<bool> networkReachable_{false};
    // The default-centre observations made at launch; removed with the delegate.
    std::vector<platform::NotificationObservation> observations_;
    bool active_ = false;  // the application was last reported active (focus)
    bool launched_ = false;
    bool loadUserDataAfterFirstWindow_ = false;
    bool onboardingRuns_ = false;
    platform::NotificationObservation onboardingObservation_;
};

}  // namespace app
