/*
 * Passes calls from the extension commands, the nudges and the per-user set-up on to the
 * application delegate, the main screen and the window's tabs. The delegate and the tabs are held
 * by guarded pointers, and the main screen is looked up again on each call, because it may not
 * exist yet. Calls that come too early are answered with failure or dropped, except that the dark
 * web view model is kept until the screen is made. The view models must therefore be set before
 * the user access object, whose setter decides from them what the feature panes receive.
 */
#include "app/shell/session_main_window.h"

#include "app/authorization/authorization_account.h"
#include "app/authorization/authorization_tab_view_controller.h"
#include "app/shell/cw_app_delegate.h"
#include "app/shell/feature_models.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_switching.h"
#include "app/shell/status_item_menus.h"
#include "app/shell/user_session_controller.h"
#include "app/ui/alert.h"
#include "app/ui/application.h"

namespace app {

// ---- MainScreenComponents

CWMainViewController* MainScreenComponents::mainScreen() const { return delegate_ ? delegate_->mainViewController() : nullptr; }

// The feature selections share this path: select names the main screen's method to run, and the
// completion is moved into it. Without a main screen the completion hears false at once, so a
// waiting caller still gets its answer; an empty completion is accepted there.
void MainScreenComponents::forward(void (CWMainViewController::*select)(SelectionCompletion), SelectionCompletion completion) {
    if (CWMainViewController* main = mainScreen()) {
        (main->*select)(std::move(completion));
    } else if (completion) {
        completion(false);
    }
}

void MainScreenComponents::selectAccountManager(SelectionCompletion c) { forward(&CWMainViewController::selectAccountManager, std::move(c)); }
void MainScreenComponents::selectExposedDataScanner(SelectionCompletion c) {
    forward(&CWMainViewController::selectExposedDataScanner, std::move(c));
}
void MainScreenComponents::selectAntiTracking(SelectionCompletion c) { forward(&CWMainViewController::selectAntiTracking, std::move(c)); }
void MainScreenComponents::selectCreditCardMasking(SelectionCompletion c) {
    forward(&CWMainViewController::selectCreditCardMasking, std::move(c));
}
void MainScreenComponents::selectSecureConnection(SelectionCompletion c) {
    forward(&CWMainViewController::selectSecureConnection, std::move(c));
}
void MainScreenComponents::selectSocialMediaAnalyzer(SelectionCompletion c) {
    forward(&CWMainViewController::selectSocialMediaAnalyzer, std::move(c));
}

// Either step is skipped when its object is gone, so the window can be shown without the
// application coming forward, and the reverse.
void MainScreenComponents::activateApplication() {
    if (delegate_) delegate_->showMainWindow();
    if (application_) application_->activateIgnoringOtherApps();
}

void MainScreenComponents::showDetailsForCardWithID(const QString& cardID, std::function<void(bool)> completion) {
    if (CWMainViewController* main = mainScreen()) {
        main->showDetailsForCardWithID(cardID, std::move(completion));
    } else {
        completion(false);
    }
}

void MainScreenComponents::addFundingSource(std::function<void(bool)> completion) {
    if (CWMainViewController* main = mainScreen()) {
        main->addFundingSource(std::move(completion));
    } else if (completion) {
        completion(false);
    }
}

// ---- SessionScreens

SessionScreens::SessionScreens(CWMainTabViewController* tabs, CWAppDelegate* delegate) : tabs_(tabs), delegate_(delegate) {}

// Asked anew on each call, so screens are let through as soon as the onboarding ends. Without a
// delegate the answer is false and nothing is held back.
bool SessionScreens::behindOnboarding() const { return delegate_ && delegate_->onboardingRuns(); }

// A request made during the onboarding is dropped, not queued; nothing here presents it again
// afterwards.
void SessionScreens::presentLoading(bool forward) {
    if (tabs_ && !behindOnboarding()) tabs_->presentLoadingScreen(forward);
}
void SessionScreens::presentLoadingData(bool forward) {
    if (tabs_ && !behindOnboarding()) tabs_->presentLoadingDataScreen(forward);
}
void SessionScreens::presentAuthorization(bool forward) {
    if (tabs_ && !behindOnboarding()) tabs_->presentAuthorizationFlow(forward);
}
// Not held back by the onboarding, unlike the loading, sign-in and keyring screens.
void SessionScreens::presentApplicationFlow(bool forward) {
    if (tabs_) tabs_->presentApplicationFlow(forward);
}
void SessionScreens::presentAutoLaunchConsent(bool forward) {
    if (tabs_) tabs_->presentAutoLaunchConsentScreen(forward);
}
void SessionScreens::selectLogInTab(bool forward, const QString& email, const QString& notice) {
    // The flow is made here when no presentation made it yet (a session restored at launch).
    auto* flow = tabs_ ? tabs_->loadScreenAs<AuthorizationTabViewController>(MainWindowStoryboard::userAuthorization) : nullptr;
    if (!flow) return;
    // The email is set before the tab is selected and the notice shown after it. An empty email
    // leaves the account's present one untouched.
    if (!email.isEmpty()) flow->account().setEmail(email);
    flow->selectLogInTab(forward);
    if (!notice.isEmpty()) flow->showLogInNotice(notice);
}
// When the onboarding holds this screen back, retry is dropped with it and is not called.
void SessionScreens::presentKeyringLocked(platform::KeychainError::Code error, std::function<void()> retry, bool forward) {
    if (tabs_ && !behindOnboarding()) tabs_->presentKeyringLockedScreen(error, std::move(retry), forward);
}

void SessionScreens::showLoadingFailure(const QString& sentence, std::function<void()> logOut) {
    if (tabs_) tabs_->setLoadingFailure(sentence, std::move(logOut));
}

void SessionScreens::showSignOutFailure(const QString& message, const QString& details) {
    // Shown without a nested event loop: the box deletes itself when closed.
    ui::Alert alert;
    alert.messageText = message;
    alert.informativeText = details;
    alert.addButton(QObject::tr("OK"));
    // release() gives up the smart pointer's ownership, because the panel must outlive this
    // function: open() returns at once. From here WA_DeleteOnClose is what frees it.
    ui::AlertPanel* panel = alert.makePanel(tabs_ ? tabs_->view()->window() : nullptr).release();
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->open();
}

// ---- SessionMainWindow

CWMainViewController* SessionMainWindow::mainScreen() const { return delegate_ ? delegate_->mainViewController() : nullptr; }

// Kept as well as passed on: when the main screen does not exist yet, setUserAccessObject() hands
// over the kept model once it has made the screen. Null clears both.
void SessionMainWindow::setDarkWebViewModel(std::shared_ptr<DarkWebViewModel> viewModel) {
    darkWeb_ = viewModel;
    if (CWMainViewController* main = mainScreen()) main->setDarkWebViewModel(std::move(viewModel));
}

// With null the panes get an empty FeaturePaneUser, which replaces the former user's objects;
// nothing here unloads the main screen.
void SessionMainWindow::setUserAccessObject(std::shared_ptr<session::AccessObject> object) {
    if (!delegate_) return;
    // A signed-out run never makes the main screen; the first set-up does, so that the main
    // screen's objects and banners have it before it is presented.
    if (object && !mainScreen() && delegate_->mainWindowController().mainTabViewController()->loadMainScreen()) {
        // The screen was only just made, so it missed the earlier setDarkWebViewModel() call.
        if (CWMainViewController* main = mainScreen(); main && darkWeb_) main->setDarkWebViewModel(darkWeb_);
    }
    FeaturePaneUser user;
    const std::shared_ptr<UserSessionController>& session = delegate_->session();
    if (object && session) {
        user.user = delegate_->user();
        user.accessObjects = session->accessObjectsContainer();
        user.antiTrackingManager = session->antiTrackingManager();
        // The view models handed over, by their own types as the composition made them.
        if (const std::shared_ptr<UserFeatureModels>& models = delegate_->userFeatureModels()) {
            // darkWeb_ and accounts_ only tell whether a model was handed over; the object itself
            // comes from the delegate's models. lock() gives null when that model has already
            // gone, so the pane's field can still be empty.
            if (darkWeb_) user.darkWebViewModel = models->darkWeb.lock();
            if (accounts_) user.accountManagerViewModel = models->savedLogins.lock();
        }
        user.coordinator = session->coordinator();
    }
    delegate_->setFeaturePaneUser(std::move(user));
}

// The menus get a copy and the main screen takes the original, so the move has to stay last.
// Either receiver may be absent without keeping the object from the other.
void SessionMainWindow::setVpnAccessObject(std::shared_ptr<session::VpnAccessObject> vpn) {
    if (StatusItemMenus* menus = delegate_ ? delegate_->statusItemMenus() : nullptr) menus->setVpnAccessObject(vpn);
    if (CWMainViewController* main = mainScreen()) main->setVpnAccessObject(std::move(vpn));
}

void SessionMainWindow::setAntiTrackingAccessObject(std::shared_ptr<CWAntiTrackingStateAccess> antiTracking) {
    if (CWMainViewController* main = mainScreen()) main->setAntiTrackingAccessObject(std::move(antiTracking));
}

void SessionMainWindow::showWindow() {
    if (delegate_) delegate_->showMainWindow();
}

void SessionMainWindow::selectSecureConnection() {
    // The empty completion means that nobody waits to hear whether the pane was selected.
    if (CWMainViewController* main = mainScreen()) main->selectSecureConnection({});
}

}  // namespace app
