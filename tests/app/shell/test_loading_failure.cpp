// The loading screen while the service is away, in the main window's real screen switcher, with
// the real user bridge, Engine, stand-in and Secret Service: a stored sign-in whose restore gets no
// answer, a set-up whose Engine cannot load, a new user's set-up whose key upload gets no answer
// and a set-up whose loads are answered with what they cannot use all keep the user signed in, say
// so in plain words with Log Out at hand, and go on to the main screen by themselves once the
// service answers; no log-in screen is shown on the way.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <atomic>
#include <memory>
#include <vector>

#include "app/preferences/log_out_question.h"
#include "app/services/failure_texts.h"
#include "app/ui/alert.h"
#include "app/services/privacy_user_defaults.h"
#include "app/services/user_wrapper.h"
#include "app/shell/entities_coordinator.h"
#include "app/shell/screen_loading.h"
#include "app/shell/screen_switching.h"
#include "app/shell/session_main_window.h"
#include "app/shell/user_session_controller.h"
#include "engine/auth/authentication_manager.h"
#include "platform/core/observable.h"
#include "platform/http/http_transport.h"
#include "tests/app/shell/support/fake_view_models.h"
#include "tests/app/shell/support/main_window_screens.h"
#include "tests/app/support/manual_timers.h"
#include "tests/app/support/plain_words.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/fault_transport.h"
#include "tests/support/late_answer_transport.h"
#include "tests/support/qt_wait.h"
#include "tests/support/short_timeout_transport.h"
#include "tests/support/standin_user.h"

using namespace app;
using testing_support::waitFor;

namespace {

constexpr char kLoadingFailureEmail[] = "loading.failure@example.com";
constexpr auto kLoadingFailureWait = std::chrono::seconds(60);

// The pool's tokens, failing for now (the pool not reached) until the test lets them pass.
class LoadingFailureTokens final : public engine::TokensProvider {
public:
    explicit LoadingFailureTokens(std::shared_ptr<engine::TokensProvider> inner) : inner_(std::move(inner)) {}
    void tokens(Completion completion) override {
        tokensOrFailure([completion](auto access, auto identity, auto) { completion(std::move(access), std::move(identity)); });
    }
    void tokensOrFailure(DetailedCompletion completion) override {
        if (pass) return inner_->tokensOrFailure(std::move(completion));
        completion(std::nullopt, std::nullopt, engine::NetworkError::signIn(engine::SignInFailure::unreachable, "connection refused"));
    }
    std::atomic<bool> pass{false};

private:
    const std::shared_ptr<engine::TokensProvider> inner_;
};

class LoadingFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(user.standin.isRunning()) << user.standin.errorString().toStdString();
        scoped.settings().setAutoLaunchConsentGranted(true);
        tabs = std::make_unique<CWMainTabViewController>();
        tabs->view()->resize(800, 600);
        tabs->view()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tabs->view()));
        screensShown = tabs->currentTabObservable().observe([this](unsigned, unsigned tab) { shown.push_back(tab); });

        UserSessionController::Collaborators c;
        c.screens = std::make_shared<SessionScreens>(tabs.get(), nullptr);
        c.networkReachable = &reachable;
        c.hasNetwork = [this] { return systemNetwork; };
        c.timers = timers;
        c.settings = &scoped.settings();
        c.privacyUserDefaults = &privacy;
        c.sendEvent = [](const StatisticEvent&) {};
        c.factories.coordinator = [this](const UserWrapper& bridge) {
            engine::EngineOptions options;
            options.transport = engineTransport;
            return std::make_unique<EntitiesCoordinator>(bridge, core_testing::fakeViewModelFactories(viewModels), options, "api.invalid");
        };
        controller = UserSessionController::create(std::move(c));
    }

    // The loading screen's failure line as a person sees it: shown inside the window, with its
    // sentence and a Log Out button that can be pressed.
    LoadingFailureBox* visibleFailure() const {
        auto* loading = tabs->loadingViewController();
        if (!loading || tabs->currentTab() != CWMainTabLoading || !loading->view()->isVisible()) return nullptr;
        LoadingFailureBox* box = loading->failureBox();
        if (!box || !box->isVisible() || !box->logOutButton()->isVisible() || !box->logOutButton()->isEnabled()) return nullptr;
        const QRect inWindow = tabs->view()->rect();
        const QRect line(box->sentenceLabel()->mapTo(tabs->view(), QPoint(0, 0)), box->sentenceLabel()->size());
        return inWindow.contains(line) ? box : nullptr;
    }
    // A new user signed in whose set-up cannot load its Engine (its tokens refused until
    // tokens->pass), until the loading screen says so.
    void signInWhoseSetUpCannotLoad(std::shared_ptr<LoadingFailureTokens>& tokens, std::shared_ptr<UserWrapper>& bridge) {
        auto signedIn = user.signUpAndSignIn(kLoadingFailureEmail);
        ASSERT_TRUE(signedIn);
        tokens = std::make_shared<LoadingFailureTokens>(signedIn->tokensProvider());
        bridge = UserWrapper::create(user.signInManager);
        bridge->setDelegate(controller);
        bridge->notifyUserDidFinishAuthorization(
            engine::UserAccount(signedIn->email(), engine::TrevixAccount{}, tokens, signedIn->encryptionKeyStorageProvider()));
        ASSERT_TRUE(waitFor([&] { return visibleFailure() != nullptr; }, kLoadingFailureWait));
    }
    bool signInShown() const {
        return std::find(shown.begin(), shown.end(), unsigned(CWMainTabUserAuthorization)) != shown.end();
    }
    // Whether the loading screen shows its line about checking the address for leaks.
    bool leakCheckShown() const {
        auto* loading = tabs->loadingViewController();
        auto* message = loading ? loading->view()->findChild<QLabel*>(QStringLiteral("loadingMessage")) : nullptr;
        return message && message->isVisible() && !message->text().isEmpty();
    }

    app_testing::ScopedSettings scoped;
    platform::Observable<bool> reachable{true};
    // Whether the system has a network at all (what the reachability's flags say).
    bool systemNetwork = true;
    std::shared_ptr<app_testing::ManualTimers> timers = std::make_shared<app_testing::ManualTimers>();
    CWPrivacyUserDefaults privacy{scoped.store()};
    core_testing::StandinUser user{"core-loading-failure."};
    std::shared_ptr<core_testing::ViewModelLog> viewModels = std::make_shared<core_testing::ViewModelLog>();
    // The transport of the set-up's Engine (nullptr: the shared one).
    std::shared_ptr<platform::HttpTransport> engineTransport;
    std::vector<ui::Storyboard::Substitution> standIns = shell_testing::substituteMainWindowScreens();
    std::unique_ptr<CWMainTabViewController> tabs;
    std::vector<unsigned> shown;
    platform::ObservationToken screensShown;
    std::shared_ptr<UserSessionController> controller;
};

}  // namespace

// A start while the service is held (a hung service, a network that is not up yet): the stored
// sign-in is kept, the loading screen says that the service could not be reached and that Quillon
// tries again, and once the service answers the main screen comes without a log-in.
TEST_F(LoadingFailureTest, AStoredSignInWhoseRestoreGetsNoAnswerIsKeptAndTheMainScreenFollowsTheService) {
    ASSERT_TRUE(user.signUpAndSignIn(kLoadingFailureEmail));
    user.signInManager.reset();
    // The program's manager for this start, whose requests give up after a short time.
    auto transport = std::make_shared<testing_support::ShortTimeoutTransport>(platform::HttpTransport::shared(), 1500);
    auto bridge = UserWrapper::create(core_testing::standinAuthenticationManager(user.keychain, transport));
    bridge->setDelegate(controller);

    user.standin.pause();
    // Whatever happens below, the test ends against a service that answers.
    const std::shared_ptr<void> resumeAtEnd(nullptr, [this](void*) { user.standin.resume(); });
    bridge->loadUserData();
    // The line says that the restore waits for the service, then that no answer came.
    ASSERT_TRUE(waitFor(
        [&] { return visibleFailure() && visibleFailure()->sentenceLabel()->text() != LoadingFailureBox::restoreWaitSentence(); },
        kLoadingFailureWait));
    const QString said = visibleFailure()->sentenceLabel()->text();
    EXPECT_EQ(said, failures::retryingSentence(failures::Failure::noAnswer));
    EXPECT_TRUE(said.contains(QStringLiteral("No answer came from the service")) && said.contains(QStringLiteral("tries again")))
        << said.toStdString();
    EXPECT_TRUE(app_testing::readsPlainly(said));
    EXPECT_FALSE(signInShown());
    EXPECT_FALSE(bridge->isSignedIn());
    ASSERT_EQ(timers->pending().size(), 1u) << "the restore is tried again later";

    // The service answers again: the next try restores the sign-in and the main screen comes.
    user.standin.resume();
    ASSERT_TRUE(timers->fireOldest());
    ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabMain; }, kLoadingFailureWait));
    EXPECT_TRUE(bridge->isSignedIn());
    EXPECT_FALSE(signInShown()) << "no log-in screen on the way";
    EXPECT_FALSE(tabs->loadingViewController()->failureBox()->isVisible());
}

// A start with a stored sign-in whose restore waits for the service: from the start the loading
// screen says so, with Log Out, and claims no other work. Log Out during the wait logs out, and
// the restore's answer that comes afterwards changes nothing.
TEST_F(LoadingFailureTest, ARestoreSaysFromTheStartThatItWaitsForTheServiceAndLogOutEndsIt) {
    ASSERT_TRUE(user.signUpAndSignIn(kLoadingFailureEmail));
    user.signInManager.reset();
    // The restore's profile request, its answer held until the test hands it over.
    auto transport = std::make_shared<testing_support::LateAnswerTransport>(platform::HttpTransport::shared(), QByteArray("GET"));
    auto manager = user.makeAuthenticationManager(transport);
    auto bridge = UserWrapper::create(manager);
    bridge->setDelegate(controller);
    bridge->loadUserData();
    ASSERT_TRUE(waitFor([&] { return visibleFailure() != nullptr; }));
    EXPECT_EQ(visibleFailure()->sentenceLabel()->text(), LoadingFailureBox::restoreWaitSentence());
    EXPECT_FALSE(leakCheckShown()) << "nothing is checked while the restore waits";

    ui::Alert::setRunner([](ui::Alert&) { return ui::Alert::secondButtonReturn; });  // Log Out
    QTest::keyClick(visibleFailure()->logOutButton(), Qt::Key_Space);
    ui::Alert::setRunner(nullptr);
    ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabUserAuthorization; }, kLoadingFailureWait));

    // The restore's answer arrives; whatever it leads to has reached the main thread once a call
    // queued behind it on the manager's own queue has answered there.
    transport->waitForHeldAnswer();
    transport->deliverHeld();
    transport->waitUntilDelivered();
    bool behind = false;
    manager->loadStoredUserEmail([&behind](std::optional<std::string>) {
        QMetaObject::invokeMethod(qApp, [&behind] { behind = true; }, Qt::QueuedConnection);
    });
    ASSERT_TRUE(waitFor([&] { return behind; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(tabs->currentTab(), CWMainTabUserAuthorization);
    EXPECT_FALSE(bridge->isSignedIn());
    EXPECT_EQ(std::count(shown.begin(), shown.end(), unsigned(CWMainTabMain)), 0) << "no set-up after the log-out";
}

// After a sign-in, a set-up whose Engine cannot load for want of the service does not spin in
// silence: after the first failed load the loading screen says so with Log Out, and it goes on by
// itself when the service returns.
TEST_F(LoadingFailureTest, ASetUpThatCannotLoadSaysSoWithLogOutAndGoesOnWhenTheServiceReturns) {
    std::shared_ptr<LoadingFailureTokens> tokens;
    std::shared_ptr<UserWrapper> bridge;
    ASSERT_NO_FATAL_FAILURE(signInWhoseSetUpCannotLoad(tokens, bridge));
    const QString said = visibleFailure()->sentenceLabel()->text();
    EXPECT_TRUE(said.contains(QStringLiteral("could not reach the service")) && said.contains(QStringLiteral("tries again")))
        << said.toStdString();
    EXPECT_TRUE(app_testing::readsPlainly(said));
    EXPECT_TRUE(bridge->isSignedIn());
    EXPECT_FALSE(signInShown());

    tokens->pass = true;
    ASSERT_TRUE(timers->fireOldest());
    ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabMain; }, kLoadingFailureWait));
    EXPECT_FALSE(signInShown());
    EXPECT_FALSE(tabs->loadingViewController()->failureBox()->isVisible());
}

// Only the service is down: the reachability's probe of it fails too, yet the system's network
// works, so the loading screen says that the service could not be reached, not that there is no
// network.
TEST_F(LoadingFailureTest, AServiceDownOverAWorkingNetworkIsNotSaidToBeNoNetwork) {
    systemNetwork = true;
    reachable.set(false);
    std::shared_ptr<LoadingFailureTokens> tokens;
    std::shared_ptr<UserWrapper> bridge;
    ASSERT_NO_FATAL_FAILURE(signInWhoseSetUpCannotLoad(tokens, bridge));
    const QString said = visibleFailure()->sentenceLabel()->text();
    EXPECT_EQ(said, failures::retryingSentence(failures::Failure::serviceUnreachable));
    EXPECT_FALSE(said.contains(QStringLiteral("network connection"))) << said.toStdString();
}

// A new user's set-up while the service is held, just after the security key was saved: the new
// key's upload gets no answer, as do the first loads. The user stays signed in; the loading screen
// says that no answer came from the service and that Quillon tries again, with Log Out, and does
// not claim to check the address for leaks meanwhile. Once the service answers, the next try
// finds the key that the held upload stored and the main screen comes, without a log-in.
TEST_F(LoadingFailureTest, ANewUsersSetUpThatGetsNoAnswerKeepsTheSignInAndGoesOnWhenTheServiceAnswers) {
    // The program's requests, giving up after a short time.
    engineTransport = std::make_shared<testing_support::ShortTimeoutTransport>(platform::HttpTransport::shared(), 1500);
    auto signedIn = user.signUpAndSignInWithoutKey(kLoadingFailureEmail, engineTransport);
    ASSERT_TRUE(signedIn);
    auto bridge = UserWrapper::create(user.signInManager);
    bridge->setDelegate(controller);

    user.standin.pause();
    // Whatever happens below, the test ends against a service that answers.
    const std::shared_ptr<void> resumeAtEnd(nullptr, [this](void*) { user.standin.resume(); });
    bridge->notifyUserDidFinishAuthorization(*signedIn);
    ASSERT_TRUE(waitFor([&] { return visibleFailure() != nullptr; }, kLoadingFailureWait));
    const QString said = visibleFailure()->sentenceLabel()->text();
    EXPECT_EQ(said, failures::retryingSentence(failures::Failure::noAnswer));
    EXPECT_TRUE(app_testing::readsPlainly(said));
    EXPECT_FALSE(leakCheckShown()) << "the set-up waits for the service and checks nothing";
    EXPECT_TRUE(bridge->isSignedIn());
    EXPECT_FALSE(signInShown());
    ASSERT_EQ(timers->pending().size(), 1u) << "the set-up is tried again later";

    // The service answers again, having stored the key of the upload it held.
    user.standin.resume();
    user.standin.outbox(QString::fromLatin1(kLoadingFailureEmail));
    ASSERT_TRUE(timers->fireOldest());
    ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabMain; }, kLoadingFailureWait));
    EXPECT_TRUE(bridge->isSignedIn());
    EXPECT_FALSE(signInShown()) << "no log-in screen on the way";
    EXPECT_FALSE(tabs->loadingViewController()->failureBox()->isVisible());
    EXPECT_TRUE(waitFor([&] { return user.item(engine::KeychainEncryptionClientKeyStorage::encryptionClientKey).has_value(); }))
        << "the client key is stored, so a later start restores the sign-in";
}

// Log Out on that screen, by the keyboard, leaves for the log-in screen and tries nothing again.
TEST_F(LoadingFailureTest, LogOutOnTheLoadingScreenLeavesForTheLogInScreen) {
    std::shared_ptr<LoadingFailureTokens> tokens;
    std::shared_ptr<UserWrapper> bridge;
    ASSERT_NO_FATAL_FAILURE(signInWhoseSetUpCannotLoad(tokens, bridge));
    // Log-out removes the key from this computer, so it is asked first; the key cannot be shown
    // while the account does not load, so the question offers no "Save Key…". Cancel (the
    // default) keeps the user signed in and the line in place.
    std::vector<int> answers = {ui::Alert::firstButtonReturn, ui::Alert::secondButtonReturn};
    QStringList buttons;
    ui::Alert::setRunner([&](ui::Alert& alert) {
        buttons = alert.buttonTitles();
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
    QAbstractButton* button = visibleFailure()->logOutButton();
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    EXPECT_EQ(buttons, (QStringList{"Cancel", "Log Out"}));
    EXPECT_TRUE(bridge->isSignedIn());
    ASSERT_NE(visibleFailure(), nullptr);
    EXPECT_TRUE(visibleFailure()->logOutButton()->isEnabled());
    QTest::keyClick(visibleFailure()->logOutButton(), Qt::Key_Space);
    ui::Alert::setRunner(nullptr);
    ASSERT_TRUE(answers.empty()) << "the question is asked at each press";
    // The keyring may keep the sign-out waiting: its notice shows from the start, until it ends.
    EXPECT_NE(logOutNotice(), nullptr);
    ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabUserAuthorization; }, kLoadingFailureWait));
    EXPECT_EQ(logOutNotice(), nullptr);
    EXPECT_FALSE(bridge->isSignedIn());
    EXPECT_TRUE(timers->pending().empty()) << "nothing is tried again for a user who left";
}

// The service answers while the log-out question is open: the set-up goes on to the main screen
// and takes the line away, and the Log Out the user then confirms still logs out.
TEST_F(LoadingFailureTest, LogOutConfirmedAfterTheServiceAnsweredLogsOut) {
    std::shared_ptr<LoadingFailureTokens> tokens;
    std::shared_ptr<UserWrapper> bridge;
    ASSERT_NO_FATAL_FAILURE(signInWhoseSetUpCannotLoad(tokens, bridge));
    bool mainScreenBeforeAnswer = false;
    ui::Alert::setRunner([&](ui::Alert&) {
        tokens->pass = true;
        EXPECT_TRUE(timers->fireOldest());
        mainScreenBeforeAnswer = waitFor([&] { return tabs->currentTab() == CWMainTabMain; }, kLoadingFailureWait);
        return ui::Alert::secondButtonReturn;  // Log Out
    });
    QAbstractButton* button = visibleFailure()->logOutButton();
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    ui::Alert::setRunner(nullptr);
    ASSERT_TRUE(mainScreenBeforeAnswer);
    ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabUserAuthorization; }, kLoadingFailureWait));
    EXPECT_FALSE(bridge->isSignedIn());
}

// The set-up's loads answered with what they cannot use, by a filter or proxy in the service's
// place or by a service answering a list in another shape: the saved logins, the masked e-mail
// addresses, the registered addresses, and a new user's client key (which breach monitoring needs
// too). The user stays signed in with the security key kept, the loading screen says that the
// answer could not be used, with Log Out, and once the answers are readable again the main screen
// comes at the next try, a few seconds later rather than after the back-off.
TEST_F(LoadingFailureTest, ALoadAnsweredWithWhatItCannotUseKeepsTheSignInAndGoesOnOnceTheAnswerIsReadable) {
    auto proxy = std::make_shared<testing_support::FaultTransport>();
    engineTransport = proxy;
    const auto answer = [](int status, const char* contentType, QByteArray body) {
        return platform::HttpResult::fromResponse(
            platform::HttpResponse{status, {{QByteArray("Content-Type"), QByteArray(contentType)}}, std::move(body), {}});
    };
    const struct {
        const char* name;
        platform::HttpResult result;
    } answers[] = {
        {"a page", answer(200, "text/html", "<html><body>This site is blocked by your network's policy.</body></html>")},
        {"an empty object", answer(200, "application/json", "{}")},
        {"an empty array", answer(200, "application/json", "[]")},
        {"an empty body", answer(200, "application/json", "")},
        {"a refusal by a filter", answer(403, "application/json", R"({"message":"Blocked by policy"})")},
        {"not found", answer(404, "text/html", "<html>Not Found</html>")},
    };
    const struct {
        const char* name;
        testing_support::FaultTransport::Pick route;
        bool newUser;  // the key is made and uploaded at this set-up
    } routes[] = {
        {"saved logins", testing_support::FaultTransport::request("GET", "/api/v1/secrets"), false},
        {"masked e-mail addresses", testing_support::FaultTransport::request("GET", "/api/v1/email-masking"), false},
        {"registered addresses", testing_support::FaultTransport::request("GET", "/api/v1/emails"), false},
        {"a new user's client key", testing_support::FaultTransport::request("POST", "/profile/encryption-keys"), true},
    };
    const QString expected = failures::retryingSentence(engine::NetworkError(engine::ResponseError::decodingFailed()), true);
    ASSERT_TRUE(expected.contains(QStringLiteral("could not be used")) && expected.contains(QStringLiteral("still signed in")))
        << expected.toStdString();
    EXPECT_TRUE(app_testing::readsPlainly(expected));

    std::optional<engine::UserAccount> known;  // a user whose key is stored, for the reads
    int users = 0;
    for (const auto& route : routes) {
        for (const auto& a : answers) {
            SCOPED_TRACE(std::string(route.name) + " answered with " + a.name);
            std::optional<engine::UserAccount> account = known;
            if (route.newUser || !account) {
                const std::string email = "unusable." + std::to_string(++users) + "@example.com";
                account = route.newUser ? user.signUpAndSignInWithoutKey(email, proxy) : user.signUpAndSignIn(email);
                ASSERT_TRUE(account);
                if (!route.newUser) known = account;
            }
            ASSERT_TRUE(user.item("masterSecretKey")) << "the security key is on this computer";
            proxy->setFault(route.route, a.result);
            auto bridge = UserWrapper::create(user.signInManager);
            bridge->setDelegate(controller);
            bridge->notifyUserDidFinishAuthorization(*account);
            ASSERT_TRUE(waitFor([&] { return visibleFailure() && visibleFailure()->sentenceLabel()->text() == expected; },
                                kLoadingFailureWait))
                << (visibleFailure() ? visibleFailure()->sentenceLabel()->text().toStdString() : std::string("no line"));
            EXPECT_TRUE(bridge->isSignedIn());
            EXPECT_FALSE(signInShown());
            EXPECT_TRUE(user.item("masterSecretKey")) << "the security key stays";
            ASSERT_EQ(timers->pending().size(), 1u);
            EXPECT_LT(timers->pending().front(), 15.0) << "tried again within seconds";

            proxy->clearFault();
            ASSERT_TRUE(timers->fireOldest());
            ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabMain; }, kLoadingFailureWait));
            EXPECT_TRUE(bridge->isSignedIn());
            EXPECT_FALSE(signInShown());
            EXPECT_FALSE(tabs->loadingViewController()->failureBox()->isVisible());
        }
    }
}
