#include "app/shell/cw_app_delegate.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <utility>

#include "app/anti_tracking/browser_extension_popover.h"
#include "app/authorization/authorization_environment.h"
#include "app/authorization/authorization_tab_view_controller.h"
#include "app/extension/extension_origin_permissions.h"
#include "app/extension/per_user_settings_adapter.h"
#include "app/notifications/nudges.h"
#include "app/onboarding/onboarding_pager.h"
#include "app/preferences/account_preferences_management.h"
#include "app/preferences/log_out_question.h"
#include "app/preferences/preferences_tab_view_controller.h"
#include "app/services/app_deployment.h"
#include "app/services/app_notifications.h"
#include "app/services/browser_workspace.h"
#include "app/services/freedesktop_notifications.h"
#include "app/services/network_reachability.h"
#include "app/services/privacy_user_defaults.h"
#include "app/services/product_info.h"
#include "app/services/rest/access_token_provider.h"
#include "app/services/rest/privacy_endpoint_communication.h"
#include "app/services/rest/stripe_endpoint_communication.h"
#include "app/services/rest/web_service_communication.h"
#include "app/services/settings.h"
#include "app/services/statistics/crash_reports.h"
#include "app/services/statistics/server_environment.h"
#include "app/services/statistics/statistic.h"
#include "app/services/user_notifications_controller.h"
#include "app/services/user_wrapper.h"
#include "app/anti_tracking/anti_tracking_manager.h"
#include "app/shell/anti_tracking_session.h"
#include "app/shell/application_alerts.h"
#include "app/shell/application_notices.h"
#include "app/shell/autostart_entry.h"
#include "app/shell/feature_panes.h"
#include "app/shell/general_preferences_applier.h"
#include "app/shell/onboarding_slot.h"
#include "app/shell/privacy_state_provider.h"
#include "app/shell/session_main_window.h"
#include "app/shell/software_update.h"
#include "app/shell/status_item_menus.h"
#include "app/shell/user_session_controller.h"
#include "app/shell/vpn_session_observer.h"
#include "app/ui/alert.h"
#include "app/ui/application.h"
#include "app/ui/browser_alert.h"
#include "app/ui/status_item.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/thread_check.h"
#include "platform/dispatch/wall_clock_timers.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

OnboardingSlot* onboardingSlot(const CWMainTabViewController& tabs) {
    return qobject_cast<OnboardingSlot*>(tabs.childWithIdentifier(QString::fromLatin1(MainWindowStoryboard::onboarding)));
}

}  // namespace

CWAppDelegate::CWAppDelegate(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), settings_(env_.settings ? *env_.settings : Settings::standard()) {
    Q_ASSERT(env_.application);
    if (!env_.events) env_.events = statisticSender();
    if (!env_.statistic) env_.statistic = &Statistic::shared();
    if (!env_.now) env_.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (!env_.makeUser) env_.makeUser = [] { return UserWrapper::create(); };
    if (!env_.authorizationEnvironment) {
        env_.authorizationEnvironment = [settings = &settings_, events = env_.events] {
            AuthorizationEnvironment environment = AuthorizationEnvironment::standard();
            environment.settings = settings;
            environment.sendEvent = [events](const StatisticEvent& event) { events(event, {}); };
            return environment;
        };
    }
    env_.preferences.settings = &settings_;
    env_.preferences.sendEvent = [events = env_.events](const StatisticEvent& event) { events(event, {}); };
    // One store of the answers about extension origins for the extension server and the Extension
    // tab, so the tab follows the answers as they are given.
    auto originPermissions = std::make_shared<ExtensionOriginPermissions>(
        std::make_shared<PrivacyUserDefaultsSettings>(CWPrivacyUserDefaults::privacyUserDefaults()));
    if (!env_.preferences.extensionOrigins.read) {
        env_.preferences.extensionOrigins.read = [originPermissions] { return originPermissions->answers(); };
        env_.preferences.extensionOrigins.remove = [originPermissions](const QString& origin) { originPermissions->remove(origin); };
        env_.preferences.extensionOrigins.observe = [originPermissions](std::function<void()> changed) {
            return originPermissions->observe(std::move(changed));
        };
    }
    if (!env_.antiTracking) env_.antiTracking = std::make_shared<AntiTrackingSwitchOff>();
    webService_ = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(),
                                                    std::make_shared<CWStripeEndpointCommunication>());
    privacyStateProvider_ = std::make_shared<CWPrivacyStateProvider>(env_.events);
    privacyStatusValues_ = std::make_shared<PrivacyStatusValues>(privacyStateProvider_);
    const QPointer<CWAppDelegate> self(this);
    FeaturePaneEnvironment panes;
    panes.events = env_.events;
    panes.settings = &settings_;
    panes.secureConnection = env_.secureConnectionService;
    panes.mainScreen = [self] { return self ? self->mainViewController() : nullptr; };
    completeFeaturePanes(env_.featurePanes, panes);
    if (!env_.preferences.installExtension) {
        if (env_.installBrowserExtension) {
            env_.preferences.installExtension = env_.installBrowserExtension;
        } else {
            // From the preferences' Extension tab: what it has to say goes over the preferences
            // window, never over the main window (which would come in front of it).
            env_.preferences.installExtension = [self](CWBrowserType browser) {
                installBrowserExtensionFromStore(browser, self && self->preferencesWindowController_
                                                              ? self->preferencesWindowController_->window()
                                                              : nullptr);
            };
        }
    }
    if (!env_.installBrowserExtension) env_.installBrowserExtension = [](CWBrowserType browser) { installBrowserExtensionFromStore(browser); };
    SessionFactoryEnvironment parts;
    parts.settings = &settings_;
    parts.webService = webService_;
    parts.secureConnection = env_.secureConnectionService;
    parts.antiTracking = env_.antiTracking;
    parts.originPermissions = originPermissions;
    parts.extensionPorts = env_.extensionPorts;
    parts.components = [this] { return std::make_shared<MainScreenComponents>(this, env_.application); };
    parts.userFeatureModelsMade = [self](std::shared_ptr<UserFeatureModels> made) {
        if (self) self->userFeatureModels_ = std::move(made);
    };
    parts.userFeatureModels = [self] { return self ? self->userFeatureModels_ : nullptr; };
    completeSessionFactories(env_.sessionFactories, std::move(parts));
    if (!env_.sessionFactories.bannerManager) env_.sessionFactories.bannerManager = [this] { return makeBannerManager(); };
    connect(env_.application, &ui::Application::activationRequested, this, [this] {
        showMainWindow();
        env_.application->activateIgnoringOtherApps();
    });
    connect(env_.application, &ui::Application::willTerminate, this, &CWAppDelegate::applicationWillTerminate);
}

CWAppDelegate::~CWAppDelegate() {
    if (applicationModeController_) applicationModeController_->removeObservableObject(this);
    if (mainWindowController_) {
        mainWindowController_->setDelegate(nullptr);
        // The window is destroyed after this object's members: its last hide is not a going away.
        mainWindowController_->window()->removeEventFilter(this);
    }
}

bool CWAppDelegate::applicationWillFinishLaunching() {
    QUILLON_ASSERT_MAIN_THREAD();
    // The software updater exists whether or not this instance goes on to launch.
    softwareUpdate();
    return env_.application->claimSingleInstance();
}

CWApplicationModeController& CWAppDelegate::applicationModeController() {
    if (!applicationModeController_) applicationModeController_ = std::make_unique<CWApplicationModeController>(*env_.application);
    return *applicationModeController_;
}

const std::shared_ptr<UserWrapper>& CWAppDelegate::user() {
    if (!user_) {
        user_ = env_.makeUser();
        UserSessionController::Collaborators collaborators;
        collaborators.screens = std::make_shared<SessionScreens>(mainWindowController().mainTabViewController(), this);
        collaborators.mainWindow = std::make_shared<SessionMainWindow>(this);
        collaborators.setManagementItem = [self = QPointer<CWAppDelegate>(this)](std::shared_ptr<AccountPreferencesManagement> item) {
            if (self) self->setManagementItem(std::move(item));
        };
        collaborators.dismissAllSheets = [] {
            ui::ViewController::dismissAllSheets();
            ui::Alert::closeSessionAlerts();
        };
        collaborators.privacyStateProvider = privacyStateProvider_;
        collaborators.secureConnectionService = env_.secureConnectionService;
        collaborators.sendEvent = [this](const StatisticEvent& event) { sendEvent(event); };
        collaborators.settings = &settings_;
        collaborators.networkReachable = &networkReachable_;
        collaborators.factories = env_.sessionFactories;
        // The extension asks from a connection's worker; the window opens on the main thread.
        collaborators.showBrowserExtensionWindow =
            platform::callbackOn(this, [this](const QString& domain) { showBrowserExtensionWindow(domain); });
        collaborators.attachAccessTokenProvider = [this, weakUser = std::weak_ptr<UserWrapper>(user_)] {
            accessTokenProvider_ = std::make_shared<CWAccessTokenProvider>(
                CWAccessTokenProvider::WithFailures{}, [weakUser](CWAccessTokenProvider::DetailedTokenCompletion completion) {
                    if (auto user = weakUser.lock()) {
                        user->requestTokenOrFailure(std::move(completion));
                    } else {
                        completion(std::nullopt, std::nullopt, std::nullopt);
                    }
                });
            webService_->setAccessTokenProvider(accessTokenProvider_);
        };
        session_ = UserSessionController::create(std::move(collaborators));
        user_->setDelegate(session_);
        if (authorization_) authorization_->setupUser(user_);
    }
    return user_;
}

void CWAppDelegate::updateLogOutAction() {
    if (!logOutAction_) return;
    logOutAction_->setVisible(managementItem_ != nullptr);
    logOutAction_->setEnabled(!(mainWindowController_ && mainWindowController_->hasAttachedSheet()));
}

void CWAppDelegate::applicationDidFinishLaunching() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (launched_) return;
    launched_ = true;
    // 1. Only when statistics are allowed at launch; nothing starts it later in the process.
    startCrashReporting(settings_.statisticEnabled(),
                        env_.crashReportsFolder.isEmpty() ? crashReportsDirectory() : env_.crashReportsFolder,
                        ServerEnvironment::statisticsURL());
    // 2.
    if (!settings_.firstLaunchDate()) settings_.setFirstLaunchDate(env_.now());
    // 4. Every launch registers or unregisters the agent again.
    setLoginItemEnabled(settings_.launchAtStartupEnabled());
    // 7. Restoring the sign-in reads the keychain on a worker (where a locked keyring's unlock
    // prompt may wait for the user) and may wait for the network: it starts once the first window
    // has been drawn (at once when none is shown), with the loading screen up meanwhile.
    loadUserDataAfterFirstWindow_ = true;
    // 8.
    setupStatusItem();
    // 9. The general settings reach this delegate from now on.
    generalPreferencesDelegate_ = std::make_shared<GeneralPreferencesApplier>(this, env_.statistic);
    generalPreferencesController_ = std::make_unique<GeneralPreferencesController>(settings_, generalPreferencesDelegate_);
    // 10. The user notifications that the secure connection came back by itself or was lost.
    if (env_.secureConnectionService) new VpnSessionObserver(*env_.secureConnectionService, env_.userNotifications, this);  // child
    // 12.
    env_.statistic->startNotifying();
    sendEvent(Statistic::launch());
    NotificationsManger::shared().scheduleNotifications();
    // The status item and the main screen read the privacy status from here on, once statistics
    // run, so its first change is recorded.
    followsPrivacyStatus_ = true;
    statusItemMenus_->setPrivacyStateProvider(privacyStateProvider_);
    if (mainViewController_) mainViewController_->setPrivacyStateProvider(privacyStateProvider_);
    // 14.
    setupApplicationMode();
    // 15. An installation that never finished the onboarding starts with it (its pager made now);
    // otherwise the restore of the sign-in presents the first screen.
    if (!settings_.onboardingFinishDate()) {
        onboardingRuns_ = true;
        CWMainTabViewController* tabs = mainWindowController().mainTabViewController();
        if (auto* slot = tabs->loadScreenAs<OnboardingSlot>(MainWindowStoryboard::onboarding)) slot->pager();
        tabs->presentOnboardingScreen(false);
        onboardingObservation_ = followQueued(kCWOnboardingDidFinish, [this](const QVariantMap&) { onboardingDidFinish(); });
    }
    // 16 to 18.
    observeApplicationNotifications();
    // 20.
    applicationModeController().addObservableObject(this);

    // Becoming active and inactive: the "focus" and "unfocus" usage events.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &CWAppDelegate::applicationStateChanged);
    applicationStateChanged(QGuiApplication::applicationState());

    // The filter starts the restore after the first paint and sees the window go away.
    mainWindowController().window()->installEventFilter(this);
    if (!mainWindowController_->isWindowVisible()) QTimer::singleShot(0, this, [this] { loadUserData(); });
}

void CWAppDelegate::onboardingDidFinish() {
    QUILLON_ASSERT_MAIN_THREAD();
    // The pager announces its end again each time the user goes forward from its last step.
    if (!onboardingRuns_) return;
    onboardingRuns_ = false;
    delete onboardingObservation_;
    settings_.setOnboardingFinishDate(env_.now());
    showMainWindow();
    CWMainTabViewController* tabs = mainWindowController().mainTabViewController();
    tabs->presentAuthorizationFlow(true);
    // Its screens and player go once the authorization flow has taken the window.
    if (OnboardingSlot* slot = onboardingSlot(*tabs)) slot->finish();
}

bool CWAppDelegate::onboardingRuns() const { return onboardingRuns_ && !settings_.onboardingFinishDate(); }

QObject* CWAppDelegate::followQueued(const char* name, std::function<void(const QVariantMap& userInfo)> handler, const void* sender) {
    // Queued also when posted on this thread: the sender finishes its turn before this runs.
    return notices::follow(
        this, name, [this, handler = std::move(handler)](const QVariantMap& userInfo) { platform::runOn(this, [handler, userInfo] { handler(userInfo); }); },
        sender);
}

void CWAppDelegate::observeApplicationNotifications() {
    // 16. Reachability notifications may come on any thread; the flag changes on this one.
    if (!env_.isReachable) {
        CWNetworkReachability& reachability = CWNetworkReachability::reachability();
        env_.isReachable = [&reachability] { return reachability.isReachable(); };
        env_.reachabilitySender = &reachability;
    }
    networkReachable_.set(env_.isReachable());
    followQueued(kCWNetworkReachabilityDidChangeNotification, [this](const QVariantMap&) { networkReachabilityDidChange(); },
                 env_.reachabilitySender);
    // The main-queue timers (nudges, survey, weekly rescan) count on a clock that stops while the
    // machine sleeps: after each resume they catch up with the wall clock.
    new platform::SleepWatcher(QDBusConnection::systemBus(), [] { platform::wallClockMainQueueTimers()->resync(); }, this);
    // 17. A user notification the user opened brings the window forward (from any sender).
    for (const char* name : {kCWNeedsActionStatusNotificationName, kCWProtectedStatusNotificationName, kCWNPSSurveyNotificationName}) {
        followQueued(name, [this](const QVariantMap& userInfo) { activateApplication(userInfo); });
    }
    // 18.
    followQueued(AppNotifications::openPreferences, [this](const QVariantMap& userInfo) { openPreferences(userInfo); });
}

void CWAppDelegate::applicationStateChanged(Qt::ApplicationState state) {
    const bool active = state == Qt::ApplicationActive;
    if (active == active_) return;
    active_ = active;
    sendEvent(active ? Statistic::focus() : Statistic::unfocus());
}

void CWAppDelegate::networkReachabilityDidChange() { networkReachable_.set(env_.isReachable()); }

void CWAppDelegate::activateApplication(const QVariantMap& userInfo) {
    // Only a click on the notification (2) or on its action button (3) opens the application.
    bool ok = false;
    const uint action = userInfo.value(QString::fromLatin1(kCWNotificationActionKey)).toUInt(&ok);
    if (!ok) return;
    if (action != static_cast<uint>(CWNotificationAction::contentsClicked) &&
        action != static_cast<uint>(CWNotificationAction::buttonClicked)) {
        return;
    }
    showMainWindow();
    env_.application->activateIgnoringOtherApps();
}

void CWAppDelegate::openPreferences(const QVariantMap& userInfo) {
    const QVariant identifier = userInfo.value(QString::fromLatin1(AppNotifications::preferencesPanelIdentifierKey));
    showPreferencesPanel(identifier.typeId() == QMetaType::QString ? identifier.toString()
                                                                   : QString::fromLatin1(PreferencesPanels::general));
}

void CWAppDelegate::showPreferencesPanel(const QString& identifier) {
    QUILLON_ASSERT_MAIN_THREAD();
    showPreferencesWindow();
    preferencesWindowController().endAttachedSheet();
    preferencesWindowController().tabViewController()->showPreferences(identifier);
}

void CWAppDelegate::showPreferencesWindow() {
    QUILLON_ASSERT_MAIN_THREAD();
    needsDefaultApplicationMode_.set(true);
    PreferencesWindowController& preferences = preferencesWindowController();
    preferences.tabViewController()->setManagementItem(managementItem_);
    preferences.showWindow(this);
    env_.application->activateIgnoringOtherApps();
    // Activating raises every window of the application; the one asked for goes in front of them,
    // with the keyboard focus.
    preferences.window()->raise();
    preferences.window()->activateWindow();
}

PreferencesWindowController& CWAppDelegate::preferencesWindowController() {
    if (!preferencesWindowController_) preferencesWindowController_ = std::make_unique<PreferencesWindowController>(env_.preferences);
    return *preferencesWindowController_;
}

void CWAppDelegate::setFeaturePaneUser(FeaturePaneUser user) {
    QUILLON_ASSERT_MAIN_THREAD();
    paneUser_ = std::move(user);
    if (mainViewController_) mainViewController_->setFeaturePaneUser(paneUser_);
}

void CWAppDelegate::setManagementItem(std::shared_ptr<AccountPreferencesManagement> item) {
    const bool signedOut = managementItem_ && !item;
    managementItem_ = std::move(item);
    if (preferencesWindowController_) {
        preferencesWindowController_->tabViewController()->setManagementItem(managementItem_);
        // The window belonged to the user who left: it closes rather than show nobody's account.
        if (signedOut && preferencesWindowController_->isWindowVisible()) {
            preferencesWindowController_->endAttachedSheet();
            preferencesWindowController_->close();
        }
    }
    updateLogOutAction();
}

void CWAppDelegate::loadUserData() {
    if (!loadUserDataAfterFirstWindow_) return;
    loadUserDataAfterFirstWindow_ = false;
    user()->loadUserData();
}

bool CWAppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (mainWindowController_ && watched == mainWindowController_->window()) {
        if (event->type() == QEvent::Paint && loadUserDataAfterFirstWindow_) {
            QTimer::singleShot(0, this, [this] { loadUserData(); });
        } else if (event->type() == QEvent::Hide && !event->spontaneous()) {
            // Spontaneous hides are the window manager's (minimizing); closing and quitting are not.
            mainWindowWentAway();
        }
    }
    return QObject::eventFilter(watched, event);
}

QWidget* CWAppDelegate::visibleMainWindow() const {
    return mainWindowController_ && mainWindowController_->isWindowVisible() ? mainWindowController_->window() : nullptr;
}

QMenu* CWAppDelegate::statusMenu() const { return statusItemMenus_ ? statusItemMenus_->statusItemMenu() : nullptr; }

void CWAppDelegate::logOutFromStatusItem() {
    QUILLON_ASSERT_MAIN_THREAD();
    // Before the per-user set-up (the sign-up's create-password screen) no key is stored here yet.
    if (!managementItem_) return user()->signOut();
    if (showLogOutUnderway()) return;
    switch (askBeforeLogOut(visibleMainWindow())) {
        case LogOutChoice::cancel: return;
        case LogOutChoice::logOut:
            // The keyring may keep the log-out waiting: the notice says so from the start.
            return logOutShowingProgress(visibleMainWindow(), [user = user()](std::function<void()> ended) {
                user->signOut([ended = std::move(ended)](const auto&) { ended(); });
            });
        case LogOutChoice::saveKey:
            // After the status menu brought the main window forward, so the preferences window
            // ends up in front.
            QTimer::singleShot(0, this, [this] {
                showPreferencesPanel(QString::fromLatin1(PreferencesPanels::account));
                preferencesWindowController().tabViewController()->accountViewController()->saveKeyBeforeLogOut();
            });
            return;
    }
}

void CWAppDelegate::showInstallBrowserExtension() {
    showPreferencesPanel(QString::fromLatin1(PreferencesPanels::extension));
}

void CWAppDelegate::openWebPage(const QUrl& url) {
    QUILLON_ASSERT_MAIN_THREAD();
    ui::openInBrowser(url, env_.openUrl, visibleMainWindow());
}

void CWAppDelegate::mainWindowWentAway() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (toldRunningInBackground_ || env_.application->isTerminating()) return;
    const bool trayAvailable = env_.systemTrayAvailable ? env_.systemTrayAvailable() : QSystemTrayIcon::isSystemTrayAvailable();
    if (statusItem_ && statusItem_->isVisible() && trayAvailable) return;
    toldRunningInBackground_ = true;
    const QString product = CWProductInfo::productName();
    const QString summary = tr("%1 keeps running").arg(product);
    const QString body = tr("%1 runs in the background. To open it again, start %1 from the applications menu.").arg(product);
    if (!notifications_) {
        notifications_ = new FreedesktopNotifications(env_.notificationsConnection.value_or(QDBusConnection::sessionBus()), this);  // child
    }
    FreedesktopNotifications::Request request;
    request.appName = product;
    request.summary = summary;
    request.body = body;
    notifications_->notify(request, platform::callbackOn(this, [this, summary, body](std::optional<uint> id) {
                               if (id) return;
                               // No notification service: the alert says it instead.
                               ui::Alert alert;
                               alert.messageText = summary;
                               alert.informativeText = body;
                               alert.addButton(tr("OK"));
                               runningInBackgroundAlert_ = alert.makePanel();
                               runningInBackgroundAlert_->open();
                           }));
}

void CWAppDelegate::logInFromStatusItem() {
    showMainWindow();
    CWMainTabViewController* tabs = mainWindowController().mainTabViewController();
    auto* flow = tabs->loadScreenAs<AuthorizationTabViewController>(MainWindowStoryboard::userAuthorization);
    if (flow) flow->selectLogInTab(false);
    tabs->presentAuthorizationFlow(false);
}

void CWAppDelegate::setupApplicationMode() {
    std::shared_ptr<platform::UserDefaults> suite;
    if (!env_.groupDefaults) suite = platform::UserDefaults::suite(QString::fromLatin1(shared::kCorvaneGroupID));
    if (!takeAgentLaunchMarker(env_.groupDefaults ? *env_.groupDefaults : *suite, env_.now(), kLauncherMarkerLifetime)) showMainWindow();
}

void CWAppDelegate::showMainWindow() {
    QUILLON_ASSERT_MAIN_THREAD();
    mainWindowController().showWindow(nullptr);
}

void CWAppDelegate::showBrowserExtensionWindow(const QString& domain) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!browserExtensionWindow_) {
        browserExtensionWindow_ = new anti_tracking::CWBrowserExtensionWindowController(this);  // child
        browserExtensionWindow_->mainViewController()->setUpOpenAppAction([this] {
            if (browserExtensionWindow_) browserExtensionWindow_->close();
            showMainWindow();
            env_.application->activateIgnoringOtherApps();
        });
    }
    // The signed-in user's manager, held weakly by the window; none after sign-out.
    const auto tracking = session_ ? session_->antiTrackingManager() : nullptr;
    std::shared_ptr<anti_tracking::CWAntiTrackingManager> manager = tracking ? tracking->manager() : nullptr;
    browserExtensionWindow_->mainViewController()->setAntiTrackingAccessObject(manager);
    browserExtensionWindow_->mainViewController()->setPrivacyStateProvider(privacyStatusValues_);
    browserExtensionWindow_->showForDomain(domain);
}

void CWAppDelegate::windowWillAppear(QWidget*) { needsDefaultApplicationMode_.set(true); }

void CWAppDelegate::sendEvent(const StatisticEvent& event, const QVariantMap& payload) {
    if (env_.events) env_.events(event, payload);
}

SoftwareUpdate& CWAppDelegate::softwareUpdate() {
    if (!softwareUpdate_) {
        softwareUpdate_ = new SoftwareUpdate(
            std::make_unique<platform::Updater>(deployment::updateFeedUrl(), CWProductInfo::productVersion()),
            env_.openUrl, this);
    }
    return *softwareUpdate_;
}

void CWAppDelegate::openAbout() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (aboutPanel_) {
        aboutPanel_->raise();
        aboutPanel_->activateWindow();
        return;
    }
    aboutPanel_ = aboutAlert().makePanel(visibleMainWindow()).release();
    aboutPanel_->setAttribute(Qt::WA_DeleteOnClose);
    aboutPanel_->open();
}

void CWAppDelegate::checkForUpdates() {
    QUILLON_ASSERT_MAIN_THREAD();
    softwareUpdate().checkForUpdates(visibleMainWindow());
}

QString CWAppDelegate::autostartEntryPath() const {
    return autostartEntryPathIn(env_.autostartFolder, CWProductInfo::agentAppBundleID());
}

void CWAppDelegate::setLoginItemEnabled(bool enabled) {
    const QString program = env_.agentProgram.isEmpty()
                                ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("corvane-agent"))
                                : env_.agentProgram;
    writeAutostartEntry(autostartEntryPath(), enabled, CWProductInfo::agentProductName(), program);
}

}  // namespace app
