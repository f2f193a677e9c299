#include "app/shell/cw_app_delegate.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QGuiApplication>
#include <QFile>
#include <QLayout>
#include <QApplication>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>
#include <QShortcut>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTimer>

#include <utility>

#include "app/anti_tracking/anti_tracking_manager.h"
#include "app/cards/card_masking_tab.h"
#include "app/anti_tracking/anti_tracking_view_controller.h"
#include "app/anti_tracking/browser_extension_popover.h"
#include "app/authorization/authorization_environment.h"
#include "app/authorization/authorization_tab_view_controller.h"
#include "app/dark_web/breach_details_view_controller.h"
#include "app/dark_web/dark_web_main_view_controller.h"
#include "app/dark_web/dark_web_tab_view_controller.h"
#include "app/dark_web/dark_web_view_model.h"
#include "app/extension/account_manager_extension_bridge.h"
#include "app/extension/extension_origin_permissions.h"
#include "app/extension/extension_origin_prompt.h"
#include "app/extension/handled_extension_commands.h"
#include "app/extension/per_user_settings_adapter.h"
#include "app/notifications/nudges.h"
#include "app/onboarding/onboarding_pager.h"
#include "app/onboarding/onboarding_screens.h"
#include "app/passwords/saved_logins_pane.h"
#include "app/passwords/saved_logins_view_model.h"
#include "app/preferences/account_preferences_management.h"
#include "app/preferences/general_preferences_controller.h"
#include "app/preferences/log_out_question.h"
#include "app/preferences/preferences_tab_view_controller.h"
#include "app/secure_connection/vpn_info_view_controller.h"
#include "app/services/app_deployment.h"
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
#include "app/shell/access_objects.h"
#include "app/shell/anti_tracking_session.h"
#include "app/shell/autostart_entry.h"
#include "app/shell/entities_coordinator.h"
#include "app/shell/in_app_banner_manager.h"
#include "app/shell/masking_sessions.h"
#include "app/shell/onboarding_listener.h"
#include "app/shell/onboarding_slot.h"
#include "app/shell/privacy_state_provider.h"
#include "app/shell/screen_auto_launch_consent.h"
#include "app/shell/software_update.h"
#include "app/shell/status_item_menus.h"
#include "app/shell/survey_session.h"
#include "app/shell/user_session_controller.h"
#include "app/shell/vpn_session_observer.h"
#include "app/social/social_screens.h"
#include "app/ui/alert.h"
#include "app/ui/application.h"
#include "app/ui/browser_alert.h"
#include "app/ui/controls/palette.h"
#include "app/ui/status_item.h"
#include "common/constants.h"
#include "common/version.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/thread_check.h"
#include "platform/dispatch/wall_clock_timers.h"
#include "platform/qt/observe.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

// The preferences window's notification asking for one of its panels, and the user-info key and
// default value of that panel's identifier.
constexpr const char* kOpenPreferencesNotification = PreferencesTabViewController::openPreferencesNotification;
constexpr const char* kPreferencesPanelIdentifierKey = PreferencesTabViewController::panelIdentifierKey;
constexpr const char* kGeneralPreferencesPanel = PreferencesTabViewController::generalPreferences;

OnboardingSlot* onboardingSlot(const CWMainTabViewController& tabs) {
    return qobject_cast<OnboardingSlot*>(tabs.childWithIdentifier(QString::fromLatin1(MainWindowStoryboard::onboarding)));
}

// The account model as the per-user set-up makes and hands it on.
class ManagementItemHolder final : public session::AccountPreferencesManagementItem {
public:
    explicit ManagementItemHolder(std::shared_ptr<AccountPreferencesManagement> item) : item(std::move(item)) {}
    const std::shared_ptr<AccountPreferencesManagement> item;
};

// The preferences window's account tab as the per-user set-up reaches it: through the delegate,
// which keeps the model for the window's next showing.
class PreferencesTabAdapter final : public session::PreferencesTab {
public:
    explicit PreferencesTabAdapter(std::function<void(std::shared_ptr<AccountPreferencesManagement>)> set) : set_(std::move(set)) {}
    void setManagementItem(std::shared_ptr<session::AccountPreferencesManagementItem> item) override {
        auto* holder = dynamic_cast<ManagementItemHolder*>(item.get());
        set_(holder ? holder->item : nullptr);
    }

private:
    std::function<void(std::shared_ptr<AccountPreferencesManagement>)> set_;
};

// Applies the general settings' changes to the delegate's parts at once: synchronously when the
// setting was written on the main thread (as every interface action does), else queued there.
class GeneralPreferencesApplier final : public GeneralPreferencesControllerDelegate {
public:
    GeneralPreferencesApplier(CWAppDelegate* delegate, OvrelSupport* statistic) : delegate_(delegate), statistic_(statistic) {}
    void preferencesControllerWantsLaunchAtStartup(GeneralPreferencesController&, bool enabled) override {
        onMain([enabled](CWAppDelegate& delegate, OvrelSupport&) { delegate.setLoginItemEnabled(enabled); });
    }
    void preferencesControllerWantsShowStatusItem(GeneralPreferencesController&, bool enabled) override {
        onMain([enabled](CWAppDelegate& delegate, OvrelSupport&) {
            if (delegate.statusItem()) delegate.statusItem()->setVisible(enabled);
        });
    }
    void preferencesControllerWantsEnableStatistic(GeneralPreferencesController&, bool enabled) override {
        onMain([enabled](CWAppDelegate&, OvrelSupport& statistic) {
            if (enabled) {
                statistic.startNotifying();
            } else {
                statistic.stopNotifying();
            }
        });
    }

private:
    template <typename F>
    void onMain(F f) {
        if (platform::isMainThread()) {
            if (delegate_) f(*delegate_, *statistic_);
            return;
        }
        QMetaObject::invokeMethod(qApp, [delegate = delegate_, statistic = statistic_, f] {
            if (delegate) f(*delegate, *statistic);
        }, Qt::QueuedConnection);
    }

    QPointer<CWAppDelegate> delegate_;  // read on the main thread only
    OvrelSupport* statistic_;
};

// Breach monitoring as the saved logins read it: the user's dark-web view model (main thread).
class DarkWebBreachMonitor final : public SavedLoginsBreachMonitor {
public:
    explicit DarkWebBreachMonitor(std::weak_ptr<dark_web::DarkWebViewModel> darkWeb) : darkWeb_(std::move(darkWeb)) {}

    std::shared_ptr<const MonitoredAddress> account(const QString& email) const override {
        const auto darkWeb = darkWeb_.lock();
        if (!darkWeb) return nullptr;
        for (const dark_web::DarkWebAccount& account : darkWeb->accounts()) {
            if (account.email() == email) return std::make_shared<Address>(account);
        }
        return nullptr;
    }
    void scan(const QString& email) override {
        if (auto darkWeb = darkWeb_.lock()) darkWeb->scan(email);
    }
    void scanAndShowIfVulnerable(const QString& email) override {
        if (auto darkWeb = darkWeb_.lock()) darkWeb->scanAndShowIfVulnerable(email);
    }
    void removeAccount(const QString& email) override {
        if (auto darkWeb = darkWeb_.lock()) darkWeb->removeAccount(email);
    }

    // One monitored address as the saved-logins rows show it.
    class Address final : public MonitoredAddress {
    public:
        explicit Address(dark_web::DarkWebAccount account) : account_(std::move(account)) {}
        QString email() const override { return account_.email(); }
        int breachCount() const override { return static_cast<int>(account_.breachCount()); }
        bool isCompleted() const override { return account_.isCompleted(); }

    private:
        const dark_web::DarkWebAccount account_;
    };

private:
    const std::weak_ptr<dark_web::DarkWebViewModel> darkWeb_;
};

// The saved-logins view model over the user's manager, linked to breach monitoring: addresses the
// dark-web view model starts or stops listing reach the rows that carry them.
std::shared_ptr<AccountManagerViewModel> makeSavedLoginsViewModel(std::shared_ptr<engine::AccountManager> manager,
                                                                  const std::shared_ptr<DarkWebViewModel>& darkWebModel) {
    const auto darkWeb = std::dynamic_pointer_cast<dark_web::DarkWebViewModel>(darkWebModel);
    auto monitor = darkWeb ? std::make_shared<DarkWebBreachMonitor>(darkWeb) : nullptr;
    auto logins = std::make_shared<SavedLoginsViewModel>(std::move(manager), std::move(monitor));
    if (darkWeb) {
        SavedLoginsViewModel* target = logins.get();
        QObject::connect(darkWeb.get(), &dark_web::DarkWebViewModel::accountAdded, target,
                         [target](const dark_web::DarkWebAccount& account) {
                             target->monitoredAddressAdded(std::make_shared<DarkWebBreachMonitor::Address>(account));
                         });
        QObject::connect(darkWeb.get(), &dark_web::DarkWebViewModel::accountRemoved, target,
                         [target](const dark_web::DarkWebAccount& account) { target->monitoredAddressRemoved(account.email()); });
    }
    return logins;
}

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

// The privacy status as the extension's pop-over watches it: the key path "status".
class PrivacyStatusValues final : public KeyValueObservable {
public:
    explicit PrivacyStatusValues(std::shared_ptr<CWPrivacyStateProvider> provider) : provider_(std::move(provider)) {}
    QVariant valueForKeyPath(const QString& keyPath) const override {
        if (keyPath != QLatin1String(anti_tracking::kPrivacyStatusKeyPath)) return {};
        return provider_->status();
    }
    platform::ObservationToken observeKeyPath(const QString& keyPath, ChangeHandler handler) override {
        if (keyPath != QLatin1String(anti_tracking::kPrivacyStatusKeyPath)) return {};
        auto last = std::make_shared<unsigned>(provider_->status());
        return provider_->observeChanges([provider = provider_.get(), last, handler = std::move(handler)] {
            const unsigned status = provider->status();
            if (status == *last) return;
            const unsigned old = std::exchange(*last, status);
            handler(old, status);
        });
    }

private:
    const std::shared_ptr<CWPrivacyStateProvider> provider_;
};

// The main screen as the extension commands reach it: bringing the application forward, and the
// feature selection of the main screen once it exists (failure before).
class MainScreenComponents final : public CWApplicationComponentsManagement {
public:
    MainScreenComponents(CWAppDelegate* delegate, ui::Application* application) : delegate_(delegate), application_(application) {}
    void selectAccountManager(SelectionCompletion c) override { forward(&CWMainViewController::selectAccountManager, std::move(c)); }
    void selectExposedDataScanner(SelectionCompletion c) override {
        forward(&CWMainViewController::selectExposedDataScanner, std::move(c));
    }
    void selectAntiTracking(SelectionCompletion c) override { forward(&CWMainViewController::selectAntiTracking, std::move(c)); }
    void selectCreditCardMasking(SelectionCompletion c) override {
        forward(&CWMainViewController::selectCreditCardMasking, std::move(c));
    }
    void selectSecureConnection(SelectionCompletion c) override { forward(&CWMainViewController::selectSecureConnection, std::move(c)); }
    void selectSocialMediaAnalyzer(SelectionCompletion c) override {
        forward(&CWMainViewController::selectSocialMediaAnalyzer, std::move(c));
    }
    void activateApplication() override {
        if (delegate_) delegate_->showMainWindow();
        if (application_) application_->activateIgnoringOtherApps();
    }
    void showDetailsForCardWithID(const QString& cardID, std::function<void(bool)> completion) override {
        if (CWMainViewController* main = delegate_ ? delegate_->mainViewController() : nullptr) {
            main->showDetailsForCardWithID(cardID, std::move(completion));
        } else {
            completion(false);
        }
    }
    void addFundingSource(std::function<void(bool)> completion) override {
        if (CWMainViewController* main = delegate_ ? delegate_->mainViewController() : nullptr) {
            main->addFundingSource(std::move(completion));
        } else if (completion) {
            completion(false);
        }
    }

private:
    void forward(void (CWMainViewController::*select)(SelectionCompletion), SelectionCompletion completion) {
        if (CWMainViewController* main = delegate_ ? delegate_->mainViewController() : nullptr) {
            (main->*select)(std::move(completion));
        } else if (completion) {
            completion(false);
        }
    }

    QPointer<CWAppDelegate> delegate_;
    QPointer<ui::Application> application_;
};

// Keeps the run's feedback survey with the delegate (a QObject child found by name).
class SurveySessionHolder final : public QObject {
public:
    SurveySessionHolder(QObject* parent, std::shared_ptr<SurveySession> survey) : QObject(parent), survey(std::move(survey)) {
        setObjectName(QStringLiteral("surveySession"));
    }
    std::shared_ptr<SurveySession> survey;
};

// The main window's screens as the per-user set-up drives them.
class ScreensAdapter final : public session::Screens {
public:
    ScreensAdapter(CWMainTabViewController* tabs, CWAppDelegate* delegate) : tabs_(tabs), delegate_(delegate) {}
    void presentLoading(bool forward) override {
        if (tabs_ && !behindOnboarding()) tabs_->presentLoadingScreen(forward);
    }
    void presentLoadingData(bool forward) override {
        if (tabs_ && !behindOnboarding()) tabs_->presentLoadingDataScreen(forward);
    }
    void presentAuthorization(bool forward) override {
        if (tabs_ && !behindOnboarding()) tabs_->presentAuthorizationFlow(forward);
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
        if (tabs_ && !behindOnboarding()) tabs_->presentKeyringLockedScreen(error, std::move(retry), forward);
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
    // The stored sign-in is restored once the window has been drawn, after the launch presented
    // the onboarding: the restore's loading, sign-in and keyring screens stay behind it, and its
    // end brings the authorization flow.
    bool behindOnboarding() const { return delegate_ && delegate_->onboardingRuns(); }

    QPointer<CWMainTabViewController> tabs_;
    QPointer<CWAppDelegate> delegate_;
};

// The main window as the per-user set-up sees it: the main screen, and the status item's menus,
// which follow the secure connection.
class MainWindowAdapter final : public session::MainWindow {
public:
    explicit MainWindowAdapter(CWAppDelegate* delegate) : delegate_(delegate) {}
    void setAccountManagerViewModel(std::shared_ptr<AccountManagerViewModel> viewModel) override { accounts_ = std::move(viewModel); }
    void setDarkWebViewModel(std::shared_ptr<DarkWebViewModel> viewModel) override {
        darkWeb_ = viewModel;
        if (CWMainViewController* main = mainScreen()) main->setDarkWebViewModel(std::move(viewModel));
    }
    // The set-up's first call, after the user's objects and view models were made; the sign-out
    // clears it. The feature panes get the user's objects here.
    void setUserAccessObject(std::shared_ptr<session::AccessObject> object) override {
        if (!delegate_) return;
        FeaturePaneUser user;
        const std::shared_ptr<UserSessionController>& session = delegate_->session();
        if (object && session) {
            user.user = delegate_->user();
            user.accessObjects = session->accessObjectsContainer();
            user.antiTrackingManager = session->antiTrackingManager();
            user.darkWebViewModel = darkWeb_;
            user.accountManagerViewModel = accounts_;
            user.coordinator = session->coordinator();
        }
        delegate_->setFeaturePaneUser(std::move(user));
    }
    void setVpnAccessObject(std::shared_ptr<session::VpnAccessObject> vpn) override {
        if (StatusItemMenus* menus = delegate_ ? delegate_->statusItemMenus() : nullptr) menus->setVpnAccessObject(vpn);
        if (CWMainViewController* main = mainScreen()) main->setVpnAccessObject(std::move(vpn));
    }
    void setCardMaskingAccessObject(std::shared_ptr<session::AccessObject>) override {}
    void setAntiTrackingAccessObject(std::shared_ptr<CWAntiTrackingStateAccess> antiTracking) override {
        if (CWMainViewController* main = mainScreen()) main->setAntiTrackingAccessObject(std::move(antiTracking));
    }
    void setPrivacyStateProvider(std::shared_ptr<session::PrivacyStateProvider>) override {
        // The provider is the delegate's, one per process; the main screen has it from the start.
    }
    void showWindow() override {
        if (delegate_) delegate_->showMainWindow();
    }
    void selectSecureConnection() override {
        if (CWMainViewController* main = mainScreen()) main->selectSecureConnection({});
    }

private:
    CWMainViewController* mainScreen() const { return delegate_ ? delegate_->mainViewController() : nullptr; }

    QPointer<CWAppDelegate> delegate_;
    std::shared_ptr<DarkWebViewModel> darkWeb_;
    std::shared_ptr<AccountManagerViewModel> accounts_;
};

// The anti-tracking pane over the signed-in user's manager.
FeaturePaneMaker antiTrackingPaneMaker(EventSender events) {
    FeaturePaneMaker maker;
    maker.make = [events]() -> ui::ViewController* {
        anti_tracking::CWAntiTrackingViewController::Options options;
        options.sendEvent = [events](const StatisticEvent& event) { events(event, {}); };
        return new anti_tracking::CWAntiTrackingViewController(nullptr, std::move(options));
    };
    maker.setUser = [](ui::ViewController& pane, const FeaturePaneUser& user) {
        auto* tracking = qobject_cast<anti_tracking::CWAntiTrackingViewController*>(&pane);
        if (!tracking) return;
        auto session = std::dynamic_pointer_cast<AntiTrackingSession>(user.antiTrackingManager);
        tracking->setAntitrackingAccessObject(session ? session->manager() : nullptr);
    };
    return maker;
}

// The saved-logins pane over the signed-in user's view model; its breach line opens the breach
// details of the address (showBreachDetails).
FeaturePaneMaker savedLoginsPaneMaker(EventSender events, std::function<void(const std::optional<QString>& email)> showBreachDetails) {
    FeaturePaneMaker maker;
    maker.make = [events, showBreachDetails]() -> ui::ViewController* {
        SavedLoginsPane::Dependencies dependencies;
        dependencies.sendEvent = [events](const StatisticEvent& event) { events(event, {}); };
        auto* pane = new SavedLoginsPane(std::move(dependencies));
        QObject::connect(pane, &SavedLoginsPane::wantsShowBreachDetails, pane, showBreachDetails);
        return pane;
    };
    maker.setUser = [](ui::ViewController& pane, const FeaturePaneUser& user) {
        if (auto* logins = qobject_cast<SavedLoginsPane*>(&pane)) {
            logins->setViewModel(dynamic_cast<SavedLoginsViewModel*>(user.accountManagerViewModel.get()));
        }
    };
    return maker;
}

// The dark-web pane: its main screen and breach details over the signed-in user's view model.
FeaturePaneMaker darkWebPaneMaker() {
    FeaturePaneMaker maker;
    maker.make = []() -> ui::ViewController* {
        return new dark_web::DarkWebTabViewController(new dark_web::DarkWebMainViewController,
                                                      new dark_web::BreachInformationDetailsViewController);
    };
    // First-use hints only while the main screen is the one presented.
    maker.setPresented = [](ui::ViewController& pane, bool presented) {
        if (auto* tab = qobject_cast<dark_web::DarkWebTabViewController*>(&pane)) tab->setAllowsHints(presented);
    };
    maker.setUser = [](ui::ViewController& pane, const FeaturePaneUser& user) {
        if (auto* tab = qobject_cast<dark_web::DarkWebTabViewController*>(&pane)) {
            tab->setViewModel(std::dynamic_pointer_cast<dark_web::DarkWebViewModel>(user.darkWebViewModel));
        }
    };
    return maker;
}

// The masked-cards pane over the signed-in user's card-masking access object.
FeaturePaneMaker cardMaskingPaneMaker() {
    FeaturePaneMaker maker;
    maker.make = []() -> ui::ViewController* { return new CWCardMaskingTabViewController(); };
    maker.setUser = [](ui::ViewController& pane, const FeaturePaneUser& user) {
        if (auto* cards = qobject_cast<CWCardMaskingTabViewController*>(&pane)) {
            cards->setCardMaskingAccessObject(
                user.accessObjects ? std::dynamic_pointer_cast<CWCardMaskingAccessObject>(user.accessObjects->cardMaskingAccessObject()) : nullptr);
        }
    };
    return maker;
}

// The Secure Connection pane over the link, starting and stopping through the signed-in user's
// VPN access object.
FeaturePaneMaker secureConnectionPaneMaker(std::shared_ptr<SecureConnectionLink> link, Settings* settings, EventSender events) {
    FeaturePaneMaker maker;
    maker.make = [link, settings, events]() -> ui::ViewController* {
        CWVPNInfoViewController::Environment environment;
        environment.settings = settings;
        environment.sendEvent = [events](const StatisticEvent& event) { events(event, {}); };
        auto* pane = new CWVPNInfoViewController(std::move(environment));
        pane->setRepresentedObject(new SecureConnectionPaneAccess(link.get(), pane));  // owned by the pane
        return pane;
    };
    maker.setUser = [](ui::ViewController& pane, const FeaturePaneUser& user) {
        auto* vpn = qobject_cast<CWVPNInfoViewController*>(&pane);
        auto* access = vpn ? qobject_cast<SecureConnectionPaneAccess*>(vpn->vpnAccessObject()) : nullptr;
        if (access) access->setVpnAccessObject(user.accessObjects ? user.accessObjects->vpnAccessObject() : nullptr);
    };
    return maker;
}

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
            viewModels.accountManagerViewModel = &makeSavedLoginsViewModel;
            return std::make_unique<EntitiesCoordinator>(user, std::move(viewModels));
        };
    }
    if (!env_.sessionFactories.accountPreferencesManagementItem) {
        env_.sessionFactories.accountPreferencesManagementItem =
            [](std::shared_ptr<UserWrapper> user) -> std::shared_ptr<session::AccountPreferencesManagementItem> {
            auto item = AccountPreferencesManagementItem::create(std::move(user));
            if (!item) return nullptr;
            return std::make_shared<ManagementItemHolder>(std::move(item));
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
    if (!env_.sessionFactories.dataController) {
        env_.sessionFactories.dataController = [](const QString& username) -> std::shared_ptr<session::WebDomainDataController> {
            return WebDomainDataSession::create(username);
        };
    }
    if (!env_.sessionFactories.antiTrackingManager) {
        env_.sessionFactories.antiTrackingManager =
            [](std::shared_ptr<session::WebDomainDataController> data) -> std::shared_ptr<session::AntiTrackingManager> {
            return AntiTrackingSession::create(data);
        };
    }
    if (!env_.sessionFactories.cardMaskingManager) {
        env_.sessionFactories.cardMaskingManager = [this]() -> std::shared_ptr<session::CardMaskingManager> {
            return CardMaskingSession::create(webService_);
        };
    }
    if (!env_.sessionFactories.emailMaskingManager) {
        env_.sessionFactories.emailMaskingManager = [this](const QString& email) -> std::shared_ptr<session::EmailMaskingManager> {
            return EmailMaskingSession::create(email, webService_);
        };
    }
    if (!env_.antiTracking) env_.antiTracking = std::make_shared<AntiTrackingNotBuilt>();
    privacyStateProvider_ = std::make_shared<CWPrivacyStateProvider>(env_.events);
    privacyStatusValues_ = std::make_shared<PrivacyStatusValues>(privacyStateProvider_);
    if (!env_.featurePanes.antiTracking.make) env_.featurePanes.antiTracking = antiTrackingPaneMaker(env_.events);
    if (!env_.featurePanes.darkWeb.make) env_.featurePanes.darkWeb = darkWebPaneMaker();
    if (!env_.featurePanes.creditCardMasking.make) env_.featurePanes.creditCardMasking = cardMaskingPaneMaker();
    if (!env_.featurePanes.accountManager.make) {
        env_.featurePanes.accountManager =
            savedLoginsPaneMaker(env_.events, [self = QPointer<CWAppDelegate>(this)](const std::optional<QString>& email) {
                CWMainViewController* main = self ? self->mainViewController() : nullptr;
                if (!main) return;
                main->selectExposedDataScanner([main = QPointer<CWMainViewController>(main), email](bool selected) {
                    auto* tab = main && selected ? qobject_cast<dark_web::DarkWebTabViewController*>(main->featurePane(FeatureTab::darkWeb))
                                                 : nullptr;
                    if (!tab) return;
                    if (email) {
                        tab->presentDarkWebDetailsView(*email);
                    } else {
                        tab->presentDarkWebCompromisedView();
                    }
                });
            });
    }
    if (!env_.featurePanes.vpn.make && env_.secureConnectionService) {
        env_.featurePanes.vpn = secureConnectionPaneMaker(env_.secureConnectionService, &settings_, env_.events);
    }
    if (!env_.installBrowserExtension) {
        // Opens the extension's store page in the browser; says so when the browser is missing.
        env_.installBrowserExtension = [](CWBrowserType browser) {
            CWBrowserExtensionWorkspace workspace;
            if (workspace.installExtensionOfType(browser)) return;
            const QString name = CWBrowserExtensionWorkspace::browserTypeToName(browser);
            if (!workspace.isInstalledExtensionOfType(browser)) {
                return ui::showBrowserNotStarted(name, QObject::tr("Install %1, or add the Quillon extension from the browser you use.").arg(name));
            }
            ui::Alert alert;
            alert.messageText = QObject::tr("The Quillon extension is already in %1").arg(name);
            alert.addButton(QObject::tr("OK"));
            // Shown without a nested event loop: the box deletes itself when closed.
            ui::AlertPanel* panel = alert.makePanel(QApplication::activeWindow()).release();
            panel->setAttribute(Qt::WA_DeleteOnClose);
            panel->open();
        };
    }
    if (!env_.preferences.installExtension) env_.preferences.installExtension = env_.installBrowserExtension;
    if (!env_.sessionFactories.accessObjectsContainer) {
        env_.sessionFactories.accessObjectsContainer = [this](std::shared_ptr<UserWrapper> user,
                                                              std::shared_ptr<session::CardMaskingManager> cardMaskingManager,
                                                              std::shared_ptr<session::AntiTrackingManager> antiTrackingManager) {
            CWAccessObjectsContainer::Objects objects;
            objects.user = CWUserAccessObject::create(std::move(user));
            objects.vpn = CWVPNAccessObject::create(env_.secureConnectionService);
            if (auto cards = std::dynamic_pointer_cast<CardMaskingSession>(cardMaskingManager)) objects.cardMasking = cards->accessObject();
            // The signed-in user's anti-tracking manager; the process-wide switch when the user's
            // databases could not be opened.
            std::shared_ptr<CWAntiTrackingAccess> tracking = std::dynamic_pointer_cast<AntiTrackingSession>(antiTrackingManager);
            objects.antiTracking = std::make_shared<AntiTrackingStateAdapter>(tracking ? tracking : env_.antiTracking);
            return std::make_shared<CWAccessObjectsContainer>(std::move(objects));
        };
    }
    if (!env_.sessionFactories.bannerManager) {
        env_.sessionFactories.bannerManager = [this]() -> std::shared_ptr<session::BannerManager> {
            CWMainViewController* main = mainViewController();
            if (!main) return nullptr;
            auto banner = std::make_shared<CWInAppBannerManager>(main, main);
            // One feedback survey per run, made with the first banner manager over the main screen.
            auto* holder = static_cast<SurveySessionHolder*>(findChild<QObject*>(QStringLiteral("surveySession"), Qt::FindDirectChildrenOnly));
            if (!holder) holder = new SurveySessionHolder(this, std::make_shared<SurveySession>(main, settings_));
            holder->survey->start();
            banner->setNpsManager(holder->survey);
            if (session_) session_->setSurveyManager(holder->survey);
            return banner;
        };
    }
    if (!env_.sessionFactories.userNotificationsManager) {
        env_.sessionFactories.userNotificationsManager =
            [this](std::shared_ptr<DarkWebViewModel> darkWeb) -> std::shared_ptr<session::UserNotificationsManager> {
            auto components = std::make_shared<MainScreenComponents>(this, env_.application);
            return std::make_shared<UserNudges>(std::move(darkWeb), [components] {
                components->activateApplication();
                components->selectExposedDataScanner({});
            });
        };
    }
    if (!env_.featurePanes.socialMediaAnalyzer.make) {
        env_.featurePanes.socialMediaAnalyzer.make = []() -> ui::ViewController* { return new CWSMATabViewController(); };
    }
    if (!env_.sessionFactories.browserExtensionController) {
        env_.sessionFactories.browserExtensionController =
            [this, originPermissions](session::BrowserExtensionControllerParts parts) -> std::shared_ptr<session::BrowserExtensionController> {
            CWBrowserExtensionController::Collaborators collaborators;
            collaborators.dataGenerationController = std::move(parts.dataGenerationController);
            collaborators.applicationComponentsManager = std::make_shared<MainScreenComponents>(this, env_.application);
            // The card commands reach the user's card-masking manager through its access object.
            collaborators.cardMaskingAccess = std::dynamic_pointer_cast<CWCardMaskingAccess>(parts.cardMaskingAccessObject);
            if (auto tracking = std::dynamic_pointer_cast<AntiTrackingSession>(parts.antiTrackingManager)) {
                collaborators.trackerManager = std::move(tracking);
            } else {
                collaborators.trackerManager = env_.antiTracking;
            }
            // The extension's bridge over the same saved logins (made here, on the main thread: it
            // observes the manager's changes on the main queue).
            if (auto accounts = std::dynamic_pointer_cast<SavedLoginsViewModel>(parts.accountManagerViewModel)) {
                if (accounts->accountManager()) {
                    collaborators.accountManagerExtensionCommunicator = AccountManagerExtensionBridge::create(accounts->accountManager());
                }
            }
            collaborators.showBrowserExtensionHandler = std::move(parts.showBrowserExtensionWindow);
            collaborators.clientKeysProvider = std::move(parts.clientKeysProvider);
            auto perUser = std::make_shared<PrivacyUserDefaultsSettings>(CWPrivacyUserDefaults::privacyUserDefaults());
            collaborators.handledCommands = std::make_shared<HandledExtensionCommands>(perUser);
            collaborators.originPermissions = originPermissions;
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
        ui::Storyboard::shared().add(storyboard, QString::fromLatin1(MainWindowStoryboard::onboarding),
                                     [self]() -> std::unique_ptr<QObject> {
                                         if (!self) return nullptr;
                                         OnboardingEnvironment environment = OnboardingEnvironment::standard();
                                         environment.sendEvent = self->env_.events;
                                         environment.settings = &self->settings_;
                                         environment.makeListener = [] { return makeOnboardingListener(); };
                                         return std::make_unique<OnboardingSlot>([environment] { return makeOnboardingPager(environment); });
                                     });
        ui::Storyboard::shared().add(storyboard, QString::fromLatin1(MainWindowStoryboard::userAuthorization),
                                     [self]() -> std::unique_ptr<QObject> {
                                         if (!self) return nullptr;
                                         auto flow = std::make_unique<AuthorizationTabViewController>(self->env_.authorizationEnvironment());
                                         self->authorization_ = flow.get();
                                         if (StatusItemMenus* menus = self->statusItemMenus_) {
                                             QObject::connect(flow.get(), &AuthorizationTabViewController::currentScreenChanged, menus,
                                                              &StatusItemMenus::setCurrentScreen);
                                         }
                                         if (self->user_) flow->setupUser(self->user_);
                                         return flow;
                                     });
        ui::Storyboard::shared().add(storyboard, QString::fromLatin1(MainWindowStoryboard::main), [self]() -> std::unique_ptr<QObject> {
            if (!self) return nullptr;
            CWMainViewController::Environment environment;
            environment.events = self->env_.events;
            environment.panes = self->env_.featurePanes;
            environment.networkReachable = &self->networkReachable_;
            environment.showWindow = [self] {
                if (self && !self->mainWindowController().isWindowVisible()) self->showMainWindow();
            };
            environment.activateApplication = [self] {
                if (!self) return;
                self->showMainWindow();
                self->env_.application->activateIgnoringOtherApps();
            };
            environment.contactSupport = [self] {
                if (self) self->openWebPage(deployment::helpPageUrl());
            };
            environment.hideApplication = [self] {
                if (self) self->env_.application->hide();
            };
            auto main = std::make_unique<CWMainViewController>(std::move(environment));
            if (self->followsPrivacyStatus_) main->setPrivacyStateProvider(self->privacyStateProvider_);
            main->setFeaturePaneUser(self->paneUser_);
            self->mainViewController_ = main.get();
            return main;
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
        collaborators.preferencesTab = std::make_shared<PreferencesTabAdapter>(
            [self = QPointer<CWAppDelegate>(this)](std::shared_ptr<AccountPreferencesManagement> item) {
                if (self) self->setManagementItem(std::move(item));
            });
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

void CWAppDelegate::setupMenus() {
    // The application menu lives in the main window's menu bar. Each menu and item has a letter
    // to press (Alt with the menu's letter opens it where no global menu bar takes the menus).
    auto* bar = new QMenuBar;  // owned by the window's layout
    QMenu* menu = bar->addMenu(QLatin1Char('&') + CWProductInfo::productName());
    preferencesAction_ = menu->addAction(tr("&Preferences\u2026"));
    QList<QKeySequence> preferencesKeys = QKeySequence::keyBindings(QKeySequence::Preferences);
    if (preferencesKeys.isEmpty()) preferencesKeys = {QKeySequence(Qt::CTRL | Qt::Key_Comma)};
    preferencesAction_->setShortcuts(preferencesKeys);
    preferencesAction_->setMenuRole(QAction::PreferencesRole);
    connect(preferencesAction_, &QAction::triggered, this, &CWAppDelegate::showPreferencesWindow);
    QAction* installExtension = menu->addAction(tr("Install &Browser Extension\u2026"));
    installExtension->setObjectName(QStringLiteral("installBrowserExtension"));
    connect(installExtension, &QAction::triggered, this, &CWAppDelegate::showInstallBrowserExtension);
    QAction* updates = menu->addAction(tr("Check for &Updates\u2026"));
    connect(updates, &QAction::triggered, this, &CWAppDelegate::checkForUpdates);
    QAction* about = menu->addAction(tr("&About %1").arg(CWProductInfo::productName()));
    about->setObjectName(QStringLiteral("about"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, &CWAppDelegate::openAbout);
    menu->addSeparator();
    // The status menu's Log Out, with its question, while a user is signed in.
    logOutAction_ = menu->addAction(tr("&Log Out"));
    logOutAction_->setObjectName(QStringLiteral("logOut"));
    connect(logOutAction_, &QAction::triggered, this, &CWAppDelegate::logOutFromStatusItem);
    connect(menu, &QMenu::aboutToShow, this, &CWAppDelegate::updateLogOutAction);
    updateLogOutAction();
    quitAction_ = menu->addAction(tr("&Quit %1").arg(CWProductInfo::productName()));
    // Ctrl+Q also where the platform theme names no Quit key (the offscreen platform, themes
    // with the Windows key scheme).
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quitKeys.isEmpty()) quitKeys = {QKeySequence(Qt::CTRL | Qt::Key_Q)};
    quitAction_->setShortcuts(quitKeys);
    quitAction_->setMenuRole(QAction::QuitRole);
    connect(quitAction_, &QAction::triggered, this, &CWAppDelegate::handleApplicationQuit);
    QWidget* window = mainWindowController_->window();
    window->layout()->setMenuBar(bar);
    // F10 opens the first menu with its first item highlighted, as on other desktops.
    auto* openMenu = new QShortcut(QKeySequence(Qt::Key_F10), window);  // owned by the window
    connect(openMenu, &QShortcut::activated, bar, [bar] {
        const QList<QAction*> menus = bar->actions();
        if (menus.isEmpty() || !menus.front()->menu()) return;
        bar->setActiveAction(menus.front());
        QMenu* first = menus.front()->menu();
        for (QAction* item : first->actions()) {
            if (!item->isSeparator() && item->isVisible() && item->isEnabled()) {
                first->setActiveAction(item);
                break;
            }
        }
    });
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
    // 15. An installation that never finished the onboarding starts with it; otherwise the
    // authorization screen comes first.
    if (!settings_.onboardingFinishDate()) {
        onboardingRuns_ = true;
        if (OnboardingSlot* slot = onboardingSlot(*mainWindowController().mainTabViewController())) slot->pager();
        mainWindowController().mainTabViewController()->presentOnboardingScreen(false);
        auto& center = platform::NotificationCenter::defaultCenter();
        onboardingObservation_ = platform::NotificationObservation(
            center, center.addObserver(kCWOnboardingDidFinish,
                                       platform::callbackOn(this, [this](const platform::Notification&) { onboardingDidFinish(); })));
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
    onboardingObservation_.reset();
    settings_.setOnboardingFinishDate(env_.now());
    showMainWindow();
    CWMainTabViewController* tabs = mainWindowController().mainTabViewController();
    tabs->presentAuthorizationFlow(true);
    // Its screens and player go once the authorization flow has taken the window.
    if (OnboardingSlot* slot = onboardingSlot(*tabs)) slot->finish();
}

bool CWAppDelegate::onboardingRuns() const { return onboardingRuns_ && !settings_.onboardingFinishDate(); }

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
    // The main-queue timers (nudges, survey, weekly rescan) count on a clock that stops while the
    // machine sleeps: after each resume they catch up with the wall clock.
    new platform::SleepWatcher(QDBusConnection::systemBus(), [] { platform::wallClockMainQueueTimers()->resync(); }, this);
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

void CWAppDelegate::setupStatusItem() {
    StatusItemMenus::Actions actions;
    actions.showMainWindow = [this] {
        showMainWindow();
        env_.application->activateIgnoringOtherApps();
    };
    actions.showPreferences = [this] { showPreferencesWindow(); };
    actions.logOut = [this] { logOutFromStatusItem(); };
    actions.logIn = [this] { logInFromStatusItem(); };
    actions.installChromeExtension = [this] { env_.installBrowserExtension(CWBrowserType::googleChrome); };
    actions.installBrowserExtension = [this] { showInstallBrowserExtension(); };
    actions.checkForUpdates = [this] { checkForUpdates(); };
    actions.quit = [this] { quitCompletely(); };
    actions.stopVPNService = [this] {
        const auto container = session_ ? session_->accessObjectsContainer() : nullptr;
        if (auto vpn = container ? container->vpnAccessObject() : nullptr) vpn->stopUserSession();
    };
    actions.selectSecureConnection = [this](std::function<void(bool)> completion) {
        if (CWMainViewController* main = mainViewController()) {
            main->selectSecureConnection(std::move(completion));
        } else {
            completion(false);
        }
    };
    actions.vpnConsentGranted = [this] { return settings_.vpnConsentGranted(); };
    statusItemMenus_ = new StatusItemMenus(std::move(actions), env_.events, CWBrowserExtensionWorkspace::isGoogleChromeBrowserInstalled(),
                                           this);  // child
    CWMainWindowController& window = mainWindowController();
    CWMainTabViewController* tabs = window.mainTabViewController();
    platform::observe(statusItemMenus_, tabs->currentTabObservable(),
                      [menus = statusItemMenus_](const unsigned&, const unsigned& tab) { menus->setCurrentTab(tab); }, true);
    platform::observe(statusItemMenus_, window.sheetPresent(),
                      [menus = statusItemMenus_](const bool&, const bool& present) { menus->setSheetPresent(present); }, true);
    platform::observe(statusItemMenus_, networkReachable_,
                      [menus = statusItemMenus_](const bool&, const bool& reachable) { menus->setNetworkReachable(reachable); }, true);
    if (authorization_) {
        statusItemMenus_->setCurrentScreen(authorization_->currentScreen());
        connect(authorization_, &AuthorizationTabViewController::currentScreenChanged, statusItemMenus_, &StatusItemMenus::setCurrentScreen);
    }

    statusItem_ = new ui::StatusItem(this);  // child
    statusItemMenus_->attach(statusItem_);
    connect(statusItem_, &ui::StatusItem::clicked, this, [this] {
        showMainWindow();
        env_.application->activateIgnoringOtherApps();
    });
    statusItem_->setVisible(settings_.statusItemEnabled());
}

QMenu* CWAppDelegate::statusMenu() const { return statusItemMenus_ ? statusItemMenus_->statusItemMenu() : nullptr; }

void CWAppDelegate::logOutFromStatusItem() {
    QUILLON_ASSERT_MAIN_THREAD();
    // Before the per-user set-up (the sign-up's create-password screen) no key is stored here yet.
    if (!managementItem_) return user()->signOut();
    QWidget* window = mainWindowController_ && mainWindowController_->isWindowVisible() ? mainWindowController_->window() : nullptr;
    switch (askBeforeLogOut(window)) {
        case LogOutChoice::cancel: return;
        case LogOutChoice::logOut: return user()->signOut();
        case LogOutChoice::saveKey:
            // After the status menu brought the main window forward, so the preferences window
            // ends up in front.
            QTimer::singleShot(0, this, [this] {
                showPreferencesPanel(QString::fromLatin1(PreferencesTabViewController::accountPreferences));
                preferencesWindowController().tabViewController()->accountViewController()->saveKeyBeforeLogOut();
            });
            return;
    }
}

void CWAppDelegate::showInstallBrowserExtension() {
    showPreferencesPanel(QString::fromLatin1(PreferencesTabViewController::extensionPreferences));
}

void CWAppDelegate::openWebPage(const QUrl& url) {
    QUILLON_ASSERT_MAIN_THREAD();
    QWidget* window = mainWindowController_ && mainWindowController_->isWindowVisible() ? mainWindowController_->window() : nullptr;
    ui::openInBrowser(url, env_.openUrl, window);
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
    if (authorization_) authorization_->selectLogInTab(false);
    mainWindowController().mainTabViewController()->presentAuthorizationFlow(false);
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
    std::shared_ptr<anti_tracking::CWAntiTrackingManager> manager;
    if (session_) {
        if (auto tracking = std::dynamic_pointer_cast<AntiTrackingSession>(session_->antiTrackingManager())) manager = tracking->manager();
    }
    browserExtensionWindow_->mainViewController()->setAntiTrackingAccessObject(manager);
    browserExtensionWindow_->mainViewController()->setPrivacyStateProvider(privacyStatusValues_);
    browserExtensionWindow_->showForDomain(domain);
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
        if (mainWindowController().isWindowVisible()) mainWindowController().close();
        if (preferencesWindowController_ && preferencesWindowController_->isWindowVisible()) preferencesWindowController_->close();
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
    const bool allowed = response == ui::Alert::secondButtonReturn;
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
    // The user asked to quit: Return and Escape both quit, and running on in the background is
    // a consent given only by its own button.
    alert.addButton(QStringLiteral("Don\u2019t Allow"));
    alert.addButton(QStringLiteral("Allow"));
    alert.escapeButtonIndex = 0;
    // The status item's shield, in the text colour of the look the alert is drawn in.
    const Appearance look = window ? appearanceOf(window) : appearanceOf(QApplication::palette());
    alert.icon = shieldIcon(look == Appearance::dark ? QColor(236, 238, 242) : QColor(32, 36, 44));
    return alert;
}

SoftwareUpdate& CWAppDelegate::softwareUpdate() {
    if (!softwareUpdate_) {
        softwareUpdate_ = new SoftwareUpdate(
            std::make_unique<platform::Updater>(deployment::updateFeedUrl(), QString::fromStdString(shared::versionString())),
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
    ui::Alert alert;
    alert.alertStyle = ui::Alert::Style::informational;
    alert.messageText = CWProductInfo::productName();
    alert.informativeText = tr("Version %1 (%2)").arg(CWProductInfo::productVersion(), CWProductInfo::productBuildNumber());
    alert.addButton(tr("OK"));
    alert.escapeButtonIndex = 0;
    QWidget* window = mainWindowController_ && mainWindowController_->isWindowVisible() ? mainWindowController_->window() : nullptr;
    aboutPanel_ = alert.makePanel(window).release();
    aboutPanel_->setAttribute(Qt::WA_DeleteOnClose);
    aboutPanel_->open();
}

void CWAppDelegate::checkForUpdates() {
    QUILLON_ASSERT_MAIN_THREAD();
    QWidget* window = mainWindowController_ && mainWindowController_->isWindowVisible() ? mainWindowController_->window() : nullptr;
    softwareUpdate().checkForUpdates(window);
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
    // A tunnel that outlived its user's session (or came up before the sign-in) ends with the program.
    if (const auto& link = env_.secureConnectionService; link && link->status().get() != CWVPNStatusDisconnected) {
        link->stopConnection();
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
    const QString entry = QStringLiteral(
                              "[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nX-GNOME-Autostart-enabled=true\n"
                              "NoDisplay=true\n")
                              .arg(CWProductInfo::agentProductName(), desktopEntryExecValue({program}));
    file.write(entry.toUtf8());
    file.commit();
}

}  // namespace app
