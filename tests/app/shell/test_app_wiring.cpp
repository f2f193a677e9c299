// The application delegate with its real parts around a real sign-in: the onboarding first on a
// fresh installation, the authorization flow as the launch's screen, a log-in through its screens
// against the stand-in user pool and API, the per-user set-up that follows (extension server,
// REST tokens) and the sign-out that undoes it.
// An unknown browser extension is asked about and, once allowed, every command it sends answers.
// The signed-in user's anti-tracking and Secure Connection panes hang in the main screen, the
// privacy status follows the user's anti-tracking switch, and sign-out takes the objects away.
// A sign-in the user pool will not renew during use ends once, as a log-out does, but keeps the
// security key, as every sign-out the program starts by itself does.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/anti_tracking/anti_tracking_manager.h"
#include "app/anti_tracking/browser_extension_popover.h"
#include "app/authorization/authorization_tab_view_controller.h"
#include "app/extension/extension_origin_prompt.h"
#include "app/onboarding/onboarding_pager.h"
#include "app/anti_tracking/anti_tracking_view_controller.h"
#include "app/dark_web/dark_web_tab_view_controller.h"
#include "app/dark_web/dark_web_view_model.h"
#include "app/dark_web/email_confirmation_view_controllers.h"
#include "app/passwords/saved_logins_pane.h"
#include "app/preferences/preference_tabs.h"
#include "app/preferences/preferences_tab_view_controller.h"
#include "app/passwords/saved_logins_view_model.h"
#include "app/secure_connection/secure_connection_service.h"
#include "app/secure_connection/vpn_info_view_controller.h"
#include "app/services/app_notifications.h"
#include "app/services/failure_texts.h"
#include "app/shell/privacy_state_provider.h"
#include "app/shell/secure_connection_link.h"
#include "platform/vpn/vpn_manager.h"
#include "app/services/rest/web_service_communication.h"
#include "app/services/settings.h"
#include "app/services/statistics/ovrel_support.h"
#include "app/services/user_wrapper.h"
#include "app/shell/anti_tracking_session.h"
#include "app/shell/cw_app_delegate.h"
#include "app/shell/entities_coordinator.h"
#include "app/shell/onboarding_slot.h"
#include "app/shell/user_session_controller.h"
#include "app/ui/application.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/text_fields.h"
#include "engine/auth/master_secret_storage.h"
#include "engine/auth/user_pool.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/facade/engine.h"
#include "platform/defaults/user_defaults.h"
#include "platform/qt/run_on.h"
#include "tests/app/authorization/authorization_test_support.h"
#include "tests/app/extension/support/extension_server_support.h"
#include "tests/app/shell/support/standin_delegate.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/fault_transport.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_user.h"

using namespace app;
using testing_support::waitFor;

namespace {

constexpr auto kWiringWait = std::chrono::seconds(60);
constexpr char kWiredEmail[] = "wired.user@example.com";

class AppWiringTest : public ::testing::Test {
protected:
    // standinArguments go to the stand-in (--token-lifetime SECONDS, ...).
    explicit AppWiringTest(const QStringList& standinArguments = {})
        : group_(app_testing::testSuiteName() + QStringLiteral(".group")),
          statistic_(QUrl(), scoped_.home() + QStringLiteral("/store"),
                     StatisticEnvironment{&scoped_.settings(), nullptr, nullptr, nullptr}),
          user_("AppWiring.", standinArguments) {}

    void SetUp() override {
        ASSERT_TRUE(user_.standin.isRunning()) << user_.standin.errorString().toStdString();
        // The program's own extension ports are taken, as they are while the program runs on the
        // machine (held here, unless a running program holds them already): the wiring listens
        // on ports of its own.
        for (const std::uint16_t port : extensionPortNumbers()) {
            programPorts_.push_back(std::make_unique<QTcpServer>());
            programPorts_.back()->listen(QHostAddress::LocalHost, port);
        }
    }

    // The user's requests go over transport (nullptr: the shared one).
    std::unique_ptr<CWAppDelegate> makeDelegate(std::shared_ptr<platform::HttpTransport> transport = nullptr) {
        CWAppDelegate::Environment environment =
            app_testing::standinDelegateEnvironment(application_, scoped_, group_, statistic_, user_);
        if (transport) environment.makeUser = [this, transport] { return UserWrapper::create(user_.makeAuthenticationManager(transport)); };
        environment.events = [this](const StatisticEvent& event, const QVariantMap&) {
            if (event.name() == QLatin1String("logout")) ++logOuts_;
        };
        ports_ = environment.extensionPorts;
        environment.authorizationEnvironment = [this] {
            AuthorizationEnvironment made = authorization_.make();
            made.settings = &scoped_.settings();
            return made;
        };
        environment.secureConnectionService = app_testing::standinSecureConnection(user_, scoped_.store());
        environment.agentProgram = QStringLiteral("/opt/quillon/corvane-agent");
        return std::make_unique<CWAppDelegate>(std::move(environment));
    }

    // The error of a profile request through the delegate's REST client (none: it succeeded).
    std::optional<platform::Error> profileRequestError(CWAppDelegate& delegate) {
        auto answer = core_testing::awaitOnMain<std::optional<platform::Error>>(
            [&](auto done) { delegate.webServiceCommunication()->requestUserProfile([done](CWJsonDictionary, auto error) { done(error); }); });
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(restError::released());
    }

    // The flow's reachability, timers and save panel (its settings are the delegate's).
    authorization_testing::TestEnvironment authorization_;
    // Signs the address up and confirms it from the mail (outside this device's keychain).
    void createConfirmedAccount(const std::string& email) {
        auto auth = core_testing::standinAuthenticationManager();
        auto signedUp = core_testing::awaitOnMain<std::optional<engine::AuthenticationManagerError>>(
            [&](auto done) { auth->signUp(email, core_testing::kPassword, done); });
        ASSERT_TRUE(signedUp && *signedUp && (*signedUp)->is(engine::AuthenticationError::notConfirmed));
        engine::UserPool pool(engine::UserPoolConfiguration{user_.standin.url("/").toString().toStdString(), "eu-west-1",
                                                            core_testing::kPoolId, core_testing::kClientId, core_testing::kClientSecret},
                              engine::UserPool::Dependencies{nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr});
        const QJsonArray mail = user_.standin.outbox(QString::fromStdString(email));
        ASSERT_FALSE(mail.isEmpty()) << "no confirmation mail";
        const std::string code = mail.last().toObject().value("code").toString().toStdString();
        auto confirmed = core_testing::awaitOnMain<platform::Status<engine::UserPoolError>>(
            [&](auto done) { pool.confirmSignUp(email, code, done); });
        ASSERT_TRUE(confirmed && *confirmed);
    }

    std::vector<std::unique_ptr<QTcpServer>> programPorts_;
    std::vector<std::uint16_t> ports_;  // the delegate's extension ports
    int logOuts_ = 0;                   // the signed-in sessions ended so far
    app_testing::ScopedSettings scoped_;  // the private XDG home of the test
    platform::UserDefaults group_;
    OvrelSupport statistic_;
    core_testing::StandinUser user_;
    ui::Application application_{QStringLiteral("quillon-wiring-%1").arg(QCoreApplication::applicationPid())};
};

}  // namespace

TEST_F(AppWiringTest, ALogInThroughTheFlowStartsTheExtensionServerAndGivesTheRestClientTokensUntilSignOut) {
    scoped_.settings().setAutoLaunchConsentGranted(true);
    scoped_.settings().setOnboardingFinishDate(QDateTime::currentDateTimeUtc());  // finished on an earlier launch
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->applicationWillFinishLaunching());
    delegate->applicationDidFinishLaunching();
    CWMainTabViewController* tabs = delegate->mainWindowController().mainTabViewController();

    // Nobody is stored on this device: the launch ends on the real authorization flow, working on
    // the delegate's user bridge; the finished onboarding's screens are never made. (Before any
    // screen is presented currentTab() already reports the flow, so the wait is for the flow too.)
    ASSERT_TRUE(waitFor(
        [&] {
            return delegate->session() && tabs->currentTab() == CWMainTabUserAuthorization && delegate->authorizationTabViewController();
        },
        kWiringWait));
    EXPECT_EQ(tabs->findChild<CWOnboardingTabViewController*>(), nullptr);
    AuthorizationTabViewController* flow = delegate->authorizationTabViewController();
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(tabs->authorizationViewController(), flow);
    EXPECT_EQ(flow->manager(), delegate->user()->authenticationManager());
    EXPECT_EQ(profileRequestError(*delegate), restError::notSignedIn()) << "no tokens before a sign-in";

    // A confirmed account logs in through the screens; its first sign-in makes the security key,
    // which the user acknowledges.
    ASSERT_NO_FATAL_FAILURE(createConfirmedAccount(kWiredEmail));
    flow->selectLogInTab(true);
    ASSERT_TRUE(waitFor([&] { return flow->authorizationScreen() == AuthorizationFlowScreen::logIn && !flow->runningSlide(); }));
    auto* login = flow->screenAs<AuthorizationLoginViewController>(AuthorizationFlowScreen::logIn);
    ASSERT_NE(login, nullptr);
    QTest::keyClicks(login->emailTextField(), QString::fromLatin1(kWiredEmail));
    QTest::keyClicks(login->passwordTextField(), QString::fromLatin1(core_testing::kPassword));
    ASSERT_TRUE(login->loginButton()->isEnabled());
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return flow->authorizationScreen() == AuthorizationFlowScreen::rememberSecretCode && !flow->runningSlide(); },
                        kWiringWait))
        << flow->account().error().toStdString() << " on screen " << flow->currentScreen();
    EXPECT_TRUE(authorization_.timers->fireLatest());  // the 30 s are up
    auto* remember = flow->screenAs<AuthorizationRememberSecretCodeViewController>(AuthorizationFlowScreen::rememberSecretCode);
    ASSERT_NE(remember, nullptr);
    QTest::mouseClick(remember->doneButton(), Qt::LeftButton);

    // The set-up makes the extension server and starts it on loopback, with no extension linked.
    ASSERT_TRUE(waitFor([&] { return delegate->session()->browserExtensionController() != nullptr; }, kWiringWait))
        << flow->account().error().toStdString() << " on screen " << flow->currentScreen();
    auto server = std::dynamic_pointer_cast<BrowserExtensionServer>(delegate->session()->browserExtensionController());
    ASSERT_NE(server, nullptr);
    const std::shared_ptr<CWBrowserExtensionController> controller = server->controller();
    ASSERT_TRUE(waitFor([&] { return controller->listeningPort().has_value(); }, kWiringWait));
    const std::uint16_t port = *controller->listeningPort();
    EXPECT_NE(std::find(ports_.begin(), ports_.end(), port), ports_.end());
    EXPECT_FALSE(controller->connectionEstablished().get());
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(socket.waitForConnected(10'000)) << socket.errorString().toStdString();
    }

    // An extension the deployment does not name is refused while a window asks the user; once
    // allowed (Tab to Allow, then Enter), its next attempt connects. Every command answers: the main screen comes
    // forward, and without a card service the card commands answer at once.
    {
        const QString origin = QStringLiteral("chrome-extension://wiringtestextension");
        extension_testing::ExtensionClient first(origin);
        EXPECT_FALSE(first.open(port));
        QPointer<ui::AlertPanel> prompt;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (auto* question = qobject_cast<ui::AlertPanel*>(window); question && question->isVisible()) prompt = question;
            }
            return !prompt.isNull();
        }));
        EXPECT_EQ(prompt->accessibleName(), extensionOriginQuestion(origin));
        QTest::keyClick(prompt.data(), Qt::Key_Tab);
        QTest::keyClick(prompt.data(), Qt::Key_Return);
        EXPECT_TRUE(waitFor([&] { return prompt.isNull(); })) << "the window goes once answered";

        extension_testing::ExtensionClient extension(origin);
        ASSERT_TRUE(extension.open(port));
        ASSERT_TRUE(extension.handshake());
        const struct {
            const char* type;
            nlohmann::json payload;
            int status;
        } commands[] = {
            {"ActivateApplication", {{"panelToOpen", "AccountManager"}}, 0},
            {"GetCheckoutCredentials", nlohmann::json::object(), 0},
            {"GetSafeCreditCardCredentials", {{"card_id", "c1"}}, 1},
            {"ShowCreditCardDetails", {{"card_id", "c1"}}, 1},
            {"CreateSafeCreditCard", nlohmann::json::object(), 1},
        };
        int id = 0;
        for (const auto& command : commands) {
            auto reply = extension.request(command.type, ++id, command.payload);
            ASSERT_TRUE(reply) << command.type;
            EXPECT_EQ((*reply)["status"], command.status) << command.type;
        }
        EXPECT_TRUE(delegate->mainWindowController().isWindowVisible());

        // The extension's tracker reports reach the user's anti-tracking manager, and its window
        // request opens the pop-over for the site under the pointer.
        auto tracking = std::dynamic_pointer_cast<AntiTrackingSession>(delegate->session()->antiTrackingManager());
        ASSERT_NE(tracking, nullptr);
        extension.sendEncrypted({{"type", "AntiTrackingDidFilterRequest"},
                                 {"id", ++id},
                                 {"status", 0},
                                 {"payload", {{"domain", "news.example"}, {"requestURL", "https://t.example/a.js"}, {"status", "permitted"}}}});
        EXPECT_TRUE(waitFor([&] { return tracking->manager()->permittedTrackersNumber() == 1; }));
        ASSERT_TRUE(extension.request("ShowExtensionWindow", ++id, {{"domain", "news.example"}}));
        QPointer<QWidget> popover;
        ASSERT_TRUE(waitFor([&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                if (window->objectName() == QLatin1String("BrowserExtensionWindow") && window->isVisible()) popover = window;
            }
            return !popover.isNull();
        }));
        EXPECT_EQ(popover->findChild<anti_tracking::CWBrowserExtensionTabViewController*>()->domain(), QStringLiteral("news.example"));
        // The pop-over reads the overall status from the application's privacy status.
        auto* activities = popover->findChild<anti_tracking::CWBrowserExtensionActivitiesViewController*>();
        ASSERT_NE(activities, nullptr);
        EXPECT_EQ(activities->privacyStatus(), std::optional<int>(int(delegate->privacyStateProvider()->status())));
        popover->close();

        // Preferences -> Extension lists the answer, from the store the server asks.
        delegate->showPreferencesPanel(QString::fromLatin1(PreferencesPanels::extension));
        auto* extensionTab = qobject_cast<ExtensionPreferencesViewController*>(
            delegate->preferencesWindowController().tabViewController()->childWithIdentifier(QStringLiteral("ExtensionTab")));
        ASSERT_NE(extensionTab, nullptr);
        ASSERT_TRUE(waitFor([&] { return extensionTab->originsModel().indexOf(origin).has_value(); }));
        EXPECT_EQ(extensionTab->originsModel().index(*extensionTab->originsModel().indexOf(origin)).data(ui::ListRole::subtitle),
                  QStringLiteral("Allowed"));
        delegate->preferencesWindowController().close();
    }
    // The user's web-domain databases, owner-only, named after the user.
    QStringList databases;
    for (QDirIterator it(scoped_.home(), {"AntiTrackingDatabase-*.sqlite", "CardMaskingDatabase-*.sqlite"}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString path = it.next();
        databases << QFileInfo(path).fileName().section(u'-', 0, 0);
        EXPECT_EQ(QFileInfo(path).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    }
    databases.sort();
    EXPECT_EQ(databases, (QStringList{"AntiTrackingDatabase", "CardMaskingDatabase"}));
    ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabMain; }, kWiringWait));

    // The REST client asks the user bridge for the tokens: the stand-in API accepts the bearer.
    EXPECT_EQ(profileRequestError(*delegate), std::nullopt);

    // The main screen's anti-tracking pane works on the user's manager and its Secure Connection
    // pane on the user's VPN access object; the other features say they are not available yet.
    CWMainViewController* main = delegate->mainViewController();
    ASSERT_NE(main, nullptr);
    main->view();
    auto tracking = std::dynamic_pointer_cast<AntiTrackingSession>(delegate->session()->antiTrackingManager());
    ASSERT_NE(tracking, nullptr);
    auto* trackingPane = qobject_cast<anti_tracking::CWAntiTrackingViewController*>(main->featurePane(FeatureTab::antiTracking));
    ASSERT_NE(trackingPane, nullptr);
    EXPECT_EQ(trackingPane->antitrackingAccessObject(), tracking->manager());
    auto* vpnPane = qobject_cast<CWVPNInfoViewController*>(main->featurePane(FeatureTab::vpn));
    ASSERT_NE(vpnPane, nullptr);
    auto* vpnAccess = qobject_cast<SecureConnectionPaneAccess*>(vpnPane->vpnAccessObject());
    ASSERT_NE(vpnAccess, nullptr);
    EXPECT_EQ(vpnAccess->vpnAccessObject(), delegate->session()->accessObjectsContainer()->vpnAccessObject());
    EXPECT_EQ(vpnPane->connectionStatus(), int(CWVPNStatusDisconnected));
    // The saved-logins pane lists the user's saved logins (none yet) through the user's view model.
    auto* loginsPane = qobject_cast<SavedLoginsPane*>(main->featurePane(FeatureTab::accountManager));
    ASSERT_NE(loginsPane, nullptr);
    ASSERT_NE(loginsPane->viewModel(), nullptr);
    EXPECT_TRUE(waitFor([&] { return loginsPane->viewModel()->isLoaded(); }, kWiringWait));
    EXPECT_TRUE(loginsPane->viewModel()->sortedItems().empty());
    // The dark-web pane works on the user's breach monitoring, which lists the account's address.
    auto* darkWebPane = qobject_cast<dark_web::DarkWebTabViewController*>(main->featurePane(FeatureTab::darkWeb));
    ASSERT_NE(darkWebPane, nullptr);
    ASSERT_NE(darkWebPane->viewModel(), nullptr);
    EXPECT_EQ(darkWebPane->viewModel(), std::dynamic_pointer_cast<dark_web::DarkWebViewModel>(delegate->featurePaneUser().darkWebViewModel));

    // The pane's switch turns anti-tracking on and off; the privacy status and the sidebar's
    // warning follow each time.
    const CWPrivacyStateProvider& provider = *delegate->privacyStateProvider();
    CWFeatureTableRowView* trackingRow = main->rowForTab(FeatureTab::antiTracking);
    ASSERT_NE(trackingRow, nullptr);
    for (const bool on : {!tracking->antiTrackingEnabled(), tracking->antiTrackingEnabled()}) {
        trackingPane->actionButtonClicked();
        ASSERT_TRUE(waitFor([&] { return provider.isAntiTrackingTurnedOn() == on; })) << "switched " << on;
        EXPECT_EQ(tracking->manager()->antiTrackingEnabled(), on);
        EXPECT_EQ(trackingRow->showWarningIcon(), !on);
    }

    // Connecting where NetworkManager is missing (the test's bus has none) fails with an error that
    // names it; the main screen turns to the Secure Connection pane and the connection stays off.
    vpnAccess->startUserSession();
    ASSERT_TRUE(waitFor([&] { return vpnAccess->error().has_value(); }, kWiringWait));
    EXPECT_TRUE(vpnAccess->error()->localizedDescription.contains(QStringLiteral("NetworkManager")))
        << vpnAccess->error()->localizedDescription.toStdString();
    EXPECT_TRUE(waitFor([&] { return main->selectedTabIdentifier() == QLatin1String(FeatureTab::vpn); }));
    EXPECT_TRUE(waitFor([&] { return vpnPane->connectionStatus() == int(CWVPNStatusDisconnected); }));
    EXPECT_FALSE(provider.isVPNTurnedOn());

    // A breach-ownership question about the user's address is open over the window.
    QPointer<ui::ViewController> ownership =
        new dark_web::EmailConfirmationCodeRequestViewController(QString::fromLatin1(kWiredEmail), [](const StatisticEvent&) {});
    ASSERT_TRUE(darkWebPane->presentAsSheet(ownership));

    // Sign-out stops the server, takes the tokens away, ends the session's sheets and returns to
    // the flow's log-in screen.
    flow->selectSignUpTab(false);
    delegate->user()->signOut();
    EXPECT_TRUE(waitFor([&] { return ownership.isNull(); }));
    ASSERT_TRUE(waitFor([&] { return !controller->listeningPort() && !delegate->session()->browserExtensionController(); },
                        kWiringWait));
    ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabUserAuthorization; }, kWiringWait));
    EXPECT_TRUE(waitFor([&] { return flow->authorizationScreen() == AuthorizationFlowScreen::logIn; }));
    // The log-in screen keeps the address and takes the keyboard at the password, the one field
    // left to type.
    EXPECT_TRUE(waitFor([&] {
        auto* login = flow->screenAs<AuthorizationLoginViewController>(AuthorizationFlowScreen::logIn);
        return login && !flow->runningSlide() && login->emailTextField()->text() == QLatin1String(kWiredEmail) &&
               login->view()->window()->focusWidget() == login->passwordTextField() && login->passwordTextField()->isVisible();
    }));
    EXPECT_EQ(profileRequestError(*delegate), restError::notSignedIn());
    EXPECT_EQ(trackingPane->antitrackingAccessObject(), nullptr);
    EXPECT_EQ(vpnAccess->vpnAccessObject(), nullptr);
    EXPECT_EQ(loginsPane->viewModel(), nullptr);
    EXPECT_EQ(darkWebPane->viewModel(), nullptr);
    EXPECT_EQ(delegate->featurePaneUser().user, nullptr);
}

// A start with the sign-in stored shows no authorization flow; the log-out makes it, and its
// log-in screen holds the address of the user who left, the keyboard on the password.
TEST_F(AppWiringTest, ALogOutAfterARestoredSignInLeavesTheAddressOnTheLogInScreen) {
    scoped_.settings().setAutoLaunchConsentGranted(true);
    scoped_.settings().setOnboardingFinishDate(QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(user_.signUpAndSignIn(kWiredEmail));
    user_.signInManager.reset();
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->applicationWillFinishLaunching());
    delegate->applicationDidFinishLaunching();
    CWMainTabViewController* tabs = delegate->mainWindowController().mainTabViewController();
    ASSERT_TRUE(waitFor([&] { return delegate->user() && delegate->user()->isSignedIn() && tabs->currentTab() == CWMainTabMain; },
                        kWiringWait));
    EXPECT_EQ(delegate->authorizationTabViewController(), nullptr);

    delegate->user()->signOut();
    ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabUserAuthorization; }, kWiringWait));
    AuthorizationTabViewController* flow = delegate->authorizationTabViewController();
    ASSERT_NE(flow, nullptr);
    EXPECT_TRUE(waitFor([&] {
        auto* login = flow->screenAs<AuthorizationLoginViewController>(AuthorizationFlowScreen::logIn);
        return flow->authorizationScreen() == AuthorizationFlowScreen::logIn && login && !flow->runningSlide() &&
               login->emailTextField()->text() == QLatin1String(kWiredEmail) &&
               login->view()->window()->focusWidget() == login->passwordTextField() && login->passwordTextField()->isVisible();
    })) << flow->account().email().toStdString();
}

// A stored sign-in that the service refuses (the account was deleted from another device, which
// revoked its sessions) is no longer valid: the start shows the log-in screen with the address.
TEST_F(AppWiringTest, AStoredSignInTheServiceRefusesLeadsToTheLogInScreenWithTheAddress) {
    scoped_.settings().setAutoLaunchConsentGranted(true);
    scoped_.settings().setOnboardingFinishDate(QDateTime::currentDateTimeUtc());
    ASSERT_TRUE(user_.signUpAndSignIn(kWiredEmail));
    auto deleted = core_testing::awaitOnMain<bool>([&](auto done) {
        user_.signInManager->deleteUserAccount([done] { done(true); }, [done](const engine::AuthenticationManagerError&) { done(false); });
    });
    ASSERT_TRUE(deleted && *deleted);
    user_.signInManager.reset();
    auto delegate = makeDelegate();
    ASSERT_TRUE(delegate->applicationWillFinishLaunching());
    delegate->applicationDidFinishLaunching();
    CWMainTabViewController* tabs = delegate->mainWindowController().mainTabViewController();
    // Before any presentation the switcher reports the authorization flow: wait for the flow itself.
    ASSERT_TRUE(waitFor([&] { return delegate->authorizationTabViewController() && tabs->currentTab() == CWMainTabUserAuthorization; },
                        kWiringWait));
    AuthorizationTabViewController* flow = delegate->authorizationTabViewController();
    EXPECT_TRUE(waitFor([&] {
        auto* login = flow->screenAs<AuthorizationLoginViewController>(AuthorizationFlowScreen::logIn);
        return flow->authorizationScreen() == AuthorizationFlowScreen::logIn && login && !flow->runningSlide() &&
               login->emailTextField()->isVisible() && login->emailTextField()->text() == QLatin1String(kWiredEmail);
    }, kWiringWait)) << flow->account().email().toStdString();
    EXPECT_FALSE(delegate->user()->isSignedIn());
    // It says why the sign-in ended, and that the password is enough here.
    EXPECT_TRUE(waitFor([&] { return app_testing::logInLines(*delegate) == QStringList{UserSessionController::signInEndedNotice()}; },
                        kWiringWait))
        << app_testing::logInLines(*delegate).join(QLatin1Char('|')).toStdString();
}

// The pool's tokens live a few seconds, so that a request soon needs them renewed.
class ShortTokenWiringTest : public AppWiringTest {
protected:
    ShortTokenWiringTest() : AppWiringTest({QStringLiteral("--token-lifetime"), QStringLiteral("4")}) {}

    // A user signed up and signed in for a program that starts past its onboarding and consent,
    // and the security key the keyring holds for that user (none when the sign-up failed).
    std::optional<QByteArray> signedUpUsersKey() {
        scoped_.settings().setAutoLaunchConsentGranted(true);
        scoped_.settings().setOnboardingFinishDate(QDateTime::currentDateTimeUtc());
        if (!user_.signUpAndSignIn(kWiredEmail)) return std::nullopt;
        user_.signInManager.reset();
        return user_.item("masterSecretKey");
    }

    // Sends a read of the REST client (the profile) and one of the Engine (the registered
    // addresses of e-mail masking) at once, and gives how each failed (none: it succeeded).
    std::vector<std::optional<failures::Failure>> failuresOfTwoRequests(CWAppDelegate& delegate) {
        auto answers = std::make_shared<std::vector<std::optional<failures::Failure>>>(2);
        auto answered = std::make_shared<int>(0);
        auto record = [answers, answered](std::size_t which, const std::optional<platform::Error>& error) {
            (*answers)[which] = error ? std::optional(failures::failureOf(*error, true)) : std::nullopt;
            ++*answered;
        };
        QObject* context = &application_;
        delegate.webServiceCommunication()->requestUserProfile(
            platform::callbackOn(context, [record](CWJsonDictionary, std::optional<platform::Error> error) { record(0, error); }));
        const auto& userEngine = delegate.session()->coordinator()->engine();
        userEngine->provideEmailMaskingManager([context, record](std::shared_ptr<engine::EmailMaskingManager> manager) {
            // Without a registered address known, synchronising reads them from the service.
            manager->setUserEmailItem(std::nullopt);
            manager->synchronize(platform::callbackOn(context, [record](platform::Status<engine::EmailMaskingError> status) {
                record(1, status ? std::nullopt : std::optional(status.error().toError()));
            }));
        });
        EXPECT_TRUE(waitFor([&] { return *answered == 2; }, kWiringWait));
        return *answers;
    }
};

// A renewal of the sign-in that gets no answer (a gateway's 503 page) fails the requests that
// need it and keeps the user signed in. When the user pool refuses the renewal (the session was
// revoked, the refresh token expired), the program ends the sign-in once, as a log-out does, for
// whichever requests met it: the sign-in and the client key leave this computer (the security key
// stays, kept for the address), and the log-in screen says that the sign-in ended, with the
// address filled in.
TEST_F(ShortTokenWiringTest, ASignInThePoolRefusesToRenewEndsOnceAndTheLogInScreenSaysSo) {
    const auto securityKey = signedUpUsersKey();
    ASSERT_TRUE(securityKey);
    auto transport = std::make_shared<testing_support::FaultTransport>();
    auto delegate = makeDelegate(transport);
    ASSERT_TRUE(delegate->applicationWillFinishLaunching());
    delegate->applicationDidFinishLaunching();
    CWMainTabViewController* tabs = delegate->mainWindowController().mainTabViewController();
    ASSERT_TRUE(waitFor([&] { return delegate->user()->isSignedIn() && tabs->currentTab() == CWMainTabMain; }, kWiringWait));

    const struct {
        const char* name;
        platform::HttpResponse refreshAnswer;
        failures::Failure failure;
        bool signedIn;
    } cases[] = {
        {"no answer", {503, {}, "<html><body>Service Unavailable</body></html>", {}}, failures::Failure::signInNoAnswer, true},
        {"refused", {400, {}, R"({"__type":"NotAuthorizedException","message":"Refresh Token has been revoked"})", {}},
         failures::Failure::signInEnded, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport->setFault(testing_support::FaultTransport::isTokenRefresh, platform::HttpResult::fromResponse(c.refreshAnswer));
        ASSERT_TRUE(waitFor([&] { return user_.storedTokensExpired(); }, kWiringWait));
        const auto said = failuresOfTwoRequests(*delegate);
        EXPECT_EQ(said, (std::vector<std::optional<failures::Failure>>{c.failure, c.failure}));
        if (c.signedIn) {
            EXPECT_TRUE(delegate->user()->isSignedIn());
            EXPECT_EQ(tabs->currentTab(), CWMainTabMain);
            EXPECT_EQ(logOuts_, 0);
        }
    }

    ASSERT_TRUE(waitFor([&] { return !app_testing::logInLines(*delegate).isEmpty(); }, kWiringWait));
    EXPECT_EQ(app_testing::logInLines(*delegate), QStringList{UserSessionController::signInEndedNotice()});
    AuthorizationTabViewController* flow = delegate->authorizationTabViewController();
    ASSERT_NE(flow, nullptr);
    EXPECT_TRUE(waitFor([&] {
        auto* login = flow->screenAs<AuthorizationLoginViewController>(AuthorizationFlowScreen::logIn);
        return flow->authorizationScreen() == AuthorizationFlowScreen::logIn && login && !flow->runningSlide() &&
               login->emailTextField()->isVisible() && login->emailTextField()->text() == QLatin1String(kWiredEmail);
    }));
    EXPECT_FALSE(delegate->user()->isSignedIn());
    // The sign-in and the client key leave this computer, as after a log-out; the security key
    // stays, kept for the address.
    EXPECT_TRUE(waitFor([&] { return !user_.item(engine::KeychainEncryptionClientKeyStorage::encryptionClientKey); }, kWiringWait));
    EXPECT_FALSE(user_.item("masterSecretKey"));
    EXPECT_EQ(user_.item(engine::MasterSecretStorage::keptAccount(kWiredEmail)), securityKey);
    EXPECT_FALSE(user_.item(engine::AuthenticationManager::userEmail));
    EXPECT_EQ(logOuts_, 1);
}

// Every sign-out the program starts by itself (the pool refuses the renewal in use, the service
// refuses a first deletion as it refuses the sign-in) ends the
// sign-in and keeps the security key: the log-in screen says why, with the address, and the
// password alone reaches the main screen again, without the security key's screen. The user's
// own log-out takes the key.
TEST_F(ShortTokenWiringTest, ASignOutTheProgramStartsKeepsTheKeySoThePasswordAloneLogsInAgain) {
    const auto securityKey = signedUpUsersKey();
    ASSERT_TRUE(securityKey);
    const std::string keptItem = engine::MasterSecretStorage::keptAccount(kWiredEmail);
    using testing_support::FaultTransport;
    const auto refusedRefresh = platform::HttpResult::fromResponse(
        {400, {}, R"({"__type":"NotAuthorizedException","message":"Refresh Token has been revoked"})", {}});
    auto transport = std::make_shared<FaultTransport>();
    auto delegate = makeDelegate(transport);
    CWMainTabViewController* tabs = delegate->mainWindowController().mainTabViewController();
    ASSERT_TRUE(delegate->applicationWillFinishLaunching());
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(waitFor([&] { return delegate->user()->isSignedIn() && tabs->currentTab() == CWMainTabMain; }, kWiringWait));

    const struct {
        const char* name;
        std::function<void()> signOut;
        QString notice;
    } cases[] = {
        {"the pool refuses the renewal in use",
         [&] {
             transport->setFault(FaultTransport::isTokenRefresh, refusedRefresh);
             ASSERT_TRUE(waitFor([&] { return user_.storedTokensExpired(); }, kWiringWait));
             profileRequestError(*delegate);
         },
         UserSessionController::signInEndedNotice()},
        {"the service refuses the first deletion as it refuses the sign-in",
         [&] {
             transport->setFault(FaultTransport::request("DELETE", QStringLiteral("/user")),
                                 platform::HttpResult::fromResponse({401, {}, R"({"message":"Unauthorized"})", {}}));
             auto management = delegate->session()->accountPreferencesManagementItem();
             ASSERT_NE(management, nullptr);
             auto refused = core_testing::awaitOnMain<bool>([&](auto done) {
                 management->deleteAccount([done](bool deleted, const auto& error) {
                     done(!deleted && error && UserWrapper::refusesTheAccount(*error));
                 });
             });
             ASSERT_TRUE(refused && *refused);
             management->performLogOutAfterRefusedDeletion({});
         },
         UserSessionController::deletionRefusedNotice()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.signOut();
        ASSERT_TRUE(waitFor([&] { return !app_testing::logInLines(*delegate).isEmpty(); }, kWiringWait));
        EXPECT_EQ(app_testing::logInLines(*delegate), QStringList{c.notice});
        AuthorizationTabViewController* flow = delegate->authorizationTabViewController();
        ASSERT_NE(flow, nullptr);
        auto* login = flow->screenAs<AuthorizationLoginViewController>(AuthorizationFlowScreen::logIn);
        ASSERT_TRUE(waitFor([&] {
            return flow->authorizationScreen() == AuthorizationFlowScreen::logIn && !flow->runningSlide() &&
                   login->emailTextField()->isVisible() && login->emailTextField()->text() == QLatin1String(kWiredEmail);
        }, kWiringWait));
        EXPECT_FALSE(delegate->user()->isSignedIn());
        EXPECT_FALSE(user_.item(engine::AuthenticationManager::userEmail));
        EXPECT_FALSE(user_.item("masterSecretKey"));
        EXPECT_EQ(user_.item(keptItem), securityKey);

        transport->clearFault();
        login->passwordTextField()->clear();
        QTest::keyClicks(login->passwordTextField(), QString::fromLatin1(core_testing::kPassword));
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        bool keyAsked = false;
        ASSERT_TRUE(waitFor([&] {
            keyAsked = keyAsked || flow->authorizationScreen() == AuthorizationFlowScreen::enterSecretCode;
            return keyAsked || tabs->currentTab() == CWMainTabMain;
        }, kWiringWait));
        EXPECT_FALSE(keyAsked) << "the security key was asked for";
        ASSERT_TRUE(waitFor([&] { return delegate->user()->isSignedIn() && tabs->currentTab() == CWMainTabMain; }, kWiringWait));
        EXPECT_EQ(user_.item("masterSecretKey"), securityKey);
        EXPECT_FALSE(user_.item(keptItem));
    }

    auto signedOut = core_testing::awaitOnMain<bool>([&](auto done) { delegate->user()->signOut([done](const auto& error) { done(!error); }); });
    ASSERT_TRUE(signedOut && *signedOut);
    EXPECT_FALSE(user_.item("masterSecretKey"));
    EXPECT_FALSE(user_.item(keptItem));
}

TEST_F(AppWiringTest, AFreshInstallationStartsWithTheOnboardingWhoseEndLeadsToTheSignInAndNeverReturns) {
    scoped_.settings().setAutoLaunchConsentGranted(true);
    auto delegate = makeDelegate();
    CWMainTabViewController* tabs = delegate->mainWindowController().mainTabViewController();
    std::vector<unsigned> screens;
    auto token = tabs->currentTabObservable().observe([&](unsigned, unsigned tab) { screens.push_back(tab); });
    ASSERT_TRUE(delegate->applicationWillFinishLaunching());
    delegate->applicationDidFinishLaunching();

    // The onboarding stays in front while the launch restores the (absent) sign-in behind it.
    ASSERT_TRUE(waitFor([&] { return delegate->session() && tabs->currentTab() == CWMainTabOnboarding; }, kWiringWait));
    auto* slot = qobject_cast<OnboardingSlot*>(tabs->childWithIdentifier(QString::fromLatin1(MainWindowStoryboard::onboarding)));
    ASSERT_NE(slot, nullptr);
    QPointer<CWOnboardingTabViewController> pager = slot->pager();
    ASSERT_NE(pager, nullptr);
    EXPECT_EQ(pager->onboardingItems().size(), 4u);
    EXPECT_FALSE(scoped_.settings().onboardingFinishDate());

    // Its end records the date and goes on to the authorization flow, and only that.
    pager->onboardingDidFinish();
    ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabUserAuthorization; }, kWiringWait));
    EXPECT_TRUE(scoped_.settings().onboardingFinishDate());
    EXPECT_TRUE(delegate->mainWindowController().isWindowVisible());
    EXPECT_EQ(screens, (std::vector<unsigned>{CWMainTabOnboarding, CWMainTabUserAuthorization}));
    // Once off the window, the onboarding's screens and player are gone, and none come back.
    EXPECT_TRUE(waitFor([&] { return pager.isNull(); }));
    EXPECT_EQ(slot->pager(), nullptr);

    // The first sign-in goes from the flow to the main screen, with the extension server on the
    // port the onboarding's listener gave back, and no onboarding on the way.
    AuthorizationTabViewController* flow = delegate->authorizationTabViewController();
    ASSERT_NE(flow, nullptr);
    ASSERT_NO_FATAL_FAILURE(createConfirmedAccount(kWiredEmail));
    flow->selectLogInTab(true);
    ASSERT_TRUE(waitFor([&] { return flow->authorizationScreen() == AuthorizationFlowScreen::logIn && !flow->runningSlide(); }));
    auto* login = flow->screenAs<AuthorizationLoginViewController>(AuthorizationFlowScreen::logIn);
    ASSERT_NE(login, nullptr);
    QTest::keyClicks(login->emailTextField(), QString::fromLatin1(kWiredEmail));
    QTest::keyClicks(login->passwordTextField(), QString::fromLatin1(core_testing::kPassword));
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return flow->authorizationScreen() == AuthorizationFlowScreen::rememberSecretCode && !flow->runningSlide(); },
                        kWiringWait));
    EXPECT_TRUE(authorization_.timers->fireLatest());
    auto* remember = flow->screenAs<AuthorizationRememberSecretCodeViewController>(AuthorizationFlowScreen::rememberSecretCode);
    ASSERT_NE(remember, nullptr);
    QTest::mouseClick(remember->doneButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabMain; }, kWiringWait));
    auto server = std::dynamic_pointer_cast<BrowserExtensionServer>(delegate->session()->browserExtensionController());
    ASSERT_NE(server, nullptr);
    EXPECT_TRUE(waitFor([&] { return server->controller()->listeningPort().has_value(); }, kWiringWait));
    EXPECT_EQ(std::count(screens.begin(), screens.end(), unsigned(CWMainTabOnboarding)), 1);
    EXPECT_EQ(screens.back(), unsigned(CWMainTabMain));

    delegate->user()->signOut();
    EXPECT_TRUE(waitFor([&] { return !delegate->session()->browserExtensionController(); }, kWiringWait));
    EXPECT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabUserAuthorization; }, kWiringWait));
}
