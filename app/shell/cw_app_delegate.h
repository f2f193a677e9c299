#pragma once

#include <QDBusConnection>
#include <QDateTime>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/authorization/authorization_tab_view_controller.h"
#include "app/extension/browser_extension_controller.h"
#include "app/preferences/preferences_environment.h"
#include "app/services/browser_workspace.h"
#include "app/services/key_value_observable.h"
#include "app/shell/application_mode_controller.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_events.h"
#include "app/shell/screen_main_window.h"
#include "app/shell/secure_connection_link.h"
#include "app/shell/session_factories.h"
#include "app/shell/user_session_collaborators.h"
#include "app/ui/alert.h"
#include "app/ui/status_item.h"
#include "app/ui/storyboard.h"
#include "common/constants.h"
#include "platform/core/observable.h"

class QAction;

namespace platform {
class UserDefaults;
}

namespace app {

class AccountPreferencesManagement;
class FreedesktopNotifications;
class CWAccessTokenProvider;
class CWPrivacyStateProvider;
class CWUserNotificationsController;
class StatusItemMenus;
class SurveySession;
class CWWebServiceCommunication;
class GeneralPreferencesController;
class GeneralPreferencesControllerDelegate;
class OvrelSupport;
class SoftwareUpdate;
class PreferencesWindowController;
class Settings;
class UserSessionController;
class UserWrapper;
struct UserFeatureModels;

namespace ui {
class Application;
}  // namespace ui
namespace anti_tracking {
class CWBrowserExtensionWindowController;
}  // namespace anti_tracking

// The login agent's launch marker in the application-group settings: the text
// kCWLaunchedFromAgentArgument under kCorvaneLauncherKey, with the time the agent stored it
// under kCorvaneLauncherDateKey. A marker is honoured only while fresh (stored at most
// kLauncherMarkerLifetime ago), so a marker the agent left behind never hides the window of a
// later start by the user; every start removes both keys.
inline constexpr const char* kCorvaneLauncherKey = shared::kCorvaneLauncherKey;
inline constexpr const char* kCWLaunchedFromAgentArgument = shared::kCWLaunchedFromAgentArgument;
inline constexpr const char* kCorvaneLauncherDateKey = shared::kCorvaneLauncherDateKey;
inline constexpr std::chrono::seconds kLauncherMarkerLifetime{120};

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
        // The feature panes of the main screen; a feature without a maker shows that it is not
        // available yet. Defaults: the anti-tracking pane, and the Secure Connection pane when
        // there is a secure connection service.
        FeaturePaneFactories featurePanes;
        // The secure connection under the VPN access object, which the per-user set-up gives the
        // user's VPN credentials; none: no VPN access object and no Secure Connection pane.
        std::shared_ptr<SecureConnectionLink> secureConnectionService;
        // Where the secure connection's notices go; CWUserNotificationsController::shared().
        CWUserNotificationsController* userNotifications = nullptr;
        // The anti-tracking switch the extension link and the privacy status follow; default: one
        // that stays off.
        std::shared_ptr<CWAntiTrackingAccess> antiTracking;
        // Installs the browser extension into a browser (the status item's and the preferences'
        // install commands); default: the browser workspace's installation.
        std::function<void(CWBrowserType browser)> installBrowserExtension;
        QString autostartFolder;         // $XDG_CONFIG_HOME/autostart
        QString agentProgram;            // corvane-agent beside this program
        // Opens the download page an update check offers, the support page and the saved logins'
        // sites; false when no browser could be started. QDesktopServices::openUrl.
        std::function<bool(const QUrl&)> openUrl;
        // Whether the status item can be seen when shown; QSystemTrayIcon::isSystemTrayAvailable.
        std::function<bool()> systemTrayAvailable;
        // The bus of the desktop's notification service; the session bus.
        std::optional<QDBusConnection> notificationsConnection;
        QString crashReportsFolder;      // crashReportsDirectory()
        // The preferences window's surroundings; its settings and event sender are the ones above.
        PreferencesEnvironment preferences;
        std::chrono::milliseconds statisticFlushTimeout{2000};
        // The ports the onboarding's listener and the signed-in user's extension server try, in
        // turn; extensionPortNumbers(), the list the companion extension knows.
        std::vector<std::uint16_t> extensionPorts = extensionPortNumbers();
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
    // The application menu's Quit (Ctrl+Q, also while a sheet has the keyboard): closes the sheets
    // that are open, then asks the background question unless background running is allowed or
    // the question was suppressed, then quits into the background (windows closed, accessory
    // policy) or terminates. Escape on the question takes the quit back.
    void handleApplicationQuit();
    // The background question; true when "Allow" was pressed, false for its default button
    // (Return) "Don’t Allow", which quits, and nullopt when Escape closed it, which takes the quit
    // back. Stores the check box only with an answer.
    std::optional<bool> askPermissionToRunInBackground();
    // The alert that asks it, with the application's shield in the look of window.
    static ui::Alert backgroundQuestion(const QWidget* window = nullptr);
    // "About Quillon" (application menu): the product's name and version in a panel over the main
    // window, without a nested event loop; a second request brings the open one forward.
    void openAbout();
    // The about panel while it is open.
    ui::AlertPanel* aboutPanel() const { return aboutPanel_; }
    // "Check for Updates…" (application and status menus): asks the update feed and says
    // "You're up to date" or offers the newer release's download page.
    void checkForUpdates();
    // The software updater, made on first use (at the latest when launching begins).
    SoftwareUpdate& softwareUpdate();
    // The status menu's Quit: terminates at once.
    void quitCompletely();
    // The status menu's Log Out: the log-out question first (logOutQuestion()); "Save Key…"
    // continues in the preferences' Account tab, which asks again once the key is saved.
    void logOutFromStatusItem();
    // The application and status menus' "Install Browser Extension": the preferences' Extension tab
    // with its install buttons.
    void showInstallBrowserExtension();
    // Opens a web page in the browser; says so in an alert when no browser could be started.
    void openWebPage(const QUrl& url);
    // Writes or removes the autostart entry that starts the login agent at login.
    void setLoginItemEnabled(bool enabled);
    QString autostartEntryPath() const;

    // The preferences window (made on first use, then kept), shown with the signed-in user's
    // account model; showPreferencesPanel() also ends a sheet on it and selects the tab
    // (identifier as PreferencesTabViewController names them).
    void showPreferencesWindow();
    void showPreferencesPanel(const QString& identifier);
    PreferencesWindowController& preferencesWindowController();
    // The application menu's Preferences….
    QAction* preferencesAction() const { return preferencesAction_; }

    CWMainWindowController& mainWindowController();
    CWApplicationModeController& applicationModeController();
    ui::StatusItem* statusItem() const { return statusItem_; }
    // The status item's menu for where the main window stands now.
    QMenu* statusMenu() const;
    StatusItemMenus* statusItemMenus() const { return statusItemMenus_; }
    // One per process; the status of the signed-in user (or of nobody).
    const std::shared_ptr<CWPrivacyStateProvider>& privacyStateProvider() const { return privacyStateProvider_; }
    // The main screen, once the main window's screens were made.
    CWMainViewController* mainViewController() const { return mainViewController_; }
    // The signed-in user's objects as the feature panes have them (empty while nobody is signed
    // in); setting hands them to the main screen's panes, now and when it is made later.
    void setFeaturePaneUser(FeaturePaneUser user);
    const FeaturePaneUser& featurePaneUser() const { return paneUser_; }
    // The feature models of the signed-in user's set-up by their own types (see UserFeatureModels);
    // replaced when a set-up makes the user's Engine.
    const std::shared_ptr<UserFeatureModels>& userFeatureModels() const { return userFeatureModels_; }
    // The application menu's Quit.
    QAction* quitAction() const { return quitAction_; }
    // The application menu's Log Out (logOutFromStatusItem()), shown while a user is signed in.
    QAction* logOutAction() const { return logOutAction_; }
    const std::shared_ptr<UserWrapper>& user();
    const std::shared_ptr<UserSessionController>& session() const { return session_; }
    // The authorization flow of the main window, once made (when first presented, or by the
    // status menu's Log In or a sign-out's log-in screen).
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
    // The main window while it is shown, as the parent of a question or panel; else none.
    QWidget* visibleMainWindow() const;
    void loadUserData();
    void setupStatusItem();
    // The main screen's banners for the signed-in user, with the run's feedback survey; none
    // before the main screen exists.
    std::shared_ptr<session::BannerManager> makeBannerManager();
    void setupApplicationMode();
    void setupMenus();
    void updateLogOutAction();
    void sendEvent(const StatisticEvent& event, const QVariantMap& payload = {});
    void observeApplicationNotifications();
    // Follows an application-wide notice (from sender only, when given); the handler runs on a
    // later turn of the main thread, while this delegate lives.
    QObject* followQueued(const char* name, std::function<void(const QVariantMap& userInfo)> handler, const void* sender = nullptr);
    // The onboarding's end: records it, shows the window and goes on to the authorization flow.
    void onboardingDidFinish();
    void applicationStateChanged(Qt::ApplicationState state);
    void networkReachabilityDidChange();
    void activateApplication(const QVariantMap& userInfo);
    void openPreferences(const QVariantMap& userInfo);
    void setManagementItem(std::shared_ptr<AccountPreferencesManagement> item);
    // The extension's pop-over for a site, under the pointer (made on first use).
    void showBrowserExtensionWindow(const QString& domain);
    void logInFromStatusItem();
    // The main window went away while the program keeps running: without a status item to be
    // seen, the user is told once per run that the program opens again from the applications menu.
    void mainWindowWentAway();

    Environment env_;
    Settings& settings_;
    // The run's feedback survey, made with the first banner manager; declared before the main
    // window so that it goes after the main screen that holds its sheet.
    std::shared_ptr<SurveySession> survey_;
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
    StatusItemMenus* statusItemMenus_ = nullptr;  // child
    std::shared_ptr<CWPrivacyStateProvider> privacyStateProvider_;
    QPointer<CWMainViewController> mainViewController_;  // owned by the screen switcher
    QAction* quitAction_ = nullptr;  // child
    QAction* logOutAction_ = nullptr;  // child
    SoftwareUpdate* softwareUpdate_ = nullptr;  // child
    FreedesktopNotifications* notifications_ = nullptr;  // child, made on first use
    std::unique_ptr<ui::AlertPanel> runningInBackgroundAlert_;
    bool toldRunningInBackground_ = false;
    QAction* preferencesAction_ = nullptr;  // child
    std::unique_ptr<PreferencesWindowController> preferencesWindowController_;
    // The signed-in user's account model; none while nobody is signed in.
    std::shared_ptr<AccountPreferencesManagement> managementItem_;
    // Applies the three general settings as they change; its delegate calls back into this.
    std::shared_ptr<GeneralPreferencesControllerDelegate> generalPreferencesDelegate_;
    std::unique_ptr<GeneralPreferencesController> generalPreferencesController_;
    QPointer<anti_tracking::CWBrowserExtensionWindowController> browserExtensionWindow_;  // child
    QPointer<ui::AlertPanel> aboutPanel_;  // deletes itself when closed
    // The privacy status as the extension's pop-over watches it (key path "status"); held here,
    // the pop-over holds it weakly.
    std::shared_ptr<KeyValueObservable> privacyStatusValues_;
    FeaturePaneUser paneUser_;
    std::shared_ptr<UserFeatureModels> userFeatureModels_;
    platform::Observable<bool> needsDefaultApplicationMode_{false};
    platform::Observable<bool> networkReachable_{false};
    bool active_ = false;  // the application was last reported active (focus)
    bool launched_ = false;
    bool followsPrivacyStatus_ = false;
    bool loadUserDataAfterFirstWindow_ = false;
    bool onboardingRuns_ = false;
    QPointer<QObject> onboardingObservation_;  // child, until the onboarding ends
};

}  // namespace app
