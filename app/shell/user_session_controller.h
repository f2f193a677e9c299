#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "app/services/failure_texts.h"
#include "app/services/user_wrapper.h"
#include "app/services/user_wrapper_delegate.h"
#include "app/shell/user_session_collaborators.h"
#include "engine/networking/core/response_error.h"
#include "platform/core/observable.h"
#include "platform/dispatch/timer_scheduler.h"
#include "platform/notifications/notification_center.h"

namespace platform {
class DispatchGroup;
}

namespace app {

class CWPrivacyUserDefaults;
class EntitiesCoordinator;
class Settings;
class StatisticEvent;

// Builds every per-user service when a user becomes signed in and tears them down at sign-out,
// each in one fixed order: the loading screen, the REST client's tokens, the per-user settings,
// the masking managers, the Engine and its managers, the per-user databases and anti-tracking,
// the access objects, the view models, the extension server and the VPN credentials, then the
// main screen (or, until the auto-launch consent is given, the consent screen before it).
//
// The user bridge's delegate; owned by the application delegate through std::shared_ptr. Main
// thread only. Of the set-up's failures, only the user pool's refusal of the session signs the
// user out (a profile request or an Engine load fails, and the pool then refuses the session:
// NotAuthorized, UserNotFound); and so do an Engine load that fails on this side and a view-model
// build that fails. A profile request or an Engine load that fails otherwise (no network, no
// answer, a server error of the service or of the pool, an answer that could not be used, any
// refusal of the request by the service or by a filter or proxy in its place) keeps the session
// and is tried again when the network comes back or, while it works, after a back-off (15 s,
// doubling up to 5 minutes); an Engine load met with an answer it could not use is tried again
// every few seconds instead, so that the set-up goes on soon after the service answers properly
// again. A new user's first load includes the upload of the new client key, which may fail so
// too. So is the restore of a stored sign-in that the service could not answer; only a refusal
// of the stored session shows the log-in screen, with its address. When the user pool ends the
// session while it is in use, the user is signed out, and the log-in screen says so, with the
// address. From the start of a restore the loading screen says that it waits for the service, and
// while a restore or an Engine load waits to be tried again it says so; both with Log Out. The
// Engine is invalidated on a worker (it waits for the keychain); the next set-up's Engine loads
// wait until that invalidation has finished.
class UserSessionController final : public UserWrapperDelegate,
                                    public session::VpnAccessDelegate,
                                    public std::enable_shared_from_this<UserSessionController> {
    struct Token {};

public:
    struct Collaborators {
        std::shared_ptr<session::Screens> screens;
        // The preferences' account tab, given the signed-in user's account model (nullptr clears it).
        std::function<void(std::shared_ptr<AccountPreferencesManagement> item)> setManagementItem;
        // Ends every sheet of the interface and closes the session's questions (answered as
        // cancelled), so none of an ended session stays over the log-in screen with its user's
        // data.
        std::function<void()> dismissAllSheets;
        std::shared_ptr<session::MainWindow> mainWindow;
        std::shared_ptr<session::ExtensionPopover> extensionPopover;
        std::shared_ptr<session::PrivacyStateProvider> privacyStateProvider;
        std::shared_ptr<session::SecureConnectionService> secureConnectionService;
        // Gives the REST client the application's access-token provider.
        std::function<void()> attachAccessTokenProvider;
        // Handed to the extension server (see BrowserExtensionControllerParts).
        std::function<void(const QString& domain)> showBrowserExtensionWindow;
        // Sends a usage event; empty: Statistic::shared().
        std::function<void(const StatisticEvent& event)> sendEvent;
        // The settings stores; nullptr: Settings::standard(), CWPrivacyUserDefaults::privacyUserDefaults().
        Settings* settings = nullptr;
        CWPrivacyUserDefaults* privacyUserDefaults = nullptr;
        // Whether the network works, set on the main thread; nullptr: always reachable.
        platform::Observable<bool>* networkReachable = nullptr;
        // The timers of the retries' back-off; nullptr: TimerScheduler::mainQueue().
        std::shared_ptr<platform::TimerScheduler> timers;
        // Whether the system has a network at all, whatever the service answers; empty:
        // failures::networkReachable().
        std::function<bool()> hasNetwork;
        session::Factories factories;
    };

    // The pace at which an Engine load met with an answer it could not use is tried again.
    static constexpr double kSteadyRetrySeconds = 3;

    static std::shared_ptr<UserSessionController> create(Collaborators collaborators);
    UserSessionController(Token, Collaborators collaborators);

    // What the log-in screen says after a deletion the service refused as it refused the sign-in.
    static QString deletionRefusedNotice();
    // What the log-in screen says after the user pool ended the sign-in while it was in use.
    static QString signInEndedNotice();
    // What the log-in screen says after the sign-out the user's cause led to; empty for a plain
    // log-out.
    static QString signOutNotice(UserWrapper::SignOutCause cause);
    ~UserSessionController() override;
    UserSessionController(const UserSessionController&) = delete;
    UserSessionController& operator=(const UserSessionController&) = delete;

    // UserWrapperDelegate.
    void userDidSignOut(UserWrapper& user) override;
    void userWantsStartAuthorization(UserWrapper& user) override;
    void userDidStartLoadUserData(UserWrapper& user) override;
    void userDidFinishAuthorization(UserWrapper& user) override;
    // The keyring-locked screen; its Retry restores the stored sign-in again.
    void userDidFailToUnlockKeyring(UserWrapper& user, const platform::KeychainError& error) override;
    // An alert: the sign-out failed and the user is still signed in.
    void userDidFailToSignOut(UserWrapper& user, const engine::AuthenticationManagerError& error) override;
    // The log-in screen with the refused sign-in's address, saying that the sign-in ended.
    void userSignInWasRefused(UserWrapper& user, const QString& email) override;
    // Signs out without asking first (the user did not ask), keeping the security key: the log-in
    // screen that follows has the address and says that the sign-in ended.
    void userSignInDidEnd(UserWrapper& user) override;
    // The loading screen says that the service could not be reached, with Log Out, and the
    // restore is tried again when the network comes back or after a back-off.
    void userDidFailToLoadUserData(UserWrapper& user, const engine::AuthenticationManagerError& error) override;

    // The main screen, with the forward transition.
    void presentApplicationFlow();

    // VpnAccessDelegate: with an error, selects the Secure Connection feature.
    void vpnAccessDidFailConnecting(const std::optional<QString>& error) override;

    // The feedback survey manager, made by the application the first time the main screen shows
    // after a sign-in; stopped and dropped at sign-out.
    const std::shared_ptr<session::SurveyManager>& surveyManager() const { return surveyManager_; }
    void setSurveyManager(std::shared_ptr<session::SurveyManager> manager);
    // Made on first use (nullptr without a maker); dropped at sign-out.
    std::shared_ptr<session::BannerManager> bannerManager();

    // The signed-in user's objects; all empty while nobody is signed in.
    EntitiesCoordinator* coordinator() const { return coordinator_.get(); }
    const std::shared_ptr<session::CardMaskingManager>& cardMaskingManager() const { return cardMaskingManager_; }
    const std::shared_ptr<session::EmailMaskingManager>& emailMaskingManager() const { return emailMaskingManager_; }
    const std::shared_ptr<session::WebDomainDataController>& dataController() const { return dataController_; }
    const std::shared_ptr<session::AntiTrackingManager>& antiTrackingManager() const { return antiTrackingManager_; }
    const std::shared_ptr<session::AccessObjectsContainer>& accessObjectsContainer() const { return accessObjectsContainer_; }
    const std::shared_ptr<AccountPreferencesManagement>& accountPreferencesManagementItem() const {
        return accountPreferencesManagementItem_;
    }
    const std::shared_ptr<session::BrowserExtensionController>& browserExtensionController() const {
        return browserExtensionController_;
    }
    const std::shared_ptr<session::UserNotificationsManager>& userNotificationsManager() const { return userNotificationsManager_; }

private:
    void presentLoadingScreen();
    void viewModelsReady(const std::shared_ptr<UserWrapper>& user, const std::shared_ptr<DarkWebViewModel>& darkWebViewModel,
                         const std::shared_ptr<AccountManagerViewModel>& accountManagerViewModel,
                         const std::shared_ptr<CWDataGenerationController>& dataGenerationController);
    void autoLaunchConsentFinished();
    void setUpViewControllersData();
    void cleanViewControllersData();
    void startVPNService(const UserWrapper& user);
    void stopVPNService();
    void sendEvent(const StatisticEvent& event) const;
    // Signs the user out through the bridge when this set-up is still the current one, as a sign-in
    // the service ended (the security key stays).
    std::function<void()> signOutIfCurrent(const std::shared_ptr<UserWrapper>& user);
    // The set-up's profile request (the payment customer identifier), sent again later when it
    // failed and the user pool does not refuse the session.
    void requestProfile(const std::shared_ptr<UserWrapper>& user);
    // Asks the user pool whether the session stands (its tokens, then, with a token at hand, the
    // pool itself); answer runs on the main thread while this set-up is current: refused when the
    // pool refused the session (or nobody is signed in), else failure is what the pool met when it
    // gave no token for now (none when it gave one).
    void askPool(const std::shared_ptr<UserWrapper>& user,
                 std::function<void(bool refused, const std::optional<platform::Error>& failure)> answer);
    bool isNetworkReachable() const;
    // Whether the system has a network (Collaborators::hasNetwork).
    bool systemHasNetwork() const;
    // Loads the Engine (once an earlier user's Engine is invalidated), then the view models.
    void loadEngine(const std::shared_ptr<UserWrapper>& user, const std::shared_ptr<CWDataGenerationController>& dataGeneration);
    // Signs out when the pool refuses the session or the load failed on this side alone
    // (unavailable absent, and the pool gave a token); else loads again later, the loading screen
    // saying what the loads met (unavailable, as the coordinator gives it).
    void engineLoadFailed(const std::shared_ptr<UserWrapper>& user, const std::shared_ptr<CWDataGenerationController>& dataGeneration,
                          std::optional<engine::NetworkError> unavailable);

    // The loading screen's line for a failure the set-up tries again after (with Log Out), or,
    // with failure absent, none.
    void showLoadingFailure(const std::shared_ptr<UserWrapper>& user, std::optional<failures::Failure> failure);
    // The loading screen's line: the sentence with Log Out, or, with an empty sentence, none.
    void showLoadingLine(const std::shared_ptr<UserWrapper>& user, const QString& sentence);
    // A request of this set-up waiting to be sent again.
    struct Retry {
        bool pending = false;
        double delay = 0;  // the last back-off, in seconds
        platform::ObservationToken networkReturn;
        std::shared_ptr<platform::ScheduledTimer> timer;
    };
    enum class Pace { backOff, steady };
    // Runs again() once on the main queue, while this set-up is current: when the network comes
    // back, or, while it works, after the next back-off; at the steady pace, after
    // kSteadyRetrySeconds whatever the network (the back-off starts again afterwards).
    void retryLater(Retry& retry, std::function<void()> again, Pace pace = Pace::backOff);
    static void cancel(Retry& retry, bool resetBackOff);

    const Collaborators collaborators_;
    Settings& settings_;
    CWPrivacyUserDefaults& privacyUserDefaults_;

    // Counts set-ups and sign-outs; work queued by one set-up does nothing once it changed.
    unsigned long long generation_ = 0;
    // The signed-in user's address, for the log-in screen after the sign-out (the user bridge
    // has forgotten it by then).
    QString signedInEmail_;
    // Engine invalidations still running on workers.
    const std::shared_ptr<platform::DispatchGroup> invalidations_;

    std::shared_ptr<AccountPreferencesManagement> accountPreferencesManagementItem_;
    std::shared_ptr<session::CardMaskingManager> cardMaskingManager_;
    std::shared_ptr<session::EmailMaskingManager> emailMaskingManager_;
    std::unique_ptr<EntitiesCoordinator> coordinator_;
    std::shared_ptr<session::WebDomainDataController> dataController_;
    std::shared_ptr<session::AntiTrackingManager> antiTrackingManager_;
    std::shared_ptr<session::AccessObjectsContainer> accessObjectsContainer_;
    std::shared_ptr<session::BrowserExtensionController> browserExtensionController_;
    std::shared_ptr<session::UserNotificationsManager> userNotificationsManager_;
    std::shared_ptr<session::SurveyManager> surveyManager_;
    std::shared_ptr<session::BannerManager> bannerManager_;
    platform::NotificationObservation consentObservation_;
    const std::shared_ptr<platform::TimerScheduler> timers_;
    // A failed profile request and a failed Engine load, waiting to be tried again.
    Retry profileRetry_;
    Retry loadRetry_;
    // A restore of the stored sign-in that could not reach the service, waiting to be tried again.
    Retry restoreRetry_;
    // The sentence the loading screen's line shows now (empty: none).
    QString loadingLine_;
    // The context of the controller's later turns of the main thread (platform::runOn and
    // callbackOn): destroyed first, with the controller, so none of them runs afterwards.
    const std::unique_ptr<QObject> context_;
};

}  // namespace app
