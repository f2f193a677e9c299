// The per-user set-up and sign-out against recording fakes of the parts not built here, with the
// real user bridge, Engine, stand-in and Secret Service: every step in order, the consent screen
// before the first main screen, a set-up the user pool refused or whose load failed on this side
// ending on the log-in screen without an extension server, a customer-identifier request that
// fails otherwise sent again, and a sign-out that leaves no per-user state behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "app/services/privacy_user_defaults.h"
#include "app/services/rest/rest_error.h"
#include "app/services/user_wrapper.h"
#include "app/shell/entities_coordinator.h"
#include "app/shell/screen_keyring_locked.h"
#include "app/shell/user_session_controller.h"
#include "engine/auth/user_pool_error.h"
#include "engine/auth/master_secret_storage.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/secrets/database/secret_storage_provider.h"
#include "engine/networking/core/response_error.h"
#include "platform/core/observable.h"
#include "platform/notifications/notification_center.h"
#include "tests/app/shell/support/engine_faults.h"
#include "tests/app/shell/support/fake_view_models.h"
#include "tests/app/shell/support/session_fakes.h"
#include "tests/app/support/manual_timers.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_user.h"

using namespace core_testing;
using app::UserSessionController;
using app::UserWrapper;
using Lines = std::vector<std::string>;
using ProfileAnswers = std::vector<std::optional<platform::Error>>;

namespace {

// The restored sign-in test spells this address out in its expected view-model calls, so a change
// here has to be made there too.
constexpr char kSessionEmail[] = "session@example.com";

// The fakes write into one shared log, so a test can compare the order of calls across different
// objects. Tests make a controller with makeController, connect a UserWrapper to it as its source
// of sign-in events, wait for a known log line and then compare the lines. The view models have a
// log of their own, so their order against the other calls is not checked.
class UserSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(user.standin.isRunning()) << user.standin.errorString().toStdString(); }

    // With card-masking answers, a card-masking manager that gives them to its profile requests.
    std::shared_ptr<UserSessionController> makeController(std::optional<ProfileAnswers> cardMaskingAnswers = std::nullopt) {
        // Most lambdas below take their own copy of the log pointer. Two factories capture the
        // fixture itself, and the settings and the reachability are handed over as pointers, so
        // the fixture has to outlive the controller.
        UserSessionController::Collaborators c;
        c.networkReachable = &reachable;
        // The controller gets the timers the fixture holds at this moment. A test that wants fresh
        // ones has to replace the field before calling makeController.
        c.timers = timers;
        c.screens = screens = std::make_shared<FakeScreens>(log);
        c.setManagementItem = [log = log](std::shared_ptr<app::AccountPreferencesManagement> item) {
            // The line says whether an item was given, as "object" or "none", but not which one.
            // Tests that care about identity compare the pointers themselves.
            log->add("preferences.setManagementItem " + name(item.get()));
        };
        c.mainWindow = mainWindow;
        c.extensionPopover = std::make_shared<FakeExtensionPopover>(log);
        c.privacyStateProvider = std::make_shared<FakePrivacyStateProvider>(log);
        c.secureConnectionService = std::make_shared<FakeSecureConnectionService>(log);
        c.attachAccessTokenProvider = [log = log] { log->add("tokens.attach"); };
        c.sendEvent = [log = log](const app::StatisticEvent& event) { log->add("event " + event.name().toStdString()); };
        c.settings = &scoped.settings();
        c.privacyUserDefaults = &privacy;
        auto& f = c.factories;
        f.accountPreferencesManagementItem = [](auto) { return std::make_shared<FakeManagementItem>(); };
        // Without answers this factory stays unset, and the expected steps then show "none"
        // wherever a card-masking object would be named.
        if (cardMaskingAnswers) {
            // The closure keeps its own copy of the answers, so a second manager made from it
            // starts again with the full list.
            f.cardMaskingManager = [log = log, answers = *cardMaskingAnswers] {
                log->add("cardMasking.make");
                return std::make_shared<FakeCardMaskingManager>(log, answers);
            };
        }
        f.emailMaskingManager = [log = log](const QString& email) {
            log->add("emailMasking.make " + email.toStdString());
            return std::make_shared<FakeEmailMaskingManager>(log);
        };
        f.coordinator = [log = log, viewModels = viewModels](const UserWrapper& bridge) {
            log->add("coordinator.make " + bridge.email().value_or("?").toStdString());
            // The coordinator is the real one, with fake view models. The host name ends in
            // .invalid, a reserved top-level name that does not resolve, so nothing can be reached
            // through it.
            return std::make_unique<app::EntitiesCoordinator>(bridge, fakeViewModelFactories(viewModels), engine::EngineOptions{},
                                                              "api.invalid");
        };
        f.dataController = [this](const QString& username) {
            log->add("dataController.make " + username.toStdString());
            return std::make_shared<FakeDataController>(log);
        };
        f.antiTrackingManager = [log = log](auto dataController) {
            log->add("antiTracking.make " + name(dataController.get()));
            return std::make_shared<FakeAntiTrackingManager>();
        };
        f.accessObjectsContainer = [log = log](auto bridge, auto cardMasking, auto antiTracking) {
            log->add("accessObjects.make " + name(bridge.get()) + " " + name(cardMasking.get()) + " " + name(antiTracking.get()));
            return std::make_shared<FakeAccessObjectsContainer>(log);
        };
        // The fake takes over the parts and is also kept in the fixture, so a test can look at
        // what the controller handed over, even after the controller has dropped its own
        // reference.
        f.browserExtensionController = [this](app::session::BrowserExtensionControllerParts parts) {
            log->add("extension.make");
            extension = std::make_shared<FakeExtensionController>(log, std::move(parts));
            return extension;
        };
        f.userNotificationsManager = [log = log](auto darkWeb) {
            log->add("notifications.make " + name(darkWeb.get()));
            return std::make_shared<FakeNotificationsManager>(log);
        };
        f.bannerManager = [log = log] {
            log->add("banner.make");
            return std::make_shared<FakeBannerManager>(log);
        };
        return UserSessionController::create(std::move(c));
    }

    // Waits until the log holds the line (60 s at most).
    bool waitForLine(const std::string& line) {
        // The search covers the whole log, not just what came after a mark. A line left by an
        // earlier sign-in would end the wait at once, so tests clear the log between passes or
        // look at log->since(mark) instead.
        return testing_support::waitFor([&] { return log->contains(line); }, std::chrono::seconds(60));
    }

    // The order of these fields matters, as members are initialised in the order of declaration:
    // privacy reads the store of scoped, and mainWindow takes the log.
    app_testing::ScopedSettings scoped;
    platform::Observable<bool> reachable{true};
    // These timers run when a test fires them, so a back-off can be checked without waiting for
    // it.
    std::shared_ptr<app_testing::ManualTimers> timers = std::make_shared<app_testing::ManualTimers>();
    app::CWPrivacyUserDefaults privacy{scoped.store()};
    StandinUser user{"core-user-session."};
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<ViewModelLog> viewModels = std::make_shared<ViewModelLog>();
    std::shared_ptr<FakeMainWindow> mainWindow = std::make_shared<FakeMainWindow>(log);
    std::shared_ptr<FakeScreens> screens;  // those of the last controller made
    // Stays null until the factory has run. A test with several passes resets it, so that a
    // controller from an earlier pass is not mistaken for the current one.
    std::shared_ptr<FakeExtensionController> extension;
};

// The set-up's steps up to the Engine load, for a user with the given address.
Lines setUpSteps(const std::string& email, const char* loadingScreen) {
    // Thirteen lines, compared in order. In the access-objects line the three words stand for the
    // bridge, the card-masking manager and the anti-tracking manager, so "object none object" is a
    // set-up without card masking.
    return {loadingScreen,
            "tokens.attach",
            "emailMasking.make " + email,
            "emailMasking.updateEmailsList",
            "coordinator.make " + email,
            "dataController.make " + email,
            "dataController.loadDatabases",
            "antiTracking.make object",
            "accessObjects.make object none object",
            "vpnAccess.setDelegate object",
            "privacyState.setContainer object",
            "event login",
            "preferences.setManagementItem object"};
}

// The steps once the view models are ready, up to the consent or main screen (inclusive).
Lines viewModelSteps(const std::optional<std::string>& vpnLogin, const char* screen) {
    // The extension server starts before the main window gets its access objects. With a VPN login
    // the whole list has 18 lines: these 11, the connection set-up, the screen and the five steps
    // added after it. Without one it has 17.
    Lines lines = {"mainWindow.setAccountManagerViewModel object",
                   "mainWindow.setDarkWebViewModel object",
                   "extension.make",
                   "extension.startServer",
                   "mainWindow.setUserAccessObject object",
                   "mainWindow.setVpnAccessObject object",
                   "mainWindow.setCardMaskingAccessObject none",
                   "mainWindow.setAntiTrackingAccessObject object",
                   "mainWindow.setPrivacyStateProvider object",
                   "popover.setAntiTrackingAccessObject object",
                   "popover.setPrivacyStateProvider object"};
    // An account without a VPN login leaves the line out altogether, so an unexpected connection
    // set-up shows as a difference between the lists.
    if (vpnLogin) lines.push_back("secureConnection.setup " + *vpnLogin);
    lines.push_back(screen);
    // The set-up goes on after the screen is shown. The banner line is the last one, which is why
    // tests wait for it before they compare the complete log.
    for (const char* line : {"privacyState.setDarkWebViewModel object", "notifications.make object", "notifications.schedule",
                             "banner.make", "banner.setBrowserExtensionCommunication object"}) {
        lines.push_back(line);
    }
    return lines;
}

// The windows let go of their objects before the databases are unloaded and the extension server
// stops, and the log-in screen comes last. The reset of the preferences item is missing because it
// is deferred until after the tear-down; a test expects it separately.
const Lines kTearDownSteps = {"event logout",
                              "vpnAccess.stopUserSession",
                              "secureConnection.clearCredentials",
                              "mainWindow.setDarkWebViewModel none",
                              "mainWindow.setVpnAccessObject none",
                              "mainWindow.setUserAccessObject none",
                              "mainWindow.setAccountManagerViewModel none",
                              "mainWindow.setCardMaskingAccessObject none",
                              "mainWindow.setAntiTrackingAccessObject none",
                              "mainWindow.setPrivacyStateProvider none",
                              "popover.setAntiTrackingAccessObject none",
                              "popover.setPrivacyStateProvider none",
                              "dataController.unloadDatabases",
                              "extension.stopServer",
                              "privacyState.setContainer none",
                              "privacyState.setDarkWebViewModel none",
                              "authorization.selectLogIn still",
                              "screens.authorization still"};

// The user pool's tokens as the test switches them: passed on, failing for now (the pool's
// answer to the renewal could not be read), or refused (the session ended).
class SwitchedTokens final : public engine::TokensProvider {
public:
    enum class Mode { pass, fail, refuse };
    explicit SwitchedTokens(std::shared_ptr<engine::TokensProvider> inner) : inner_(std::move(inner)) {}
    // Goes through tokensOrFailure, so the mode governs both entry points; the failure is dropped
    // because this completion has no place for it.
    void tokens(Completion completion) override {
        tokensOrFailure([completion](auto access, auto identity, auto) { completion(std::move(access), std::move(identity)); });
    }
    void tokensOrFailure(DetailedCompletion completion) override {
        // The mode is read on each request, so a switch takes effect from the next one, while a
        // request already passed on keeps the inner provider's answer.
        switch (mode.load()) {
            case Mode::pass: return inner_->tokensOrFailure(std::move(completion));
            case Mode::fail:
                // No answer counts as a passing trouble, after which the load is tried again. The
                // "ended" failure below is the one that closes the session.
                return completion(std::nullopt, std::nullopt, engine::NetworkError::signIn(engine::SignInFailure::noAnswer, "HTTP 500"));
            case Mode::refuse:
                return completion(std::nullopt, std::nullopt, engine::NetworkError::signIn(engine::SignInFailure::ended, "refused"));
        }
    }
    // Atomic, so that the test can switch it while a request reads it on another thread.
    std::atomic<Mode> mode{Mode::pass};

private:
    const std::shared_ptr<engine::TokensProvider> inner_;
};

// Takes the first list by value, so a shared one such as kTearDownSteps stays as it was.
Lines concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// One controller goes through three stages: a restored sign-in, a sign-out and the sign-in of
// another user. What the first stage leaves behind would therefore disturb the last.
TEST_F(UserSessionTest, RestoredSignInRunsEveryStepInOrderAndSignOutLeavesNoPerUserState) {
    auto signedIn = user.signUpAndSignIn(kSessionEmail);
    ASSERT_TRUE(signedIn);
    const std::string vpnLogin = signedIn->trevixAccount().vpnLogin.value_or("?");
    // Without the consent the set-up ends on the consent screen, and the main screen has to wait
    // for the notification posted further down.
    scoped.settings().setAutoLaunchConsentGranted(false);

    // A start of the program: the stored sign-in is restored from the server.
    auto controller = makeController();
    // A new manager over the same stored data plays the next launch: it has no sign-in in memory
    // and has to load the one saved above.
    auto bridge = UserWrapper::create(user.makeAuthenticationManager());
    bridge->setDelegate(controller);
    bridge->loadUserData();
    ASSERT_TRUE(waitForLine("banner.setBrowserExtensionCommunication object")) << testing::PrintToString(log->lines());
    // The loading screen is expected twice, once as the restore begins and again as the first step
    // of the set-up. With a VPN login that makes 1 + 13 + 18 = 32 lines.
    EXPECT_EQ(log->lines(), concat(concat({"screens.loadingData forward"}, setUpSteps(kSessionEmail, "screens.loadingData forward")),
                                   viewModelSteps(vpnLogin, "screens.consent forward")));
    EXPECT_EQ(viewModels->names(),
              (Lines{"darkWeb.make", "darkWeb.setup", "accounts.make", "accounts.setup", "darkWeb.scan session@example.com hidden main"}));

    // What the set-up stored and handed over.
    EXPECT_EQ(privacy.currentPrivacyUser(), QString::fromLatin1(kSessionEmail));
    EXPECT_TRUE(privacy.firstSignUpDate());
    EXPECT_TRUE(scoped.settings().firstLoginDate());
    EXPECT_TRUE(scoped.settings().onboardingFinishDate()) << "a sign-in counts as a finished onboarding: no later launch shows it";
    ASSERT_TRUE(extension);
    // The log can tell that an object was passed but not that it was the right one, so the
    // pointers are compared with those the controller and the window hold.
    EXPECT_EQ(extension->parts.dataController, controller->dataController());
    EXPECT_EQ(extension->parts.antiTrackingManager, controller->antiTrackingManager());
    EXPECT_EQ(extension->parts.accountManagerViewModel, mainWindow->accounts);
    EXPECT_TRUE(extension->parts.dataGenerationController);
    EXPECT_EQ(extension->parts.clientKeysProvider.lock(), bridge) << "the bridge is the channel's key provider";
    // The cast holds because the factory in makeController made the container, and its VPN object
    // is a fake. The delegate is kept as a weak pointer, which has to be locked for the
    // comparison.
    auto vpn = std::static_pointer_cast<FakeVpnAccessObject>(controller->accessObjectsContainer()->vpnAccessObject());
    EXPECT_EQ(vpn->delegate.lock(), controller);

    // The main screen follows the consent, with the window brought forward.
    std::size_t mark = log->size();
    platform::NotificationCenter::defaultCenter().post("AutoLaunchConsentFinished");
    ASSERT_TRUE(waitForLine("screens.main forward"));
    EXPECT_EQ(log->since(mark), (Lines{"mainWindow.showWindow", "screens.main forward"}));
    // Set after the set-up and before the next mark, so it adds a single expected line to the
    // sign-out, "survey.stop".
    controller->setSurveyManager(std::make_shared<FakeSurveyManager>(log));

    // A saved login, so there is a local secret to delete.
    auto accounts = std::static_pointer_cast<FakeAccountManagerViewModel>(mainWindow->accounts);
    auto added = awaitOnMain<std::optional<engine::SecretsError>>(
        [&](auto done) { accounts->manager->add("alice", "s3cret", "example.com", done); });
    // The outer optional says whether an answer came, the inner one whether it was an error.
    // Success is therefore an answer that holds no error.
    ASSERT_TRUE(added && !*added);
    // The key has to exist now, or its absence after the sign-out would prove nothing.
    ASSERT_TRUE(user.item(engine::KeychainEncryptionClientKeyStorage::encryptionClientKey));

    // Sign-out: every step in order once the stored sign-in is removed (on a worker), but the
    // deferred preferences step.
    mark = log->size();
    // Doubles as the signal that the completion has run: it stays empty until then.
    std::optional<std::vector<std::string>> tornDown;
    bridge->signOut([&](const std::optional<engine::AuthenticationManagerError>& error) {
        EXPECT_FALSE(error) << error->description();
        tornDown = log->since(mark);  // right after the tear-down, before what it deferred
    });
    ASSERT_TRUE(testing_support::waitFor([&] { return tornDown.has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(*tornDown, concat(kTearDownSteps, {"survey.stop"}));
    // This line is written after the completion, so it is missing from tornDown and needs a wait
    // of its own.
    ASSERT_TRUE(waitForLine("preferences.setManagementItem none"));

    // No per-user state is left: the settings switched off the user, the objects dropped, the
    // Engine invalidated (client key and local secrets gone) and the stored sign-in removed.
    EXPECT_EQ(privacy.currentPrivacyUser(), std::nullopt);
    EXPECT_FALSE(bridge->isSignedIn());
    EXPECT_FALSE(controller->accountPreferencesManagementItem() || controller->cardMaskingManager() ||
                 controller->emailMaskingManager() || controller->dataController() || controller->antiTrackingManager() ||
                 controller->accessObjectsContainer() || controller->browserExtensionController() ||
                 controller->userNotificationsManager() || controller->surveyManager() || controller->coordinator());
    // Polled without the checking read: a read racing the removal may fail inside the keyring.
    EXPECT_TRUE(testing_support::waitFor(
        [&] {
            auto read = user.keychain->read(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID,
                                            engine::KeychainEncryptionClientKeyStorage::encryptionClientKey);
            // The outer value tells that the read worked, the inner one that an item was found. A
            // failed read thus counts as "not yet" and the poll goes on.
            return read && !*read;
        },
        std::chrono::seconds(60)));
    EXPECT_FALSE(user.item(engine::KeychainEncryptionClientKeyStorage::encryptionClientKey));
    EXPECT_FALSE(user.item(engine::AuthenticationManager::userEmail));
    EXPECT_FALSE(user.item("masterSecretKey"));
    // Opens the store afresh, as the controller's coordinator is gone. A failed read gives no
    // records at all, which the assertion keeps apart from an empty list.
    auto records = engine::SecretStorageProvider(engine::SecretStorageConfiguration::secretStorage()).secretStorage().serverRecords();
    ASSERT_TRUE(records);
    EXPECT_TRUE(records->empty());

    // A later sign-in of someone else builds fresh objects: a new coordinator and banner manager.
    const std::string other = "next@example.com";
    auto next = user.signUpAndSignIn(other);
    ASSERT_TRUE(next);
    scoped.settings().setAutoLaunchConsentGranted(true);
    mark = log->size();
    bridge->notifyUserDidFinishAuthorization(*next);
    // The main screen already appears in the log from the first user, so the first wait alone
    // would prove nothing. The second asks for 13 new lines, the length of setUpSteps, and for the
    // banner line at the end.
    ASSERT_TRUE(waitForLine("screens.main forward") && testing_support::waitFor([&] {
        return log->size() >= mark + 13 && log->lines().back() == "banner.setBrowserExtensionCommunication object";
    }, std::chrono::seconds(60)));
    // A sign-in just made shows the "loading" screen, while the restored one above showed
    // "loadingData".
    EXPECT_EQ(log->since(mark), concat(setUpSteps(other, "screens.loading forward"),
                                       viewModelSteps(next->trevixAccount().vpnLogin, "screens.main forward")));
    EXPECT_TRUE(controller->coordinator());
    EXPECT_EQ(privacy.currentPrivacyUser(), QString::fromStdString(other));
}

// The log-in screen's word on a deletion (made, or refused with the sign-in) belongs to the one
// log-out that follows it: another account signed in later in the same run logs out plainly.
TEST_F(UserSessionTest, TheDeletionsWordOnTheLogInScreenGoesWithItsOwnLogOutAlone) {
    scoped.settings().setAutoLaunchConsentGranted(true);
    auto controller = makeController();
    std::shared_ptr<UserWrapper> bridge;  // over the first sign-in's manager, whose account it deletes
    // Looks at the lines since the mark, because earlier accounts have already logged the main
    // screen.
    const auto signIn = [&](const engine::UserAccount& account) {
        const std::size_t mark = log->size();
        bridge->notifyUserDidFinishAuthorization(account);
        EXPECT_TRUE(testing_support::waitFor(
            [&] {
                const auto lines = log->since(mark);
                return std::find(lines.begin(), lines.end(), "screens.main forward") != lines.end();
            },
            std::chrono::seconds(60)));
    };
    // The notice the log-in screen got from the sign-out.
    const auto signOut = [&](void (UserWrapper::*how)(UserWrapper::SignOutCompletion)) {
        // A pointer to a member function cannot be applied to a shared_ptr with ->*, hence the
        // get(). The completion's error is turned into true for success.
        auto ended = testing_support::awaitOnMain<bool>([&](auto done) { (bridge.get()->*how)([done](const auto& error) { done(!error); }); });
        EXPECT_TRUE(ended && *ended) << "the sign-out failed";
        return screens->lastNotice;
    };
    // Each case names the sign-out to call and the notice it should leave. In the refused case no
    // deletion is requested: the sign-out method alone brings the notice about.
    const struct {
        const char* name;
        bool deleteFirst;
        void (UserWrapper::*signOut)(UserWrapper::SignOutCompletion);
        QString notice;
    } cases[] = {
        {"the account deleted", true, &UserWrapper::signOutDeletedAccount, app::KeyringLockedViewController::accountDeletedNotice()},
        {"the deletion refused", false, &UserWrapper::signOutAfterRefusedDeletion, UserSessionController::deletionRefusedNotice()},
    };
    // Counts on across the cases so that no address is used twice: first.1 and next.2, then
    // first.3 and next.4.
    int accounts = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = user.signUpAndSignIn("first." + std::to_string(++accounts) + "@example.com");
        ASSERT_TRUE(first);
        // Made on the first pass and then kept, so the four sign-ins share one bridge and one
        // controller. A notice left over from an earlier sign-out would have a chance to show.
        if (!bridge) {
            bridge = UserWrapper::create(user.signInManager);
            bridge->setDelegate(controller);
        }
        signIn(*first);
        if (c.deleteFirst) {
            auto deleted = testing_support::awaitOnMain<bool>([&](auto done) { bridge->deleteAccount([done](bool ok, const auto&) { done(ok); }); });
            ASSERT_TRUE(deleted && *deleted);
        }
        EXPECT_EQ(signOut(c.signOut), c.notice);

        auto next = user.signUpAndSignIn("next." + std::to_string(++accounts) + "@example.com");
        ASSERT_TRUE(next);
        signIn(*next);
        // In Qt a null string equals an empty one, so either passes as "no notice".
        EXPECT_EQ(signOut(&UserWrapper::signOut), QString()) << "a plain log-out of another account spoke of the deletion";
    }
}

TEST_F(UserSessionTest, AFailedSetUpSignsOutToTheLogInScreenWithoutAnExtensionServer) {
    auto signedIn = user.signUpAndSignIn(kSessionEmail);
    ASSERT_TRUE(signedIn);
    // The answers go to the controller's card-masking manager, the failing calls to the key
    // provider, and poolRefuses sets the tokens to refuse. The cases therefore break the set-up at
    // different places and are expected to end alike.
    struct Case {
        const char* name;
        std::optional<ProfileAnswers> cardMaskingAnswers;
        std::set<int> failingKeyCalls;
        bool poolRefuses = false;
    };
    // A 401 on the profile is not enough to end a session, as the last test in this file shows;
    // the second case therefore has the pool refuse as well.
    const Case cases[] = {
        {"the Engine's saved logins cannot be loaded", std::nullopt, {1}},
        {"the profile request is refused, and so is the session by the pool", ProfileAnswers{app::restError::httpStatus(401)}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both the log and the extension outlive a pass, and the checks below ask whether
        // something is absent, so leftovers would spoil them.
        log->clear();
        extension.reset();
        auto controller = makeController(c.cardMaskingAnswers);
        auto bridge = UserWrapper::create(user.signInManager);
        bridge->setDelegate(controller);
        auto tokens = std::make_shared<SwitchedTokens>(signedIn->tokensProvider());
        if (c.poolRefuses) tokens->mode = SwitchedTokens::Mode::refuse;
        // The account is put together by hand to slip in the switched tokens and the failing key
        // provider. Its empty TrevixAccount has no VPN login.
        bridge->notifyUserDidFinishAuthorization(engine::UserAccount(
            signedIn->email(), engine::TrevixAccount{}, tokens,
            std::make_shared<FailingKeyProvider>(signedIn->encryptionKeyStorageProvider(), c.failingKeyCalls)));
        ASSERT_TRUE(waitForLine("screens.authorization still"));
        testing_support::spinFor(std::chrono::milliseconds(300));  // a late load answer would show here

        const auto lines = log->lines();
        EXPECT_FALSE(log->contains("extension.make"));
        EXPECT_FALSE(log->contains("extension.startServer"));
        EXPECT_FALSE(log->contains("screens.main forward"));
        std::string lastScreen;
        for (const auto& line : lines) {
            // rfind with position 0 tests for a prefix. The last match wins, so a screen shown
            // after the log-in screen would be noticed.
            if (line.rfind("screens.", 0) == 0) lastScreen = line;
        }
        EXPECT_EQ(lastScreen, "screens.authorization still") << "nothing replaces the log-in screen";
        EXPECT_EQ(privacy.currentPrivacyUser(), std::nullopt);
        EXPECT_FALSE(bridge->isSignedIn());
        // These steps prove that the profile was really asked for, and that the refusal did not
        // come before card masking was connected.
        if (c.cardMaskingAnswers) {
            for (const char* step : {"cardMasking.retrieveStripeID", "cardMasking.setDataController object", "cardMasking.reloadData"}) {
                EXPECT_TRUE(log->contains(step)) << step;
            }
        }
    }
}

TEST_F(UserSessionTest, AnAccountWithoutVpnCredentialsAndConsentGivenGoesStraightToTheMainScreen) {
    auto signedIn = user.signUpAndSignIn(kSessionEmail);
    ASSERT_TRUE(signedIn);
    scoped.settings().setAutoLaunchConsentGranted(true);
    auto controller = makeController();
    auto bridge = UserWrapper::create(user.signInManager);
    bridge->setDelegate(controller);
    // The same email, tokens and key storage as the real account, but with an empty TrevixAccount
    // in place of its VPN data.
    bridge->notifyUserDidFinishAuthorization(
        engine::UserAccount(signedIn->email(), engine::TrevixAccount{}, signedIn->tokensProvider(), signedIn->encryptionKeyStorageProvider()));
    ASSERT_TRUE(waitForLine("banner.setBrowserExtensionCommunication object"));
    // Here the lists add up to 13 + 17 = 30 lines, with no connection set-up among them.
    EXPECT_EQ(log->lines(), concat(setUpSteps(kSessionEmail, "screens.loading forward"), viewModelSteps(std::nullopt, "screens.main forward")));

    // A VPN failure with an error selects the Secure Connection feature; without one, nothing.
    std::size_t mark = log->size();
    // Both calls come after the mark and one line is expected, so a call without an error that
    // selected the feature would show as a second line.
    controller->vpnAccessDidFailConnecting(std::nullopt);
    controller->vpnAccessDidFailConnecting(QStringLiteral("no route"));
    EXPECT_EQ(log->since(mark), Lines{"mainWindow.selectSecureConnection"});
}

// The Engine's first load needs the pool's token. A pool that fails for now (a server error)
// keeps the session on the loading screen and the load is tried again after a growing back-off;
// only a refusal of the session signs out.
TEST_F(UserSessionTest, AnEngineLoadWithoutATokenFromAFailingPoolIsRetriedAndOnlyARefusalSignsOut) {
    auto signedIn = user.signUpAndSignIn(kSessionEmail);
    ASSERT_TRUE(signedIn);
    // Kept to compare with later: after the refusal the same value has to be found under the
    // address's own item.
    const auto securityKey = user.item("masterSecretKey");
    ASSERT_TRUE(securityKey);
    scoped.settings().setAutoLaunchConsentGranted(true);
    // The failing pool comes first because that pass ends signed in. The refusal signs out and
    // removes the stored sign-in, which would leave the other pass nothing to start from.
    for (const auto mode : {SwitchedTokens::Mode::fail, SwitchedTokens::Mode::refuse}) {
        const bool refused = mode == SwitchedTokens::Mode::refuse;
        SCOPED_TRACE(refused ? "the pool refuses the session" : "the pool answers with a server error");
        log->clear();
        // Replaced before makeController takes the pointer, so that a timer left from the earlier
        // pass cannot count as a retry of this one.
        timers = std::make_shared<app_testing::ManualTimers>();
        auto tokens = std::make_shared<SwitchedTokens>(signedIn->tokensProvider());
        tokens->mode = mode;
        auto controller = makeController();
        auto bridge = UserWrapper::create(user.signInManager);
        bridge->setDelegate(controller);
        bridge->notifyUserDidFinishAuthorization(
            engine::UserAccount(signedIn->email(), engine::TrevixAccount{}, tokens, signedIn->encryptionKeyStorageProvider()));
        if (refused) {
            ASSERT_TRUE(waitForLine("screens.authorization still"));
            EXPECT_FALSE(bridge->isSignedIn());
            // A refusal must not leave a retry behind, or the load would start again under the
            // log-in screen.
            EXPECT_TRUE(timers->pending().empty());
            // The user did not ask to leave: the log-in screen says that the sign-in ended, and the
            // security key stays, so that the password alone signs the address in again.
            EXPECT_EQ(screens->lastNotice, UserSessionController::signInEndedNotice());
            EXPECT_FALSE(user.item("masterSecretKey"));
            // The key has moved from the signed-in item to one named after the address, with its
            // value unchanged.
            EXPECT_EQ(user.item(engine::MasterSecretStorage::keptAccount(kSessionEmail)), securityKey);
            // Signs in with the address and password and nothing else. A single signedIn event
            // means that the manager found the kept key and had no need to ask for it.
            auto again = std::make_shared<auth_test::RecordingDelegate>(user.keychain);
            user.signInManager->setDelegate(again);
            user.signInManager->signIn(kSessionEmail, core_testing::kPassword);
            ASSERT_TRUE(again->waitForEvents(1));
            EXPECT_EQ(again->callbacks(), std::vector<auth_test::Callback>{auth_test::Callback::signedIn});
            continue;
        }
        // A pending timer is the sign that the load has failed and a retry is planned; until then
        // the checks below would pass for a load still under way.
        ASSERT_TRUE(testing_support::waitFor([&] { return !timers->pending().empty(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(bridge->isSignedIn());
        EXPECT_FALSE(log->contains("screens.authorization still"));
        EXPECT_FALSE(log->contains("screens.main forward"));
        // Still failing: tried again, then waiting longer.
        const double first = timers->pending().front();
        ASSERT_TRUE(timers->fireOldest());
        ASSERT_TRUE(testing_support::waitFor([&] { return !timers->pending().empty(); }, std::chrono::seconds(60)));
        EXPECT_GT(timers->pending().front(), first);
        EXPECT_TRUE(bridge->isSignedIn());
        // The pool answers again: the next try loads and the main screen comes.
        tokens->mode = SwitchedTokens::Mode::pass;
        ASSERT_TRUE(timers->fireOldest());
        ASSERT_TRUE(waitForLine("screens.main forward"));
        EXPECT_TRUE(bridge->isSignedIn());
        EXPECT_FALSE(log->contains("screens.authorization still"));
    }
}

// Whatever refused or garbled the profile request (the service, or a filter or proxy in its place),
// only the user pool decides whether the session stands: while it does, the set-up goes on and
// the profile is asked for again.
TEST_F(UserSessionTest, AProfileRequestThatFailsWhileThePoolKeepsTheSessionKeepsItAndIsSentAgainWhenTheNetworkReturns) {
    auto signedIn = user.signUpAndSignIn(kSessionEmail);
    ASSERT_TRUE(signedIn);
    scoped.settings().setAutoLaunchConsentGranted(true);
    // The errors cover the service, the transport and the sign-in itself, while the tokens given
    // to the account are the real ones. The outcome has to be the same for all of them: signed in,
    // on the main screen.
    const struct {
        const char* name;
        bool reachableAtFirst;
        platform::Error error;
    } cases[] = {
        {"a server error", true, app::restError::httpStatus(500)},
        {"no connection", false, platform::Error{engine::NetworkError::kTransportDomain, 1, "no route"}},
        {"no token while offline: the refresh could not reach the pool", false, app::restError::notSignedIn()},
        {"refused 401", true, app::restError::httpStatus(401)},
        {"refused 403 by a filter", true, app::restError::httpStatus(403)},
        {"404", true, app::restError::httpStatus(404)},
        {"an answer that could not be read", true, engine::NetworkError(engine::ResponseError::decodingFailed()).toError()},
        {"no token over a working network", true, app::restError::notSignedIn()},
        {"not sent as the sign-in ended", true, engine::NetworkError::signIn(engine::SignInFailure::ended, "refused").toError()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log->clear();
        // Set before the controller is made, so an offline case is offline from the start and no
        // change of the network is seen during the set-up.
        reachable.set(c.reachableAtFirst);
        // The first request gets the case's error, the second an empty optional, which stands for
        // success.
        auto controller = makeController(ProfileAnswers{c.error, std::nullopt});
        auto bridge = UserWrapper::create(user.signInManager);
        bridge->setDelegate(controller);
        bridge->notifyUserDidFinishAuthorization(engine::UserAccount(signedIn->email(), engine::TrevixAccount{}, signedIn->tokensProvider(),
                                                                     signedIn->encryptionKeyStorageProvider()));
        // The profile's answer comes long before the set-up's last step, which needs the Engine.
        ASSERT_TRUE(waitForLine("banner.setBrowserExtensionCommunication object"));
        EXPECT_TRUE(bridge->isSignedIn());
        EXPECT_TRUE(log->contains("screens.main forward"));
        EXPECT_FALSE(log->contains("screens.authorization still"));
        // One request so far: the failure alone has not led to a repeat, so the second one counted
        // below comes from the network's return.
        EXPECT_EQ(log->count("cardMasking.retrieveStripeID"), 1u);

        // Going offline first gives the cases that began online a real change back to reachable.
        // For those that began offline, the second call is the return.
        reachable.set(false);
        reachable.set(true);
        ASSERT_TRUE(testing_support::waitFor([&] { return log->count("cardMasking.retrieveStripeID") == 2; }));
        // Checked again because the repeated request could also have ended the session.
        EXPECT_TRUE(bridge->isSignedIn());
        EXPECT_FALSE(log->contains("screens.authorization still"));
    }
}
