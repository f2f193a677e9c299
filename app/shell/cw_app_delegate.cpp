#include "app/shell/cw_app_delegate.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QLayout>
#include <QApplication>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimer>

#include "app/authorization/authorization_environment.h"
#include "app/authorization/authorization_tab_view_controller.h"
#include "app/dark_web/dark_web_view_model.h"
#include "app/extension/account_manager_extension_bridge.h"
#include "app/extension/extension_origin_permissions.h"
#include "app/extension/extension_origin_prompt.h"
#include "app/extension/handled_extension_commands.h"
#include "app/extension/per_user_settings_adapter.h"
#include "app/services/network_reachability.h"
#include "app/services/privacy_user_defaults.h"
#include "app/services/product_info.h"
#include "app/services/rest/access_token_provider.h"
#include "app/services/rest/privacy_endpoint_communication.h"
#include "app/services/rest/stripe_endpoint_communication.h"
#include "app/services/rest/web_service_communication.h"
#include "app/services/settings.h"
#include "app/services/statistics/statistic.h"
#include "app/services/user_notifications_controller.h"
#include "app/services/user_wrapper.h"
#include "app/shell/entities_coordinator.h"
#include "app/shell/screen_auto_launch_consent.h"
#include "app/shell/user_session_controller.h"
#include "app/ui/alert.h"
#include "app/ui/application.h"
#include "app/ui/controls/palette.h"
#include "app/ui/status_item.h"
#include "common/constants.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

// The preferences window's notification asking for one of its panels, and the user-info key and
// default value of that panel's identifier.
constexpr const char* kOpenPreferencesNotification = "OpenPreferencesNotification";
constexpr const char* kPreferencesPanelIdentifierKey = "PreferencesPanelIdentifierKey";
constexpr const char* kGeneralPreferencesPanel = "GeneralTab";

// A view model that does nothing, until the password screens bring theirs.

// Until the password screens bring their view model: holds the saved-logins manager and the
// extension's bridge over it.
class PendingAccountManagerViewModel final : public AccountManagerViewModel {
public:
    explicit PendingAccountManagerViewModel(std::shared_ptr<engine::AccountManager> manager) : manager_(std::move(manager)) {}
    void setup() override {}
    // Main thread (the bridge is made there, on first use: it observes the manager's changes on
    // the main queue). Nothing without a manager.
    std::shared_ptr<AccountManagerExtensionBridge> extensionBridge() {
        if (!bridge_ && manager_) bridge_ = AccountManagerExtensionBridge::create(manager_);
        return bridge_;
    }

private:
    const std::shared_ptr<engine::AccountManager> manager_;
    std::shared_ptr<AccountManagerExtensionBridge> bridge_;
};

// The anti-tracking switch until anti-tracking is built: always off, never changes.
class AntiTrackingNotBuilt final : public CWAntiTrackingAccess {
public:
    bool antiTrackingEnabled() const override { return false; }
    QVariant valueForKeyPath(const QString& keyPath) const override {
        if (keyPath == QLatin1String(kAntiTrackingEnabledKeyPath)) return false;
        return {};
    }
    platform::ObservationToken observeKeyPath(const QString&, ChangeHandler) override { return {}; }
};

// The main screen as the extension commands reach it: bringing the application forward works;
// the feature panes and the masked cards' details are not built yet, so selecting one, or
// showing a card, reports failure.
class MainScreenComponents final : public CWApplicationComponentsManagement {
public:
    MainScreenComponents(CWAppDelegate* delegate, ui::Application* application) : delegate_(delegate), application_(application) {}
    void selectAccountManager(SelectionCompletion completion) override { completion(false); }
    void selectExposedDataScanner(SelectionCompletion completion) override { completion(false); }
    void selectAntiTracking(SelectionCompletion completion) override { completion(false); }
    void selectCreditCardMasking(SelectionCompletion completion) override { completion(false); }
    void selectSecureConnection(SelectionCompletion completion) override { completion(false); }
    void selectSocialMediaAnalyzer(SelectionCompletion completion) override { completion(false); }
    void activateApplication() override {
        if (delegate_) delegate_->showMainWindow();
        if (application_) application_->activateIgnoringOtherApps();
    }
    void showDetailsForCardWithID(const QString&, std::function<void(bool)> completion) override { completion(false); }

private:
    QPointer<CWAppDelegate> delegate_;
    QPointer<ui::Application> application_;
};

// The main window's screens as the per-user set-up drives them.
class ScreensAdapter final : public session::Screens {
public:
    ScreensAdapter(CWMainTabViewController* tabs, CWAppDelegate* delegate) : tabs_(tabs), delegate_(delegate) {}
    void presentLoading(bool forward) override {
        if (tabs_) tabs_->presentLoadingScreen(forward);
    }
    void presentLoadingData(bool forward) override {
        if (tabs_) tabs_->presentLoadingDataScreen(forward);
    }
    void presentAuthorization(bool forward) override {
        if (tabs_) tabs_->presentAuthorizationFlow(forward);
    }
    void presentApplicationFlow(bool forward) override {
        if (tabs_) tabs_->presentApplicationFlow(forward);
    }
    void presentAutoLaunchConsent(bool forward) override {
        if (tabs_) tabs_->presentAutoLaunchConsentScreen(forward);
    }
    void selectLogInTab(bool forward) override {
        if (AuthorizationTabViewController* flow = delegate_ ? delegate_->authorizationTabViewController() : nullptr) {
            flow->selectLogInTab(forward);
        }
    }
    void presentKeyringLocked(platform::KeychainError::Code error, std::function<void()> retry, bool forward) override {
        if (tabs_) tabs_->presentKeyringLockedScreen(error, std::move(retry), forward);
    }
    void showSignOutFailure(const QString& message, const QString& details) override {
        // Shown without a nested event loop: the box deletes itself when closed.
        ui::Alert alert;
        alert.messageText = message;
        alert.informativeText = details;
        alert.addButton(QObject::tr("OK"));
        ui::AlertPanel* panel = alert.makePanel(tabs_ ? tabs_->view()->window() : nullptr).release();
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->open();
    }

private:
    QPointer<CWMainTabViewController> tabs_;
    QPointer<CWAppDelegate> delegate_;
};

// The main window as the per-user set-up sees it. The main screen that holds the per-user
// objects is not built yet, so they are not kept here.
class MainWindowAdapter final : public session::MainWindow {
public:
    explicit MainWindowAdapter(CWAppDelegate* delegate) : delegate_(delegate) {}
    void setAccountManagerViewModel(std::shared_ptr<AccountManagerViewModel>) override {}
    void setDarkWebViewModel(std::shared_ptr<DarkWebViewModel>) override {}
    void setUserAccessObject(std::shared_ptr<session::AccessObject>) override {}
    void setVpnAccessObject(std::shared_ptr<session::VpnAccessObject>) override {}
    void setCardMaskingAccessObject(std::shared_ptr<session::AccessObject>) override {}
    void setAntiTrackingAccessObject(std::shared_ptr<session::AccessObject>) override {}
    void setPrivacyStateProvider(std::shared_ptr<session::PrivacyStateProvider>) override {}
    void showWindow() override {
        if (delegate_) delegate_->showMainWindow();
    }
    void selectSecureConnection() override {}

private:
    QPointer<CWAppDelegate> delegate_;
};

// The status item's picture: a shield, dark for light panels and light for dark ones.
QIcon shieldIcon(const QColor& color) {
    QPixmap pixmap(44, 44);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shield;
    shield.moveTo(22, 4);
    shield.lineTo(38, 10);
    shield.cubicTo(38, 26, 32, 35, 22, 40);
    shield.cubicTo(12, 35, 6, 26, 6, 10);
    shield.closeSubpath();
    painter.setPen(QPen(color, 3.5));
    painter.drawPath(shield);
    painter.setPen(QPen(color, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(15, 22), QPointF(20, 27), QPointF(29, 17)}));
    return QIcon(pixmap);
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
    if (!env_.sessionFactories.coordinator) {
        env_.sessionFactories.coordinator = [](const UserWrapper& user) {
            ViewModelFactories viewModels;
            viewModels.darkWebViewModel = [](std::shared_ptr<engine::ExposedDataManager> manager, const QString& owner) {
                return std::make_shared<dark_web::DarkWebViewModel>(std::move(manager), owner);
            };
            viewModels.accountManagerViewModel = [](std::shared_ptr<engine::AccountManager> manager, auto) {
                return std::make_shared<PendingAccountManagerViewModel>(std::move(manager));
            };
            return std::make_unique<EntitiesCoordinator>(user, std::move(viewModels));
        };
    }
    if (!env_.sessionFactories.browserExtensionController) {
        env_.sessionFactories.browserExtensionController =
            [this](session::BrowserExtensionControllerParts parts) -> std::shared_ptr<session::BrowserExtensionController> {
            CWBrowserExtensionController::Collaborators collaborators;
            collaborators.dataGenerationController = std::move(parts.dataGenerationController);
            collaborators.applicationComponentsManager = std::make_shared<MainScreenComponents>(this, env_.application);
            // The card-masking manager is never created, so there is no card service: the card
            // commands answer at once.
            collaborators.trackerManager = std::make_shared<AntiTrackingNotBuilt>();
            if (auto accounts = std::dynamic_pointer_cast<PendingAccountManagerViewModel>(parts.accountManagerViewModel)) {
                collaborators.accountManagerExtensionCommunicator = accounts->extensionBridge();
            }
            collaborators.showBrowserExtensionHandler = std::move(parts.showBrowserExtensionWindow);
            collaborators.clientKeysProvider = std::move(parts.clientKeysProvider);
            auto perUser = std::make_shared<PrivacyUserDefaultsSettings>(CWPrivacyUserDefaults::privacyUserDefaults());
            collaborators.handledCommands = std::make_shared<HandledExtensionCommands>(perUser);
            collaborators.originPermissions = std::make_shared<ExtensionOriginPermissions>(perUser);
            // The question is a window of its own in front of the others, with the keyboard focus.
            collaborators.askToAllowOrigin = [](const QString& origin, std::function<void(bool)> answer) -> std::unique_ptr<QObject> {
                return askToAllowExtensionOrigin(origin, std::move(answer));
            };
            collaborators.settings = &settings_;
            auto controller = CWBrowserExtensionController::create(std::move(collaborators));
            if (!controller) return nullptr;
            return std::make_shared<BrowserExtensionServer>(std::move(controller));
        };
    }
    webService_ = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(),
                                                    std::make_shared<CWStripeEndpointCommunication>());
    connect(env_.application, &ui::Application::activationRequested, this, [this] {
        showMainWindow();
        env_.application->activateIgnoringOtherApps();
    });
    connect(env_.application, &ui::Application::willTerminate, this, &CWAppDelegate::applicationWillTerminate);
}

CWAppDelegate::~CWAppDelegate() {
    if (applicationModeController_) applicationModeController_->removeObservableObject(this);
    if (mainWindowController_) mainWindowController_->setDelegate(nullptr);
}

bool CWAppDelegate::applicationWillFinishLaunching() {
    QUILLON_ASSERT_MAIN_THREAD();
    // The software updater would be created here; the process has none yet.
    return env_.application->claimSingleInstance();
}

CWMainWindowController& CWAppDelegate::mainWindowController() {
    if (!mainWindowController_) {
        // The main window's screens that this delegate supplies. A registration outlives the
        // delegate that made it (a later delegate replaces it), so it makes nothing once it is gone.
        const QPointer<CWAppDelegate> self(this);
        const QString storyboard = QString::fromLatin1(MainWindowStoryboard::name);
        ui::Storyboard::shared().add(storyboard, QString::fromLatin1(MainWindowStoryboard::autoLaunchConsent),
                                     [self]() -> std::unique_ptr<QObject> {
                                         if (!self) return nullptr;
                                         return std::make_unique<AutoLaunchConsentViewController>(self->settings_, self->env_.events);
                                     });
        ui::Storyboard::shared().add(storyboard, QString::fromLatin1(MainWindowStoryboard::userAuthorization),
                                     [self]() -> std::unique_ptr<QObject> {
                                         if (!self) return nullptr;
                                         auto flow = std::make_unique<AuthorizationTabViewController>(self->env_.authorizationEnvironment());
                                         self->authorization_ = flow.get();
                                         if (self->user_) flow->setupUser(self->user_);
                                         return flow;
                                     });
        mainWindowController_ = std::make_unique<CWMainWindowController>(env_.events);
        mainWindowController_->setDelegate(this);
        setupMenus();
    }
    return *mainWindowController_;
}

CWApplicationModeController& CWAppDelegate::applicationModeController() {
    if (!applicationModeController_) applicationModeController_ = std::make_unique<CWApplicationModeController>(*env_.application);
    return *applicationModeController_;
}

const std::shared_ptr<UserWrapper>& CWAppDelegate::user() {
    if (!user_) {
        user_ = env_.makeUser();
        UserSessionController::Collaborators collaborators;
        collaborators.screens = std::make_shared<ScreensAdapter>(mainWindowController().mainTabViewController(), this);
        collaborators.mainWindow = std::make_shared<MainWindowAdapter>(this);
        collaborators.sendEvent = [this](const StatisticEvent& event) { sendEvent(event); };
        collaborators.settings = &settings_;
        collaborators.factories = env_.sessionFactories;
        collaborators.attachAccessTokenProvider = [this, weakUser = std::weak_ptr<UserWrapper>(user_)] {
            accessTokenProvider_ = std::make_shared<CWAccessTokenProvider>([weakUser](CWAccessTokenProvider::TokenCompletion completion) {
                if (auto user = weakUser.lock()) {
                    user->requestToken(std::move(completion));
                } else {
                    completion(std::nullopt, std::nullopt);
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

void CWAppDelegate::setupMenus() {
    // The application menu lives in the main window's menu bar.
    auto* bar = new QMenuBar;  // owned by the window's layout
    QMenu* menu = bar->addMenu(CWProductInfo::productName());
    quitAction_ = menu->addAction(tr("Quit %1").arg(CWProductInfo::productName()));
    // Ctrl+Q also where the platform theme names no Quit key (the offscreen platform, themes
    // with the Windows key scheme).
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quitKeys.isEmpty()) quitKeys = {QKeySequence(Qt::CTRL | Qt::Key_Q)};
    quitAction_->setShortcuts(quitKeys);
    quitAction_->setMenuRole(QAction::QuitRole);
    connect(quitAction_, &QAction::triggered, this, &CWAppDelegate::handleApplicationQuit);
    mainWindowController_->window()->layout()->setMenuBar(bar);
}

void CWAppDelegate::applicationDidFinishLaunching() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (launched_) return;
    launched_ = true;
    // 1. The crash reporter would start here when statistics are allowed; the process has none.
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
    // 12.
    env_.statistic->startNotifying();
    sendEvent(Statistic::launch());
    // 14.
    setupApplicationMode();
    // 15. Onboarding is not built yet: the authorization screen is the first one either way.
    // 16 to 18.
    observeApplicationNotifications();
    // 20.
    applicationModeController().addObservableObject(this);

    // Becoming active and inactive: the "focus" and "unfocus" usage events.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &CWAppDelegate::applicationStateChanged);
    applicationStateChanged(QGuiApplication::applicationState());

    if (mainWindowController_ && mainWindowController_->isWindowVisible()) {
        mainWindowController_->window()->installEventFilter(this);
    } else {
        QTimer::singleShot(0, this, [this] { loadUserData(); });
    }
}

void CWAppDelegate::observeApplicationNotifications() {
    auto& center = platform::NotificationCenter::defaultCenter();
    auto observe = [&](const char* name, platform::NotificationCenter::Handler handler, const void* object = nullptr) {
        observations_.emplace_back(center, center.addObserver(name, std::move(handler), nullptr, object));
    };
    // 16. Reachability notifications may come on any thread; the flag changes on this one.
    if (!env_.isReachable) {
        CWNetworkReachability& reachability = CWNetworkReachability::reachability();
        env_.isReachable = [&reachability] { return reachability.isReachable(); };
        env_.reachabilitySender = &reachability;
    }
    networkReachable_.set(env_.isReachable());
    observe(kCWNetworkReachabilityDidChangeNotification,
            platform::callbackOn(this, [this](const platform::Notification&) { networkReachabilityDidChange(); }),
            env_.reachabilitySender);
    // 17. A user notification the user opened brings the window forward (from any sender).
    for (const char* name : {kCWNeedsActionStatusNotificationName, kCWProtectedStatusNotificationName, kCWNPSSurveyNotificationName}) {
        observe(name, platform::callbackOn(this, [this](const platform::Notification& notification) {
                    activateApplication(notification.userInfo);
                }));
    }
    // 18.
    observe(kOpenPreferencesNotification, platform::callbackOn(this, [this](const platform::Notification& notification) {
                openPreferences(notification.userInfo);
            }));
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
    const QVariant identifier = userInfo.value(QString::fromLatin1(kPreferencesPanelIdentifierKey));
    showPreferencesPanel(identifier.typeId() == QMetaType::QString ? identifier.toString()
                                                                   : QString::fromLatin1(kGeneralPreferencesPanel));
}

void CWAppDelegate::showPreferencesPanel(const QString&) {
    // Selecting the panel (and ending a sheet on the preferences window) waits for that window.
    showPreferencesWindow();
}

void CWAppDelegate::showPreferencesWindow() {
    QUILLON_ASSERT_MAIN_THREAD();
    needsDefaultApplicationMode_.set(true);
    // The preferences window would be given the account's management item and shown here.
    env_.application->activateIgnoringOtherApps();
}

void CWAppDelegate::loadUserData() {
    if (!loadUserDataAfterFirstWindow_) return;
    loadUserDataAfterFirstWindow_ = false;
    user()->loadUserData();
}

bool CWAppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (mainWindowController_ && watched == mainWindowController_->window() && event->type() == QEvent::Paint) {
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { loadUserData(); });
    }
    return QObject::eventFilter(watched, event);
}

void CWAppDelegate::setupStatusItem() {
    statusMenu_ = std::make_unique<QMenu>();
    QAction* open = statusMenu_->addAction(tr("Open %1").arg(CWProductInfo::productName()));
    connect(open, &QAction::triggered, this, [this] {
        showMainWindow();
        env_.application->activateIgnoringOtherApps();
    });
    statusMenu_->addSeparator();
    QAction* quit = statusMenu_->addAction(tr("Quit %1").arg(CWProductInfo::productName()));
    connect(quit, &QAction::triggered, this, &CWAppDelegate::quitCompletely);

    statusItem_ = new ui::StatusItem(this);  // child
    statusItem_->setIcons(shieldIcon(QColor(32, 36, 44)), shieldIcon(QColor(236, 238, 242)));
    statusItem_->setToolTip(CWProductInfo::productName());
    statusItem_->setMenu(statusMenu_.get());
    connect(statusItem_, &ui::StatusItem::clicked, this, [this] {
        showMainWindow();
        env_.application->activateIgnoringOtherApps();
    });
    statusItem_->setVisible(settings_.statusItemEnabled());
}

void CWAppDelegate::setupApplicationMode() {
    std::shared_ptr<platform::UserDefaults> suite;
    if (!env_.groupDefaults) suite = platform::UserDefaults::suite(QString::fromLatin1(shared::kCorvaneGroupID));
    platform::UserDefaults& group = env_.groupDefaults ? *env_.groupDefaults : *suite;
    const QVariant marker = group.value(QString::fromLatin1(kCorvaneLauncherKey));
    const std::optional<QDateTime> stored = group.dateForKey(QString::fromLatin1(kCorvaneLauncherDateKey));
    const QDateTime now = env_.now();
    const bool fresh = stored && stored->isValid() && stored->secsTo(now) <= kLauncherMarkerLifetime.count() &&
                       now.secsTo(*stored) <= 5;  // a little clock skew between the two programs
    const bool fromAgent = marker.typeId() == QMetaType::QString &&
                           marker.toString() == QLatin1String(kCWLaunchedFromAgentArgument) && fresh;
    if (!fromAgent) showMainWindow();
    group.remove(QString::fromLatin1(kCorvaneLauncherKey));
    group.remove(QString::fromLatin1(kCorvaneLauncherDateKey));
    group.synchronize();
}

void CWAppDelegate::showMainWindow() {
    QUILLON_ASSERT_MAIN_THREAD();
    mainWindowController().showWindow(nullptr);
}

void CWAppDelegate::windowWillAppear(QWidget*) { needsDefaultApplicationMode_.set(true); }

void CWAppDelegate::sendEvent(const StatisticEvent& event, const QVariantMap& payload) {
    if (env_.events) env_.events(event, payload);
}

void CWAppDelegate::handleApplicationQuit() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (mainWindowController().hasAttachedSheet()) {
        ui::Application::beep();
        return;
    }
    if (!settings_.runningInBackgroundAllowed() && !settings_.runningInBackgroundAlertSuppressed()) {
        settings_.setRunningInBackgroundAllowed(askPermissionToRunInBackground());
    }
    const bool allowed = settings_.runningInBackgroundAllowed();
    sendEvent(Statistic::appMenuQuitSelected(), {{EventKeys::runInBackgroundStatus, allowed}});
    if (allowed) {
        // The preferences window would close here too; it is not built yet.
        if (mainWindowController().isWindowVisible()) mainWindowController().close();
        needsDefaultApplicationMode_.set(false);
    } else {
        env_.application->terminate();
    }
}

bool CWAppDelegate::askPermissionToRunInBackground() {
    QUILLON_ASSERT_MAIN_THREAD();
    sendEvent(Statistic::backgroundConsentShown());
    QWidget* window = mainWindowController_ && mainWindowController_->isWindowVisible() ? mainWindowController_->window() : nullptr;
    ui::Alert alert = backgroundQuestion(window);
    const int response = alert.runModal(window);
    const bool suppressed = alert.suppressionButtonChecked();
    settings_.setRunningInBackgroundAlertSuppressed(suppressed);
    const bool allowed = response == ui::Alert::firstButtonReturn;
    sendEvent(allowed ? Statistic::backgroundConsentAllowClick() : Statistic::backgroundConsentDontAllowClick(),
              {{EventKeys::dontShowAgain, suppressed}});
    return allowed;
}

ui::Alert CWAppDelegate::backgroundQuestion(const QWidget* window) {
    ui::Alert alert;
    alert.messageText = QStringLiteral("Allow Quillon to work in the background?");
    alert.informativeText = QStringLiteral(
        "Quillon browser extensions depend on the application to perform correctly. Quillon can run smoothly in the "
        "background so you can close the application and still stay in control of your privacy.");
    alert.showsSuppressionButton = true;
    alert.addButton(QStringLiteral("Allow"));
    alert.addButton(QStringLiteral("Don\u2019t Allow"));
    // The status item's shield, in the text colour of the look the alert is drawn in.
    const Appearance look = window ? appearanceOf(window) : appearanceOf(QApplication::palette());
    alert.icon = shieldIcon(look == Appearance::dark ? QColor(236, 238, 242) : QColor(32, 36, 44));
    return alert;
}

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
    if (!launched_) return;  // a second instance: nothing was started
    sendEvent(Statistic::quit());
    env_.statistic->flush(env_.statisticFlushTimeout);
    env_.statistic->stopNotifying();
}

QString CWAppDelegate::autostartEntryPath() const {
    QString folder = env_.autostartFolder;
    if (folder.isEmpty()) {
        folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(QStringLiteral("autostart"));
    }
    return QDir(folder).filePath(CWProductInfo::agentAppBundleID() + QStringLiteral(".desktop"));
}

void CWAppDelegate::setLoginItemEnabled(bool enabled) {
    // The result is not looked at: a failed registration changes nothing else.
    const QString path = autostartEntryPath();
    if (!enabled) {
        QFile::remove(path);
        return;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QString program = env_.agentProgram.isEmpty()
                                ? QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("corvane-agent"))
                                : env_.agentProgram;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QString quoted = program;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\nType=Application\nName=%1\nExec=\"%2\"\nX-GNOME-Autostart-enabled=true\n"
                              "NoDisplay=true\n")
                              .arg(CWProductInfo::agentProductName(), quoted);
    file.write(entry.toUtf8());
    file.commit();
}

}  // namespace app
