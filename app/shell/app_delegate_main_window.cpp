// The main window's screens, its application menu and the status item as the application
// delegate supplies them, and the main screen's banners.
#include "app/shell/cw_app_delegate.h"

#include <QAction>
#include <QMenu>

#include "app/authorization/authorization_tab_view_controller.h"
#include "app/onboarding/onboarding_pager.h"
#include "app/onboarding/onboarding_screens.h"
#include "app/services/app_deployment.h"
#include "app/services/settings.h"
#include "app/shell/application_menu.h"
#include "app/shell/in_app_banner_manager.h"
#include "app/shell/onboarding_listener.h"
#include "app/shell/onboarding_slot.h"
#include "app/shell/privacy_state_provider.h"
#include "app/shell/screen_auto_launch_consent.h"
#include "app/shell/status_item_menus.h"
#include "app/shell/survey_session.h"
#include "app/shell/user_session_controller.h"
#include "app/ui/application.h"
#include "app/ui/status_item.h"
#include "platform/qt/observe.h"

namespace app {

// Builds the window controller on the first call and returns the same one afterwards. The four
// screen factories are registered before the controller is made, so they are in place by the time
// it exists. They only describe how to make a screen; each one runs when the storyboard is asked
// for its screen.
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
                                         // A bare pointer into the delegate, so the onboarding
                                         // screens may use these settings only while the delegate
                                         // lives. The listener maker below copies the ports
                                         // instead and does not need the delegate.
                                         environment.settings = &self->settings_;
                                         environment.makeListener = [ports = self->env_.extensionPorts] {
                                             CWBrowserExtensionConnectionListener::Options options;
                                             options.ports = ports;
                                             return makeOnboardingListener(std::move(options));
                                         };
                                         // The slot gets a function that makes the pager, not a
                                         // pager. The function owns a copy of environment, so it
                                         // stays usable after this factory has returned.
                                         return std::make_unique<OnboardingSlot>([environment] { return makeOnboardingPager(environment); });
                                     });
        ui::Storyboard::shared().add(storyboard, QString::fromLatin1(MainWindowStoryboard::userAuthorization),
                                     [self]() -> std::unique_ptr<QObject> {
                                         if (!self) return nullptr;
                                         auto flow = std::make_unique<AuthorizationTabViewController>(self->env_.authorizationEnvironment());
                                         // The delegate only notes the flow here; ownership passes
                                         // to the storyboard's caller with the return.
                                         self->authorization_ = flow.get();
                                         // The status item may be set up before or after this
                                         // flow. If its menus exist already, they are connected
                                         // here; if the flow came first, setupStatusItem makes the
                                         // connection.
                                         if (StatusItemMenus* menus = self->statusItemMenus_) {
                                             QObject::connect(flow.get(), &AuthorizationTabViewController::currentScreenChanged, menus,
                                                              &StatusItemMenus::setCurrentScreen);
                                         }
                                         // A user known before the flow existed is handed over
                                         // now. This follows the connection above, so a screen
                                         // change that setupUser causes reaches the menus.
                                         if (self->user_) flow->setupUser(self->user_);
                                         return flow;
                                     });
        ui::Storyboard::shared().add(storyboard, QString::fromLatin1(MainWindowStoryboard::main), [self]() -> std::unique_ptr<QObject> {
            if (!self) return nullptr;
            CWMainViewController::Environment environment;
            environment.events = self->env_.events;
            environment.panes = self->env_.featurePanes;
            environment.networkReachable = &self->networkReachable_;
            // Leaves a window that is already visible alone, whereas activateApplication below
            // shows it in every case and also brings the program to the front. The callbacks check
            // self again because the screen may call them after the delegate is gone.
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
            // The screen gets a privacy provider only while the delegate follows the privacy
            // status; the pane user is passed on in either case, so a screen made late starts with
            // the current one.
            if (self->followsPrivacyStatus_) main->setPrivacyStateProvider(self->privacyStateProvider_);
            main->setFeaturePaneUser(self->paneUser_);
            self->mainViewController_ = main.get();
            return main;
        });
        // The controller must be stored before setupMenus runs, because setupMenus reaches the
        // window through the member and not through this method.
        mainWindowController_ = std::make_unique<CWMainWindowController>(env_.events);
        mainWindowController_->setDelegate(this);
        setupMenus();
    }
    return *mainWindowController_;
}

void CWAppDelegate::setupMenus() {
    const ApplicationMenu menu = installApplicationMenu(mainWindowController_->window());
    preferencesAction_ = menu.preferences;
    connect(preferencesAction_, &QAction::triggered, this, &CWAppDelegate::showPreferencesWindow);
    connect(menu.installBrowserExtension, &QAction::triggered, this, &CWAppDelegate::showInstallBrowserExtension);
    connect(menu.checkForUpdates, &QAction::triggered, this, &CWAppDelegate::checkForUpdates);
    connect(menu.about, &QAction::triggered, this, &CWAppDelegate::openAbout);
    // The status menu's Log Out, with its question, while a user is signed in.
    logOutAction_ = menu.logOut;
    connect(logOutAction_, &QAction::triggered, this, &CWAppDelegate::logOutFromStatusItem);
    // Log Out depends on whether a user is signed in, so it is brought up to date each time the
    // menu is about to open. The direct call below covers the time before the first opening.
    connect(menu.menu, &QMenu::aboutToShow, this, &CWAppDelegate::updateLogOutAction);
    updateLogOutAction();
    quitAction_ = menu.quit;
    connect(quitAction_, &QAction::triggered, this, &CWAppDelegate::handleApplicationQuit);
    // One of the window's own actions, so its keys also work while a sheet has the keyboard.
    mainWindowController_->window()->addAction(quitAction_);
}

// Makes the status menus, feeds them the state they depend on, and attaches them to the status
// item last. It calls mainWindowController, so the main window is built here if nothing has asked
// for it yet.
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
    // Ends the program without a question, unlike the application menu's Quit, which may leave it
    // running in the background.
    actions.quit = [this] { quitCompletely(); };
    actions.stopVPNService = [this] {
        // The session, its container and the VPN object may each be absent; the action then does
        // nothing.
        const auto container = session_ ? session_->accessObjectsContainer() : nullptr;
        if (auto vpn = container ? container->vpnAccessObject() : nullptr) vpn->stopUserSession();
    };
    actions.selectSecureConnection = [this](std::function<void(bool)> completion) {
        if (CWMainViewController* main = mainViewController()) {
            main->selectSecureConnection(std::move(completion));
        } else {
            // Without a main screen nothing can be selected, so the caller is told false at once
            // and is not left waiting for an answer.
            completion(false);
        }
    };
    actions.vpnConsentGranted = [this] { return settings_.vpnConsentGranted(); };
    // Whether Chrome is installed is looked up once, here, when the menus are made.
    statusItemMenus_ = new StatusItemMenus(std::move(actions), env_.events, CWBrowserExtensionWorkspace::isGoogleChromeBrowserInstalled(),
                                           this);  // child
    CWMainWindowController& window = mainWindowController();
    CWMainTabViewController* tabs = window.mainTabViewController();
    // These three observations push the window's and the network's state into the menus. Each
    // handler ignores the old value and passes on the new one: going from tab 0 to tab 2 calls
    // setCurrentTab(2).
    platform::observe(statusItemMenus_, tabs->currentTabObservable(),
                      [menus = statusItemMenus_](const unsigned&, const unsigned& tab) { menus->setCurrentTab(tab); }, true);
    platform::observe(statusItemMenus_, window.sheetPresent(),
                      [menus = statusItemMenus_](const bool&, const bool& present) { menus->setSheetPresent(present); }, true);
    platform::observe(statusItemMenus_, networkReachable_,
                      [menus = statusItemMenus_](const bool&, const bool& reachable) { menus->setNetworkReachable(reachable); }, true);
    if (authorization_) {
        // The signal reports only later changes, so the screen already showing is set by hand
        // first.
        statusItemMenus_->setCurrentScreen(authorization_->currentScreen());
        connect(authorization_, &AuthorizationTabViewController::currentScreenChanged, statusItemMenus_, &StatusItemMenus::setCurrentScreen);
    }

    statusItem_ = new ui::StatusItem(this);  // child
    statusItemMenus_->attach(statusItem_);
    connect(statusItem_, &ui::StatusItem::clicked, this, [this] {
        showMainWindow();
        env_.application->activateIgnoringOtherApps();
    });
    // The item is made and wired even when the setting is off; the setting decides only whether it
    // shows.
    statusItem_->setVisible(settings_.statusItemEnabled());
}

// Gives nullptr while there is no main screen to put banners on. Otherwise each call makes a new
// banner manager, but all of them share the one survey.
std::shared_ptr<session::BannerManager> CWAppDelegate::makeBannerManager() {
    CWMainViewController* main = mainViewController();
    if (!main) return nullptr;
    auto banner = std::make_shared<CWInAppBannerManager>(main, main);
    // One feedback survey per run, made with the first banner manager over the main screen.
    if (!survey_) survey_ = std::make_shared<SurveySession>(main, settings_);
    // Runs on every call, also for a survey kept from an earlier banner manager.
    survey_->start();
    banner->setNpsManager(survey_);
    // The session may be absent at this point; the survey then goes only to the banner manager.
    if (session_) session_->setSurveyManager(survey_);
    return banner;
}

}  // namespace app
