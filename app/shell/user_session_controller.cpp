#include "app/shell/user_session_controller.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <utility>

#include "app/preferences/log_out_question.h"
#include "app/services/data_generation_controller.h"
#include "app/services/privacy_user_defaults.h"
#include "app/services/settings.h"
#include "app/services/statistics/statistic.h"
#include "app/services/user_wrapper.h"
#include "app/shell/entities_coordinator.h"
#include "app/shell/screen_auto_launch_consent.h"
#include "app/shell/screen_keyring_locked.h"
#include "app/shell/screen_loading.h"
#include "platform/core/log.h"
#include "platform/dispatch/dispatch_group.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app {

// This controller is no QObject (owned through std::shared_ptr, with its work guarded by
// weak_from_this() and the set-up generation): its later turns of the main thread go through the
// Qt bridge with a context object of its own, so they are dropped once the controller is gone.

namespace {

bool hasText(const std::optional<QString>& value) { return value && !value->isEmpty(); }

}  // namespace

std::shared_ptr<UserSessionController> UserSessionController::create(Collaborators collaborators) {
    return std::make_shared<UserSessionController>(Token{}, std::move(collaborators));
}

UserSessionController::UserSessionController(Token, Collaborators collaborators)
    : collaborators_(std::move(collaborators)),
      settings_(collaborators_.settings ? *collaborators_.settings : Settings::standard()),
      privacyUserDefaults_(collaborators_.privacyUserDefaults ? *collaborators_.privacyUserDefaults
                                                              : CWPrivacyUserDefaults::privacyUserDefaults()),
      invalidations_(platform::DispatchGroup::create()),
      timers_(collaborators_.timers ? collaborators_.timers : platform::TimerScheduler::mainQueue()),
      context_(std::make_unique<QObject>()) {}

UserSessionController::~UserSessionController() = default;

QString UserSessionController::deletionRefusedNotice() {
    return QCoreApplication::translate("UserSessionController",
                                       "Your Quillon account was not deleted: the service refused your sign-in. Log in with "
                                       "your password (this computer keeps your security key) and delete it again.");
}

QString UserSessionController::signInEndedNotice() {
    return QCoreApplication::translate("UserSessionController",
                                       "The service ended your sign-in. Log in again: your password is enough, as this "
                                       "computer keeps your security key.");
}

QString UserSessionController::signOutNotice(UserWrapper::SignOutCause cause) {
    switch (cause) {
    case UserWrapper::SignOutCause::signInEnded: return signInEndedNotice();
    case UserWrapper::SignOutCause::accountDeleted: return KeyringLockedViewController::accountDeletedNotice();
    case UserWrapper::SignOutCause::deletionRefused: return deletionRefusedNotice();
    case UserWrapper::SignOutCause::requested: break;
    }
    return {};
}

void UserSessionController::userDidStartLoadUserData(UserWrapper& user) {
    QUILLON_ASSERT_MAIN_THREAD();
    presentLoadingScreen();
    // The restore waits for the service, for as long as a request may wait when it does not
    // answer: the loading screen says so from the start, with Log Out, and claims no other work.
    // A try again after a failure keeps that failure's line, which says that Quillon tries again.
    if (loadingLine_.isEmpty()) showLoadingLine(user.shared_from_this(), LoadingFailureBox::restoreWaitSentence());
}

void UserSessionController::userWantsStartAuthorization(UserWrapper& user) {
    QUILLON_ASSERT_MAIN_THREAD();
    cancel(restoreRetry_, true);
    showLoadingFailure(user.shared_from_this(), std::nullopt);
    if (collaborators_.screens) collaborators_.screens->presentAuthorization(true);
}

void UserSessionController::userSignInWasRefused(UserWrapper& user, const QString& email) {
    QUILLON_ASSERT_MAIN_THREAD();
    platform::log("The service refused the stored sign-in; showing the log-in screen");
    cancel(restoreRetry_, true);
    showLoadingFailure(user.shared_from_this(), std::nullopt);
    if (!collaborators_.screens) return;
    collaborators_.screens->selectLogInTab(false, email, signInEndedNotice());
    collaborators_.screens->presentAuthorization(true);
}

void UserSessionController::userSignInDidEnd(UserWrapper& user) {
    QUILLON_ASSERT_MAIN_THREAD();
    platform::log("The signed-in user's session ended at the service; signing out");
    // The sign-in and the client key leave this computer as at any log-out, but the security key
    // stays for this address, as the user did not ask to leave (nor was asked the log-out's
    // question about the key). A keyring that keeps the sign-in says so in the sign-out's alert.
    user.signOutEndedSignIn();
}

void UserSessionController::userDidFailToLoadUserData(UserWrapper& user, const engine::AuthenticationManagerError& error) {
    QUILLON_ASSERT_MAIN_THREAD();
    // The sign-in stays stored: the user pool said nothing against it.
    const auto bridge = user.shared_from_this();
    platform::log("The stored sign-in could not be restored for now; restoring it again later: " + error.description());
    const bool hasNetwork = systemHasNetwork();
    const auto* network = error.networkError();
    showLoadingLine(bridge, network ? failures::retryingSentence(*network, hasNetwork)
                                    : failures::retryingSentence(failures::failureOf(error, hasNetwork)));
    // An answer that could not be used (a filter's page or refusal in the service's place) is
    // asked again every few seconds, as the set-up's loads are.
    retryLater(
        restoreRetry_,
        [weakUser = std::weak_ptr<UserWrapper>(bridge)] {
            if (auto bridge = weakUser.lock()) bridge->loadUserData();
        },
        network && failures::unusableAnswer(*network) ? Pace::steady : Pace::backOff);
}

void UserSessionController::showLoadingFailure(const std::shared_ptr<UserWrapper>& user, std::optional<failures::Failure> failure) {
    showLoadingLine(user, failure ? failures::retryingSentence(*failure) : QString());
}

void UserSessionController::showLoadingLine(const std::shared_ptr<UserWrapper>& user, const QString& sentence) {
    loadingLine_ = sentence;
    if (!collaborators_.screens) return;
    if (sentence.isEmpty()) {
        collaborators_.screens->showLoadingFailure(QString(), {});
        return;
    }
    // Log Out signs out as the main screen's does, with its notice from the start (the keyring
    // may keep the sign-out waiting; a window of its own, as this controller has none); when the
    // keyring keeps the sign-in, the alert says so and the line shown by then offers Log Out again.
    auto logOut = [weak = weak_from_this(), weakUser = std::weak_ptr<UserWrapper>(user)] {
        auto bridge = weakUser.lock();
        if (!bridge) return;
        logOutShowingProgress(nullptr, [weak, weakUser, bridge](std::function<void()> ended) {
            bridge->signOut([weak, weakUser, ended](const std::optional<engine::AuthenticationManagerError>& error) {
                ended();
                auto self = weak.lock();
                auto bridge = weakUser.lock();
                if (error && self && bridge && !self->loadingLine_.isEmpty()) self->showLoadingLine(bridge, self->loadingLine_);
            });
        });
    };
    collaborators_.screens->showLoadingFailure(sentence, std::move(logOut));
}

void UserSessionController::userDidFailToUnlockKeyring(UserWrapper& user, const platform::KeychainError& error) {
    QUILLON_ASSERT_MAIN_THREAD();
    cancel(restoreRetry_, true);
    showLoadingFailure(user.shared_from_this(), std::nullopt);
    if (!collaborators_.screens) return;
    std::weak_ptr<UserWrapper> weakUser = user.shared_from_this();
    collaborators_.screens->presentKeyringLocked(
        error.code,
        [weakUser] {
            if (auto bridge = weakUser.lock()) bridge->loadUserData();
        },
        true);
}

void UserSessionController::userDidFailToSignOut(UserWrapper& user, const engine::AuthenticationManagerError& error) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!collaborators_.screens) return;
    const auto* keychain = error.keychainError();
    const auto code = keychain ? keychain->code : platform::KeychainError::Code::failed;
    if (user.signOutCause() == UserWrapper::SignOutCause::accountDeleted) {
        // The account is gone from the service; only this computer's sign-in is left.
        collaborators_.screens->showSignOutFailure(KeyringLockedViewController::deletedAccountSignOutFailureTitle(),
                                                   KeyringLockedViewController::signOutFailureText(code));
        return;
    }
    collaborators_.screens->showSignOutFailure(KeyringLockedViewController::signOutFailureTitle(),
                                               KeyringLockedViewController::signOutFailureText(code));
}

void UserSessionController::presentLoadingScreen() {
    if (!collaborators_.screens) return;
    if (settings_.autoLaunchConsentGranted()) {
        collaborators_.screens->presentLoading(true);
    } else {
        collaborators_.screens->presentLoadingData(true);
    }
}

void UserSessionController::presentApplicationFlow() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (collaborators_.screens) collaborators_.screens->presentApplicationFlow(true);
}

std::function<void()> UserSessionController::signOutIfCurrent(const std::shared_ptr<UserWrapper>& user) {
    return [weak = weak_from_this(), current = generation_, weakUser = std::weak_ptr<UserWrapper>(user)] {
        auto self = weak.lock();
        auto bridge = weakUser.lock();
        if (!self || !bridge || self->generation_ != current) return;
        // The user did not ask to leave: the security key stays for the address, and the log-in
        // screen says that the sign-in ended.
        bridge->signOutEndedSignIn([weak, weakUser](const std::optional<engine::AuthenticationManagerError>& error) {
            // A failed set-up must not stay on its loading screen when the sign-out fails too (the
            // keyring stayed locked): the keyring-locked screen offers to restore the sign-in again.
            auto self = weak.lock();
            auto bridge = weakUser.lock();
            if (!error || !self || !bridge) return;
            if (const auto* keychain = error->keychainError()) self->userDidFailToUnlockKeyring(*bridge, *keychain);
        });
    };
}

bool UserSessionController::isNetworkReachable() const {
    return !collaborators_.networkReachable || collaborators_.networkReachable->get();
}

bool UserSessionController::systemHasNetwork() const {
    return collaborators_.hasNetwork ? collaborators_.hasNetwork() : failures::networkReachable();
}

void UserSessionController::cancel(Retry& retry, bool resetBackOff) {
    retry.pending = false;
    retry.networkReturn = {};
    if (retry.timer) retry.timer->invalidate();
    retry.timer.reset();
    if (resetBackOff) retry.delay = 0;
}

void UserSessionController::retryLater(Retry& retry, std::function<void()> again, Pace pace) {
    constexpr double kFirstDelaySeconds = 15;
    constexpr double kLastDelaySeconds = 300;
    cancel(retry, false);
    retry.pending = true;
    // Whichever comes first (the network's return or the timer) runs it; the other is dropped.
    auto once = platform::callbackOn(context_.get(), [weak = weak_from_this(), current = generation_, retry = &retry,
                                                      again = std::move(again)] {
        auto self = weak.lock();
        if (!self || self->generation_ != current || !retry->pending) return;
        cancel(*retry, false);
        again();
    });
    if (collaborators_.networkReachable) {
        retry.networkReturn = collaborators_.networkReachable->observe([once](bool, bool reachable) {
            if (reachable) once();
        });
    }
    if (pace == Pace::steady) {
        // Something answers: the network works whatever the probe says.
        retry.delay = 0;
        retry.timer = timers_->schedule(kSteadyRetrySeconds, once);
        return;
    }
    // Offline, the network's return is the signal; online, the service failed: ask again later.
    if (!isNetworkReachable()) return;
    retry.delay = retry.delay <= 0 ? kFirstDelaySeconds : std::min(retry.delay * 2, kLastDelaySeconds);
    retry.timer = timers_->schedule(retry.delay, once);
}

void UserSessionController::requestProfile(const std::shared_ptr<UserWrapper>& user) {
    cancel(profileRetry_, false);
    cardMaskingManager_->retrieveStripeID([weak = weak_from_this(), current = generation_, user](std::optional<platform::Error> error) {
        auto self = weak.lock();
        if (!self || self->generation_ != current) return;
        if (!error) {
            cancel(self->profileRetry_, true);
            return;
        }
        // Whoever refused or garbled the request (the service, or a filter or proxy in its place),
        // only the user pool's refusal ends the sign-in; otherwise the profile is asked for again.
        platform::log("The signed-in user's profile could not be had (" + error->text + ")");
        self->askPool(user, [weak, current, user](bool refused, const std::optional<platform::Error>&) {
            auto self = weak.lock();
            if (!self) return;
            if (refused) {
                platform::log("The user pool refused the signed-in user's session; signing out");
                return self->signOutIfCurrent(user)();
            }
            platform::log("Asking for the signed-in user's profile again later");
            self->retryLater(self->profileRetry_, [weak, current, user] {
                auto self = weak.lock();
                if (!self || self->generation_ != current || !self->cardMaskingManager_) return;
                self->requestProfile(user);
            });
        });
    });
}

void UserSessionController::askPool(const std::shared_ptr<UserWrapper>& user,
                                    std::function<void(bool refused, const std::optional<platform::Error>& failure)> answer) {
    user->requestTokenOrFailure(platform::callbackOn(
        context_.get(), [weak = weak_from_this(), current = generation_, weakUser = std::weak_ptr<UserWrapper>(user),
                         answer = std::move(answer)](const std::optional<QString>& accessToken, const std::optional<QString>&,
                                                     const std::optional<platform::Error>& failure) {
            auto self = weak.lock();
            if (!self || self->generation_ != current) return;
            if (!accessToken) {
                // No token without a word: nobody is signed in any more.
                const bool refused = !failure || failures::failureOf(*failure, true) == failures::Failure::signInEnded;
                return answer(refused, failure);
            }
            // A token at hand says only that the pool has not refused it yet: the pool is asked
            // whether it still knows the user (an account deleted elsewhere), so that only the
            // pool ends the sign-in, whoever refused the request.
            auto user = weakUser.lock();
            if (!user) return answer(false, std::nullopt);
            user->authenticationManager()->confirmSession(platform::callbackOn(
                self->context_.get(), [weak, current, answer](const std::optional<engine::AuthenticationManagerError>& refusal) {
                    auto self = weak.lock();
                    if (!self || self->generation_ != current) return;
                    answer(refusal && UserWrapper::poolKnowsNoSuchUser(*refusal), std::nullopt);
                }));
        }));
}

void UserSessionController::loadEngine(const std::shared_ptr<UserWrapper>& user,
                                       const std::shared_ptr<CWDataGenerationController>& dataGeneration) {
    std::weak_ptr<UserSessionController> weak = weak_from_this();
    const auto current = generation_;
    auto signOut = signOutIfCurrent(user);
    // The load starts once no earlier invalidation runs, whose last one ends on a worker.
    auto start = platform::callbackOn(context_.get(), [weak, current, user, dataGeneration, signOut] {
        auto self = weak.lock();
        if (!self || self->generation_ != current || !self->coordinator_) return;
        self->coordinator_->load([weak, current, user, dataGeneration, signOut](std::optional<platform::Error> error,
                                                                                std::optional<engine::NetworkError> unavailable) {
            auto self = weak.lock();
            if (!self || self->generation_ != current) return;
            if (error) return self->engineLoadFailed(user, dataGeneration, unavailable);
            cancel(self->loadRetry_, true);
            self->coordinator_->createViewModels(
                [weak, current, user, dataGeneration](std::shared_ptr<DarkWebViewModel> darkWeb,
                                                      std::shared_ptr<AccountManagerViewModel> accounts) {
                    auto self = weak.lock();
                    if (!self || self->generation_ != current) return;
                    self->viewModelsReady(user, darkWeb, accounts, dataGeneration);
                },
                signOut);
        });
    });
    invalidations_->notify(platform::DispatchQueue::global(), std::move(start));
}

void UserSessionController::engineLoadFailed(const std::shared_ptr<UserWrapper>& user,
                                             const std::shared_ptr<CWDataGenerationController>& dataGeneration,
                                             std::optional<engine::NetworkError> unavailable) {
    // The user pool decides whether the session stands: the Engine's requests carry no token when
    // the pool could not give one, and whatever else refused them (the service, or a filter or
    // proxy in its place) says nothing about the sign-in.
    askPool(user, [weak = weak_from_this(), user, dataGeneration, unavailable](bool refused, const std::optional<platform::Error>& failure) {
        auto self = weak.lock();
        if (!self) return;
        if (refused || (!failure && !unavailable)) {
            platform::log(refused ? "The user pool refused the signed-in user's session; signing out"
                                  : "The signed-in user's data could not be loaded on this computer; signing out");
            return self->signOutIfCurrent(user)();
        }
        const std::string reason = unavailable ? unavailable->description() : failure->text;
        platform::log("The signed-in user's data could not be loaded for now (" + reason + "); loading again later");
        // The loading screen says so, with Log Out, instead of spinning for the whole outage: what
        // the loads met (no answer, a server error, an answer that could not be used), else that
        // the service was not reached or, when the system has no network, that there is none.
        // (The reachability's probe is of the service, so it fails with the service alone.)
        const bool hasNetwork = self->systemHasNetwork();
        self->showLoadingLine(user, unavailable ? failures::retryingSentence(*unavailable, hasNetwork)
                                                : failures::retryingSentence(
                                                      failures::onNetwork(failures::Failure::serviceUnreachable, hasNetwork)));
        // An answer came, only not one the set-up can use (a filter's page, a list in another
        // shape, a refusal on the way): asked again at a short steady pace, the set-up goes on
        // within seconds of the service answering properly. A service that does not answer, or
        // fails, is given the back-off.
        const Pace pace = unavailable && failures::unusableAnswer(*unavailable) ? Pace::steady : Pace::backOff;
        self->retryLater(
            self->loadRetry_,
            [weak, user, dataGeneration] {
                if (auto self = weak.lock()) self->loadEngine(user, dataGeneration);
            },
            pace);
    });
}

void UserSessionController::userDidFinishAuthorization(UserWrapper& userWrapper) {
    QUILLON_ASSERT_MAIN_THREAD();
    const auto user = userWrapper.shared_from_this();
    const auto current = ++generation_;
    cancel(profileRetry_, true);
    cancel(loadRetry_, true);
    cancel(restoreRetry_, true);
    // The service answered: a line from a failed restore goes until the set-up fails itself.
    showLoadingFailure(user, std::nullopt);
    const auto& factories = collaborators_.factories;
    std::weak_ptr<UserSessionController> weak = weak_from_this();
    const QString username = user->username().value_or(QString());
    const QString email = user->email().value_or(QString());
    signedInEmail_ = email;

    // 1. The loading screen.
    presentLoadingScreen();
    // 2. The account preferences, on a later turn of the main thread.
    platform::runOn(context_.get(), [weak, current, user] {
        auto self = weak.lock();
        if (!self || self->generation_ != current) return;
        const auto& make = self->collaborators_.factories.accountPreferencesManagementItem;
        self->accountPreferencesManagementItem_ = make ? make(user) : nullptr;
        if (self->collaborators_.setManagementItem) self->collaborators_.setManagementItem(self->accountPreferencesManagementItem_);
    });
    // 3. The REST client's tokens.
    if (collaborators_.attachAccessTokenProvider) collaborators_.attachAccessTokenProvider();
    // 4.-6. The per-user settings and the first dates.
    privacyUserDefaults_.setCurrentPrivacyUser(user->username());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (!privacyUserDefaults_.firstSignUpDate()) privacyUserDefaults_.setFirstSignUpDate(now);
    if (!settings_.firstLoginDate()) settings_.setFirstLoginDate(now);
    // 7. The card-masking manager (none in this system). A customer-identifier request that the
    // service refuses signs the user out; the tear-down's log-in screen is the last screen shown.
    cardMaskingManager_ = factories.cardMaskingManager ? factories.cardMaskingManager() : nullptr;
    if (cardMaskingManager_) requestProfile(user);
    // 8. The masked e-mail addresses.
    emailMaskingManager_ = factories.emailMaskingManager ? factories.emailMaskingManager(email) : nullptr;
    if (emailMaskingManager_) emailMaskingManager_->updateEmailsList();
    // 9. The user's Engine.
    coordinator_ = factories.coordinator(*user);
    // 10.-12. The per-user databases and anti-tracking.
    dataController_ = factories.dataController ? factories.dataController(username) : nullptr;
    if (dataController_) dataController_->loadDatabases();
    if (cardMaskingManager_) {
        cardMaskingManager_->setDataController(dataController_);
        cardMaskingManager_->reloadData();
    }
    antiTrackingManager_ = factories.antiTrackingManager ? factories.antiTrackingManager(dataController_) : nullptr;
    // 13. The access objects.
    accessObjectsContainer_ =
        factories.accessObjectsContainer ? factories.accessObjectsContainer(user, cardMaskingManager_, antiTrackingManager_) : nullptr;
    if (accessObjectsContainer_) {
        if (auto vpn = accessObjectsContainer_->vpnAccessObject()) vpn->setDelegate(weak);
    }
    if (collaborators_.privacyStateProvider) collaborators_.privacyStateProvider->setContainer(accessObjectsContainer_);
    // 14. Data generation, kept by the extension server once that exists.
    std::shared_ptr<CWDataGenerationController> dataGeneration = CWDataGenerationController::create(emailMaskingManager_);
    // 15.-16.
    sendEvent(Statistic::login());
    if (!settings_.onboardingFinishDate()) settings_.setOnboardingFinishDate(now);
    // 17. The Engine's managers, once an earlier user's Engine is invalidated, then the view
    // models.
    loadEngine(user, dataGeneration);
}

void UserSessionController::viewModelsReady(const std::shared_ptr<UserWrapper>& user, const std::shared_ptr<DarkWebViewModel>& darkWeb,
                                            const std::shared_ptr<AccountManagerViewModel>& accounts,
                                            const std::shared_ptr<CWDataGenerationController>& dataGeneration) {
    const auto& factories = collaborators_.factories;
    auto& mainWindow = collaborators_.mainWindow;
    showLoadingFailure(user, std::nullopt);
    // V1.
    if (mainWindow) {
        mainWindow->setAccountManagerViewModel(accounts);
        mainWindow->setDarkWebViewModel(darkWeb);
    }
    // V2. The extension server.
    if (factories.browserExtensionController) {
        browserExtensionController_ = factories.browserExtensionController(session::BrowserExtensionControllerParts{
            dataController_, dataGeneration, accessObjectsContainer_ ? accessObjectsContainer_->cardMaskingAccessObject() : nullptr,
            antiTrackingManager_, accounts, collaborators_.showBrowserExtensionWindow, user});
    }
    if (browserExtensionController_) browserExtensionController_->startServer();
    // V3.-V4.
    setUpViewControllersData();
    startVPNService(*user);
    // V5. The main screen, or the consent screen first until consent was given.
    if (settings_.autoLaunchConsentGranted()) {
        presentApplicationFlow();
    } else {
        if (collaborators_.screens) collaborators_.screens->presentAutoLaunchConsent(true);
        auto& center = platform::NotificationCenter::defaultCenter();
        std::weak_ptr<UserSessionController> weak = weak_from_this();
        consentObservation_ = platform::NotificationObservation(
            center, center.addObserver(
                        AutoLaunchConsentViewController::AutoLaunchConsentFinishedNotification,
                        [weak](const platform::Notification&) {
                            if (auto self = weak.lock()) self->autoLaunchConsentFinished();
                        },
                        platform::DispatchQueue::main()));
    }
    // V6. The account's address is scanned again at every set-up.
    const auto email = user->email();
    if (hasText(email) && darkWeb) darkWeb->scan(*email, false, true);
    // V7.-V9.
    if (collaborators_.privacyStateProvider) collaborators_.privacyStateProvider->setDarkWebViewModel(darkWeb);
    userNotificationsManager_ = factories.userNotificationsManager ? factories.userNotificationsManager(darkWeb) : nullptr;
    if (userNotificationsManager_) userNotificationsManager_->scheduleNotifications();
    if (auto banner = bannerManager()) banner->setBrowserExtensionCommunication(browserExtensionController_);
}

void UserSessionController::autoLaunchConsentFinished() {
    QUILLON_ASSERT_MAIN_THREAD();
    consentObservation_.reset();
    if (collaborators_.mainWindow) collaborators_.mainWindow->showWindow();
    presentApplicationFlow();
}

void UserSessionController::setUpViewControllersData() {
    const auto& container = accessObjectsContainer_;
    const auto& provider = collaborators_.privacyStateProvider;
    if (auto& window = collaborators_.mainWindow) {
        window->setUserAccessObject(container ? container->userAccessObject() : nullptr);
        window->setVpnAccessObject(container ? container->vpnAccessObject() : nullptr);
        window->setCardMaskingAccessObject(container ? container->cardMaskingAccessObject() : nullptr);
        window->setAntiTrackingAccessObject(container ? container->antiTrackingAccessObject() : nullptr);
        window->setPrivacyStateProvider(provider);
    }
    if (auto& popover = collaborators_.extensionPopover) {
        popover->setAntiTrackingAccessObject(container ? container->antiTrackingBrowserAccessObject() : nullptr);
        popover->setPrivacyStateProvider(provider);
    }
}

void UserSessionController::cleanViewControllersData() {
    if (auto& window = collaborators_.mainWindow) {
        window->setDarkWebViewModel(nullptr);
        window->setVpnAccessObject(nullptr);
        window->setUserAccessObject(nullptr);
        window->setAccountManagerViewModel(nullptr);
        window->setCardMaskingAccessObject(nullptr);
        window->setAntiTrackingAccessObject(nullptr);
        window->setPrivacyStateProvider(nullptr);
    }
    if (auto& popover = collaborators_.extensionPopover) {
        popover->setAntiTrackingAccessObject(nullptr);
        popover->setPrivacyStateProvider(nullptr);
    }
}

void UserSessionController::startVPNService(const UserWrapper& user) {
    const auto login = user.vpnLogin();
    const auto password = user.vpnPassword();
    if (hasText(login) && hasText(password) && collaborators_.secureConnectionService) {
        collaborators_.secureConnectionService->setupWithUsername(*login, *password);
    }
}

void UserSessionController::stopVPNService() {
    if (accessObjectsContainer_) {
        if (auto vpn = accessObjectsContainer_->vpnAccessObject()) vpn->stopUserSession();
    }
    // The service outlives the session: the next user must not connect with this one's account.
    if (collaborators_.secureConnectionService) collaborators_.secureConnectionService->clearCredentials();
}

void UserSessionController::vpnAccessDidFailConnecting(const std::optional<QString>& error) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (error && collaborators_.mainWindow) collaborators_.mainWindow->selectSecureConnection();
}

void UserSessionController::setSurveyManager(std::shared_ptr<session::SurveyManager> manager) {
    QUILLON_ASSERT_MAIN_THREAD();
    surveyManager_ = std::move(manager);
}

std::shared_ptr<session::BannerManager> UserSessionController::bannerManager() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!bannerManager_ && collaborators_.factories.bannerManager) bannerManager_ = collaborators_.factories.bannerManager();
    return bannerManager_;
}

void UserSessionController::userDidSignOut(UserWrapper& user) {
    QUILLON_ASSERT_MAIN_THREAD();
    // Work queued by the set-up that just ended does nothing from now on.
    ++generation_;
    cancel(profileRetry_, true);
    cancel(loadRetry_, true);
    cancel(restoreRetry_, true);
    showLoadingLine(nullptr, QString());
    // 1.-3.
    sendEvent(Statistic::logout());
    accountPreferencesManagementItem_.reset();
    platform::runOn(context_.get(), [weak = weak_from_this()] {
        auto self = weak.lock();
        if (self && self->collaborators_.setManagementItem) self->collaborators_.setManagementItem(nullptr);
    });
    bannerManager_.reset();
    // 4.-6.
    stopVPNService();
    cleanViewControllersData();
    accessObjectsContainer_.reset();
    emailMaskingManager_.reset();
    // 7.-9.
    if (dataController_) dataController_->unloadDatabases();
    dataController_.reset();
    if (browserExtensionController_) browserExtensionController_->stopServer();
    browserExtensionController_.reset();
    cardMaskingManager_.reset();
    antiTrackingManager_.reset();
    // 10.-11.
    if (auto& provider = collaborators_.privacyStateProvider) {
        provider->setContainer(nullptr);
        provider->setDarkWebViewModel(nullptr);
    }
    // No sheet or question of the ended session (a breach-ownership code, a card's deletion, a
    // survey, a login's removal) stays over the log-in screen with its user's data; an open
    // question is answered as cancelled.
    if (collaborators_.dismissAllSheets) collaborators_.dismissAllSheets();
    if (auto& screens = collaborators_.screens) {
        screens->selectLogInTab(false, std::exchange(signedInEmail_, QString()), signOutNotice(user.signOutCause()));
        screens->presentAuthorization(false);
    }
    // 12. Per-user settings read nothing until the next set-up.
    privacyUserDefaults_.setCurrentPrivacyUser(std::nullopt);
    // 13. The Engine deletes the local secrets and the client key on a worker; the work under way
    // keeps the Engine until then, and the coordinator with the user's managers goes now.
    if (coordinator_) {
        invalidations_->enter();
        coordinator_->invalidate([invalidations = invalidations_](bool removed) {
            if (!removed) platform::log("The client key may remain in the keychain after sign-out");
            invalidations->leave();
        });
        coordinator_.reset();
    }
    // 14.-15.
    userNotificationsManager_.reset();
    if (surveyManager_) surveyManager_->stop();
    surveyManager_.reset();
}

void UserSessionController::sendEvent(const StatisticEvent& event) const {
    if (collaborators_.sendEvent) {
        collaborators_.sendEvent(event);
    } else {
        Statistic::shared().sendEvent(event);
    }
}

}  // namespace app
