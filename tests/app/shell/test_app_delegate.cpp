/*
 * These tests run the application delegate through its launch, quit, menu, notification and
 * background paths, with its surroundings replaced by values the test controls. The fixture builds
 * an environment whose callbacks read fixture members, so a test steers a delegate by changing a
 * member, and reads what it did from the settings, the windows and the recorded event lines.
 * Launching has two steps: the first claims the instance key and says whether this program may go
 * on, the second runs the launch sequence; some tests go straight to the second. Much of the
 * delegate's work is queued, so a test waits for a state, or drains the event loop before checking
 * that nothing happened. Table tests make a fresh application and delegate per case but share the
 * fixture's settings, and so must set or clear them first.
 */
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QFile>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>

#include "app/onboarding/onboarding_pager.h"
#include "app/preferences/preferences_tab_view_controller.h"
#include "app/services/network_reachability.h"
#include "app/services/product_info.h"
#include "app/services/settings.h"
#include "app/services/statistics/ovrel_support.h"
#include "app/services/user_notifications_controller.h"
#include "app/services/user_wrapper.h"
#include "app/services/app_deployment.h"
#include "app/shell/cw_app_delegate.h"
#include "app/shell/screen_auto_launch_consent.h"
#include "app/shell/screen_main_window.h"
#include "app/shell/software_update.h"
#include "app/shell/status_item_menus.h"
#include "app/ui/alert.h"
#include "app/ui/application.h"
#include "common/version.h"
#include "engine/auth/authentication_manager.h"
#include "platform/core/deployment.h"
#include "platform/defaults/user_defaults.h"
#include "platform/keychain/keychain.h"
#include "platform/notifications/notification_center.h"
#include "platform/qt/run_on.h"
#include "tests/app/authorization/authorization_test_support.h"
#include "tests/app/secure_connection/secure_connection_fixture.h"
#include "tests/app/services/notification_daemon.h"
#include "tests/app/support/manual_timers.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"

using namespace app;
using testing_support::waitFor;

namespace {

// The delegate with everything around it of the test's own: settings and group suites in a
// private XDG home, a user bridge over an empty in-memory keychain, a statistics sender without
// an endpoint, events written to a list and an instance key of this test.
class AppDelegateTest : public ::testing::Test {
protected:
    // The initializers read scoped_ for the store's path and settings, which works because scoped_
    // is declared before group_ and statistic_. Moving it below them would hand over an object not
    // yet constructed.
    AppDelegateTest()
        : group_(app_testing::testSuiteName() + QStringLiteral(".group")),
          statistic_(QUrl(), scoped_.home() + QStringLiteral("/store"),
                     StatisticEnvironment{&scoped_.settings(), nullptr, nullptr, nullptr}) {}

    // The alert runner is global while the tests' runners capture their own locals by reference.
    // Left in place, one would be called with dangling references by the next test that raises an
    // alert.
    ~AppDelegateTest() override { ui::Alert::setRunner(nullptr); }

    // Builds a delegate without launching it, so that a test can attach observers first or use an
    // application of its own. Several delegates may come from one fixture; they then share its
    // settings, group defaults, clock and event list.
    std::unique_ptr<CWAppDelegate> makeDelegate(ui::Application& application) {
        CWAppDelegate::Environment environment;
        environment.application = &application;
        environment.settings = &scoped_.settings();
        environment.groupDefaults = &group_;
        // Flattens an event to one line that tests can compare whole: the name, then " {key:
        // value}" for each payload entry in the map's key order. A quit event with one entry
        // becomes "app_menu_quit_selected {run_in_background_status: true}", and an event without
        // a payload is its bare name, such as "quit".
        environment.events = [this](const StatisticEvent& event, const QVariantMap& payload) {
            QString line = event.name();
            for (auto it = payload.begin(); it != payload.end(); ++it) {
                line += QStringLiteral(" {%1: %2}").arg(it.key(), it.value().toString());
            }
            events_ << line;
        };
        environment.statistic = &statistic_;
        // A new keychain is made on each call, so no delegate finds a stored sign-in and the
        // restore ends signed out. The host lies in the reserved .invalid domain, which does not
        // resolve.
        environment.makeUser = [] {
            return UserWrapper::create(engine::AuthenticationManager::create(
                engine::CognitoConfiguration{"eu-west-1_Test", "client", "secret", "api.invalid"},
                engine::AuthenticationManager::Dependencies{nullptr, std::make_shared<platform::InMemoryKeychain>(), nullptr}));
        };
        // The authorization screens must write to the same settings as the delegate, so the
        // settings their own test environment came with are replaced here.
        environment.authorizationEnvironment = [this] {
            AuthorizationEnvironment made = authorization_.make();
            made.settings = &scoped_.settings();
            return made;
        };
        // The clock, the reachability and the tray host are read through the fixture at each call,
        // so a test may change them after launch and the delegate sees the new value the next time
        // it asks.
        environment.now = [this] { return now_; };
        environment.isReachable = [this] { return reachable_.load(); };
        environment.reachabilitySender = &reachabilitySender_;
        environment.autostartFolder = scoped_.home() + QStringLiteral("/autostart");
        environment.agentProgram = QStringLiteral("/opt/quillon/corvane-agent");
        // The connection, the notifications controller, the URL opener and the notification bus
        // are handed over as they stand now. A test has to set those members before it makes the
        // delegate; a later change does not reach it.
        environment.secureConnectionService = secureConnection_;
        environment.userNotifications = userNotifications_;
        environment.openUrl = openUrl_;
        environment.systemTrayAvailable = [this] { return trayHost_; };
        environment.notificationsConnection = notificationsBus_;
        return std::make_unique<CWAppDelegate>(std::move(environment));
    }

    // A launched delegate over application_ with its window hidden, as after the agent started it.
    CWAppDelegate& launchHidden() {
        // The marker is dated with the very clock the delegate reads, so its age is zero seconds
        // and it counts as fresh. Both values must be stored before the launch, which reads and
        // removes them.
        EXPECT_TRUE(group_.setValue(QStringLiteral("CorvaneLauncherKey"), QStringLiteral("--launched-from-agent")));
        EXPECT_TRUE(group_.setValue(QStringLiteral("CorvaneLauncherDate"), now_));
        // The references returned here and by launch() point into delegate_ and hold until another
        // delegate is put there or the fixture goes.
        CWAppDelegate& delegate = launch();
        EXPECT_FALSE(delegate.mainWindowController().isWindowVisible());
        return delegate;
    }

    // A launched delegate over application_.
    CWAppDelegate& launch() {
        // The delegate is kept in the fixture, as the queued work of its launch goes on after this
        // method has returned.
        delegate_ = makeDelegate(application_);
        // A false answer would mean that another instance already holds the key of application_;
        // the launch sequence below is meant only for the instance that was told to go on.
        EXPECT_TRUE(delegate_->applicationWillFinishLaunching());
        delegate_->applicationDidFinishLaunching();
        return *delegate_;
    }

    // The process id keeps parallel runs apart and the hash of the suite name keeps tests apart,
    // while the suffix separates applications within one test. Two applications given the same
    // suffix are deliberately two instances of one program. It uses no data member, so
    // application_ can call it while the fixture is still being constructed.
    QString instanceKey(const char* suffix = "") const {
        // Short: a local socket's path has room for about a hundred bytes.
        return QStringLiteral("quillon-%1-%2%3")
            .arg(QCoreApplication::applicationPid())
            .arg(qHash(app_testing::testSuiteName()), 0, 16)
            .arg(QLatin1String(suffix));
    }

    // The flow's reachability, timers and save panel (its settings are the delegate's).
    authorization_testing::TestEnvironment authorization_;
    // Declared ahead of what uses it. Members are destroyed in reverse order, so the delegate at
    // the end goes first, then the application, and the settings and the home folder outlive both.
    app_testing::ScopedSettings scoped_;
    platform::UserDefaults group_;
    OvrelSupport statistic_;
    QStringList events_;
    // A fixed moment, so that recorded dates can be compared exactly. It moves only when a test
    // moves it.
    QDateTime now_ = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
    // Atomic because one test announces a change from another thread, and the flag may be read on
    // whichever thread the delegate asks from.
    std::atomic<bool> reachable_{true};
    int reachabilitySender_ = 0;  // its address is the sender
    std::function<bool(const QUrl&)> openUrl_;
    bool trayHost_ = true;  // whether the desktop shows status items
    std::optional<QDBusConnection> notificationsBus_;
    // Takes the key without a suffix. Tests that make their own application pass a suffix unless
    // they want to meet this one.
    ui::Application application_{instanceKey()};
    // Given to the next delegate made; none by default.
    std::shared_ptr<SecureConnectionLink> secureConnection_;
    // Not owned: the controller belongs to the test that sets this, and it is passed on to the
    // next delegate made.
    CWUserNotificationsController* userNotifications_ = nullptr;
    // Last, so that it is destroyed while everything its environment points to is still alive.
    std::unique_ptr<CWAppDelegate> delegate_;
};

}  // namespace

// Each case stores a marker and a date, launches, and expects the window to stay hidden only for
// the right text with a recent date. Whatever the outcome, both keys must be gone afterwards, or a
// later start by the user could be taken for one by the agent.
TEST_F(AppDelegateTest, TheAgentsMarkerHidesTheWindowOnlyWhenFreshAndIsRemovedEitherWay) {
    struct Case {
        const char* name;
        QVariant marker;
        std::optional<int> ageSeconds;  // nullopt: no date stored
        bool windowShown;
    };
    // Ages are seconds before now_: 10 is recent enough, 600 is too old, and -600 puts the date
    // ten minutes ahead, which must not count as fresh either. The 42 checks that a value of
    // another type is turned down as a wrong text is.
    const Case cases[] = {
        {"fresh marker", QStringLiteral("--launched-from-agent"), 10, false},
        {"stale marker", QStringLiteral("--launched-from-agent"), 600, true},
        {"marker without a date", QStringLiteral("--launched-from-agent"), std::nullopt, true},
        {"marker from the future", QStringLiteral("--launched-from-agent"), -600, true},
        {"another text", QStringLiteral("--launched-by-user"), 10, true},
        {"not a text", 42, 10, true},
        {"no marker", QVariant(), std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only "fresh marker" begins with an f, so it has a key of its own and the other six cases
        // share the second one. Neither is the key of the fixture's application_, which exists all
        // the while.
        ui::Application application(instanceKey(c.name[0] == 'f' ? "f" : "o"));
        // An invalid variant stands for no marker, so nothing is stored. That case relies on the
        // launches before it having removed the keys.
        if (c.marker.isValid()) {
            ASSERT_TRUE(group_.setValue(QStringLiteral("CorvaneLauncherKey"), c.marker));
        }
        if (c.ageSeconds) {
            // Subtracts the age from the clock: 10 stores 11:59:50 against a now_ of 12:00:00,
            // while -600 stores 12:10:00.
            ASSERT_TRUE(group_.setValue(QStringLiteral("CorvaneLauncherDate"), now_.addSecs(-*c.ageSeconds)));
        }
        // The instance claim is skipped here: the marker is handled in the second launch step,
        // which is all this test needs.
        auto delegate = makeDelegate(application);
        delegate->applicationDidFinishLaunching();
        EXPECT_EQ(delegate->mainWindowController().isWindowVisible(), c.windowShown);
        EXPECT_EQ(application.activationPolicy(),
                  c.windowShown ? ui::Application::ActivationPolicy::regular : ui::Application::ActivationPolicy::accessory);
        EXPECT_EQ(delegate->needsDefaultApplicationMode().get(), c.windowShown);
        EXPECT_FALSE(group_.contains(QStringLiteral("CorvaneLauncherKey")));
        EXPECT_FALSE(group_.contains(QStringLiteral("CorvaneLauncherDate")));
        // A hidden start must not be final. Showing the window later has to undo the accessory
        // policy as well, not just map the window.
        if (!c.windowShown) {
            delegate->showMainWindow();
            EXPECT_EQ(application.activationPolicy(), ui::Application::ActivationPolicy::regular)
                << "showing the window brings the regular policy back";
        }
    }
}

TEST_F(AppDelegateTest, LaunchShowsTheWindowThenRestoresTheSignInAndLandsOnAuthorization) {
    // Makes the launch write the autostart entry that is read at the end of this test.
    scoped_.settings().setLaunchAtStartupEnabled(true);
    // With a finish date in the past the onboarding is over, so the launch goes through loading to
    // authorization instead.
    scoped_.settings().setOnboardingFinishDate(now_.addDays(-1));
    delegate_ = makeDelegate(application_);
    CWAppDelegate& delegate = *delegate_;
    CWMainTabViewController* tabs = delegate.mainWindowController().mainTabViewController();
    std::vector<unsigned> screens;
    // Attached before the launch, since the first screen change would otherwise be missed. The
    // token has to stay in scope, as it stands for the observation.
    auto token = tabs->currentTabObservable().observe([&](unsigned, unsigned tab) { screens.push_back(tab); });
    ASSERT_TRUE(delegate.applicationWillFinishLaunching());
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(scoped_.settings().firstLaunchDate(), now_);
    // value(0) gives an empty string when nothing was recorded, so a missing event fails the
    // comparison instead of reading past the list.
    EXPECT_EQ(events_.value(0), QStringLiteral("launch"));
    ASSERT_NE(delegate.statusItem(), nullptr);
    EXPECT_TRUE(delegate.statusItem()->isVisible());
    // Checked before the event loop runs again: the sign-in is restored by queued work, so at this
    // point there must be no session yet.
    EXPECT_EQ(delegate.session(), nullptr) << "the user bridge waits for the first window";

    // Waits for the last screen, not just a first one, since loading comes before authorization.
    ASSERT_TRUE(waitFor([&] { return !screens.empty() && screens.back() == CWMainTabUserAuthorization; }));
    EXPECT_NE(delegate.session(), nullptr);
    EXPECT_EQ(screens.front(), CWMainTabLoadingData) << "the loading screen first, before the consent was given";
    // Only looks the screen up and must come before the next check, whose loadScreen() makes it.
    EXPECT_EQ(tabs->childWithIdentifier(QString::fromLatin1(MainWindowStoryboard::autoLaunchConsent)), nullptr)
        << "a screen that was not presented is not made";
    EXPECT_NE(qobject_cast<AutoLaunchConsentViewController*>(
                  tabs->loadScreen(QString::fromLatin1(MainWindowStoryboard::autoLaunchConsent))),
              nullptr)
        << "the window asks the real consent question";
    ASSERT_NE(delegate.authorizationTabViewController(), nullptr);
    EXPECT_EQ(tabs->authorizationViewController(), delegate.authorizationTabViewController())
        << "the authorization screen is the real flow";
    // Two managers would mean that a sign-in made on the screens never reaches the delegate, so
    // the identity of the object is compared.
    EXPECT_EQ(delegate.authorizationTabViewController()->manager(), delegate.user()->authenticationManager())
        << "the flow works on the delegate's user bridge";

    // The entry's Exec line names the agent, not the main program, with the path in quotes.
    // Turning the login item off must delete the file rather than blank it.
    QFile entry(delegate.autostartEntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    EXPECT_TRUE(entry.readAll().contains("Exec=\"/opt/quillon/corvane-agent\""));
    entry.close();
    delegate.setLoginItemEnabled(false);
    EXPECT_FALSE(QFile::exists(delegate.autostartEntryPath()));
}

// Nothing sets an onboarding finish date here, which is what makes the installation look fresh.
// The test then plays the end of the onboarding by posting its notification, first once and then
// again, and checks that the second changes neither the window nor the recorded date.
TEST_F(AppDelegateTest, AFreshInstallationStartsWithTheOnboardingAndGoesOnToAuthorizationOnceItEnds) {
    // Launched by the agent: nothing shows the window before the onboarding's end.
    ASSERT_TRUE(group_.setValue(QStringLiteral("CorvaneLauncherKey"), QStringLiteral("--launched-from-agent")));
    ASSERT_TRUE(group_.setValue(QStringLiteral("CorvaneLauncherDate"), now_));
    delegate_ = makeDelegate(application_);
    CWAppDelegate& delegate = *delegate_;
    CWMainTabViewController* tabs = delegate.mainWindowController().mainTabViewController();
    std::vector<unsigned> screens;
    auto token = tabs->currentTabObservable().observe([&](unsigned, unsigned tab) { screens.push_back(tab); });
    ASSERT_TRUE(delegate.applicationWillFinishLaunching());
    delegate.applicationDidFinishLaunching();
    EXPECT_TRUE(delegate.onboardingRuns());

    // The restore of the sign-in (nothing stored) happens behind the onboarding.
    ASSERT_TRUE(waitFor([&] { return delegate.session() && !screens.empty(); }));
    EXPECT_FALSE(delegate.mainWindowController().isWindowVisible());
    EXPECT_FALSE(scoped_.settings().onboardingFinishDate());

    // Queues a callback on the delegate and spins until it has run; by then what was queued to the
    // delegate earlier has run too. Needed where a test expects nothing to change, because
    // checking at once would pass before the delegate had handled the notification.
    const auto settled = [&] {  // runs after everything the delegate queued before it
        bool reached = false;
        platform::callbackOn(&delegate, [&reached] { reached = true; })();
        return waitFor([&] { return reached; });
    };
    // Moves the clock to 12:01:30, so that the recorded finish date can be told from the time of
    // the launch.
    now_ = now_.addSecs(90);
    platform::NotificationCenter::defaultCenter().post(kCWOnboardingDidFinish);
    ASSERT_TRUE(waitFor([&] { return !screens.empty() && screens.back() == CWMainTabUserAuthorization; }));
    // The whole list is compared, which also shows that the restore running behind the onboarding
    // did not switch the screen by itself.
    EXPECT_EQ(screens, (std::vector<unsigned>{CWMainTabOnboarding, CWMainTabUserAuthorization}));
    EXPECT_EQ(tabs->transitionOptions(), CWMainTabViewController::kForwardOptions);
    EXPECT_EQ(scoped_.settings().onboardingFinishDate(), now_);
    EXPECT_TRUE(delegate.mainWindowController().isWindowVisible());
    EXPECT_FALSE(delegate.onboardingRuns());

    // The pager announces its end again when the user goes forward from its last step once more:
    // only the first counts.
    delegate.mainWindowController().close();
    // The first end was recorded at 12:01:30 and the second post happens at 12:03:00; a handler
    // that ran twice would show as the later date, and as the window closed just above being open
    // again.
    const QDateTime recorded = now_;
    now_ = now_.addSecs(90);
    platform::NotificationCenter::defaultCenter().post(kCWOnboardingDidFinish);
    ASSERT_TRUE(settled());
    EXPECT_FALSE(delegate.mainWindowController().isWindowVisible());
    EXPECT_EQ(scoped_.settings().onboardingFinishDate(), recorded);
}

// Walks the application menu's Quit through its decision. Background running already allowed goes
// to the background, a suppressed question terminates, and otherwise the alert decides. Each case
// compares the stored settings, the terminating flag and the exact order of events, since the
// choice is reported before the quit that follows from it.
TEST_F(AppDelegateTest, ApplicationMenuQuitAsksStoresAndQuitsIntoTheBackgroundOrTerminates) {
    struct Case {
        const char* name;
        bool allowedBefore, suppressedBefore;
        std::optional<bool> allow;  // the alert's answer; nullopt: no alert expected
        bool tick;
        bool allowedAfter, suppressedAfter, terminated;
        QStringList events;
    };
    // Allowing once settles later quits: the first case ends with the state that "allowed before"
    // starts from. A ticked box with "Don't Allow" likewise ends where "suppressed before" starts,
    // with no question and a plain termination.
    const Case cases[] = {
        {"first quit, Allow", false, false, true, false, true, false, false,
         {"run_in_background_consent_show", "run_in_background_consent_allow_click {do_not_show_again: false}",
          "app_menu_quit_selected {run_in_background_status: true}", "close_button_click"}},
        {"Don’t Allow", false, false, false, false, false, false, true,
         {"run_in_background_consent_show", "run_in_background_consent_dont_allow_click {do_not_show_again: false}",
          "app_menu_quit_selected {run_in_background_status: false}", "quit"}},
        {"Don’t Allow, box ticked", false, false, false, true, false, true, true,
         {"run_in_background_consent_show", "run_in_background_consent_dont_allow_click {do_not_show_again: true}",
          "app_menu_quit_selected {run_in_background_status: false}", "quit"}},
        {"allowed before", true, false, std::nullopt, false, true, false, false,
         {"app_menu_quit_selected {run_in_background_status: true}", "close_button_click"}},
        {"suppressed before", false, true, std::nullopt, false, false, true, true,
         {"app_menu_quit_selected {run_in_background_status: false}", "quit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings& settings = scoped_.settings();
        // Both values are written in every round because the settings outlive the delegate of the
        // previous case.
        settings.setRunningInBackgroundAllowed(c.allowedBefore);
        settings.setRunningInBackgroundAlertSuppressed(c.suppressedBefore);
        int alerts = 0;
        // Answers the alert without showing it. It runs inside the quit action, so the checks
        // after the trigger need no waiting.
        ui::Alert::setRunner([&](ui::Alert& alert) {
            ++alerts;
            EXPECT_EQ(alert.messageText, QStringLiteral("Allow Quillon to work in the background?"));
            EXPECT_EQ(alert.buttonTitles(), (QStringList{"Don\u2019t Allow", "Allow"}));
            EXPECT_TRUE(alert.showsSuppressionButton);
            alert.setSuppressionButtonChecked(c.tick);
            // Turns the wanted answer into a position among the titles: "Don't Allow" is 0 and
            // "Allow" is 1, and the response is the first button's code plus that. A case that
            // expects no alert would press "Don't Allow" here, but the count below reports it.
            const int pressed = int(alert.buttonTitles().indexOf(c.allow.value_or(false) ? "Allow" : "Don\u2019t Allow"));
            return int(ui::Alert::firstButtonReturn) + pressed;
        });
        // A new application for each case, since one that was told to terminate would carry that
        // state into the next.
        ui::Application application(instanceKey("quit"));
        auto delegate = makeDelegate(application);
        delegate->applicationDidFinishLaunching();
        ASSERT_TRUE(delegate->statusItem()->isVisible());
        // Drops what the launch recorded, so that the full list can be compared after the quit.
        events_.clear();

        delegate->quitAction()->trigger();
        EXPECT_EQ(alerts, c.allow ? 1 : 0);
        EXPECT_EQ(settings.runningInBackgroundAllowed(), c.allowedAfter);
        EXPECT_EQ(settings.runningInBackgroundAlertSuppressed(), c.suppressedAfter);
        EXPECT_EQ(application.isTerminating(), c.terminated);
        EXPECT_EQ(events_, c.events);
        // Going into the background closes the window and gives up the regular policy, yet must
        // leave the status item, through which the user reaches the program again.
        if (!c.terminated) {
            EXPECT_FALSE(delegate->mainWindowController().isWindowVisible());
            EXPECT_EQ(application.activationPolicy(), ui::Application::ActivationPolicy::accessory);
            EXPECT_TRUE(delegate->statusItem()->isVisible()) << "the status item stays in the background";
        }
    }
}

// Ctrl+Q and then Return quits, as the user asked; only the Allow button itself keeps the program
// running in the background. Escape takes the quit back: the program runs on as it was, its window
// open, and nothing is stored (not even a ticked box).
TEST_F(AppDelegateTest, TheBackgroundQuestionQuitsOnReturnAndEscapeTakesTheQuitBack) {
    // The third outcome is neither a yes nor a no: taking the quit back must store nothing, which
    // a plain true or false could not tell apart from a refusal.
    enum class Outcome { quits, background, takenBack };
    const struct {
        const char* name;
        std::function<void(ui::AlertPanel&)> act;
        Outcome outcome;
    } cases[] = {
        {"Return", [](ui::AlertPanel&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }, Outcome::quits},
        {"box ticked, then Escape",
         [](ui::AlertPanel& p) {
             p.suppressionButton()->setChecked(true);
             QTest::keyClick(&p, Qt::Key_Escape);
         },
         Outcome::takenBack},
        {"Shift+Tab to Allow, then Return",
         [](ui::AlertPanel& p) {
             // Moving back from the default button has to land on the second one. A failed
             // ASSERT_EQ leaves just this lambda; the panel then stays open and the check on
             // closed reports the case.
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
             ASSERT_EQ(QApplication::focusWidget(), p.buttons().value(1));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         },
         Outcome::background},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The keys are removed rather than set to false, as the Escape case checks that they are
        // absent, not merely that they read as false.
        scoped_.settings().store().remove(QStringLiteral("RunningInBackgroundAllowed"));
        scoped_.settings().store().remove(QStringLiteral("SuppressRunningInBackgroundAlert"));
        bool closed = false;
        // Shows the real panel and drives it with keys instead of choosing a response, so that the
        // focus, the default button and the Escape key are tested too.
        ui::Alert::setRunner([&](ui::Alert& alert) {
            auto panel = alert.makePanel();
            panel->show();
            // There is no focus widget until the window is active, and the keys of the cases are
            // sent to the focus widget. Both waits must come before c.act().
            EXPECT_TRUE(QTest::qWaitForWindowActive(panel.get()));
            EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == panel->defaultButton(); }));
            EXPECT_EQ(panel->defaultButton()->text(), QStringLiteral("Don\u2019t Allow"));
            c.act(*panel);
            // Read here because the panel belongs to this lambda and is gone once it returns.
            closed = !panel->isVisible();
            return panel->response();
        });
        ui::Application application(instanceKey("keys"));
        auto delegate = makeDelegate(application);
        delegate->applicationDidFinishLaunching();
        // Remembered before the quit, as a quit taken back has to leave the window in this state,
        // whichever it was.
        const bool windowShown = delegate->mainWindowController().isWindowVisible();
        delegate->quitAction()->trigger();
        EXPECT_TRUE(closed) << "the question closed";
        EXPECT_EQ(application.isTerminating(), c.outcome == Outcome::quits);
        if (c.outcome == Outcome::takenBack) {
            EXPECT_FALSE(scoped_.settings().store().contains(QStringLiteral("RunningInBackgroundAllowed")));
            EXPECT_FALSE(scoped_.settings().store().contains(QStringLiteral("SuppressRunningInBackgroundAlert")));
            EXPECT_EQ(delegate->mainWindowController().isWindowVisible(), windowShown) << "the window stays as it was";
        } else {
            // "Don't Allow" by Return stores false and Allow stores true. The getter is enough
            // here, since the stored key matters only when the quit was taken back.
            EXPECT_EQ(scoped_.settings().runningInBackgroundAllowed(), c.outcome == Outcome::background);
        }
    }
}

// Without a global menu bar the window's menus open from the keyboard: F10 opens the first one,
// Alt with a menu's letter opens that menu, and each item has a letter of its own. Log Out is
// there only while a user is signed in.
TEST_F(AppDelegateTest, TheWindowsMenusOpenFromTheKeyboard) {
    // Skips the onboarding, so that the window and its menus are in their signed-out state.
    scoped_.settings().setOnboardingFinishDate(now_.addDays(-1));
    CWAppDelegate& delegate = launch();
    QWidget* window = delegate.mainWindowController().window();
    ASSERT_TRUE(delegate.mainWindowController().isWindowVisible());
    // Menu shortcuts reach only the active window, so keys sent before this would open nothing.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* bar = window->findChild<QMenuBar*>();
    ASSERT_TRUE(bar && !bar->actions().isEmpty());
    for (QAction* entry : bar->actions()) EXPECT_FALSE(QKeySequence::mnemonic(entry->text()).isEmpty()) << entry->text().toStdString();
    QMenu* menu = bar->actions().front()->menu();
    ASSERT_TRUE(menu);
    // The letter in Alt+Q is the one marked in the text of the first menu, so both rows must open
    // the same menu.
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{"F10", Qt::Key_F10, Qt::NoModifier}, {"Alt+Q", Qt::Key_Q, Qt::AltModifier}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        QTest::keyClick(window, k.key, k.modifiers);
        ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
        EXPECT_EQ(QApplication::activePopupWidget(), menu);
        // Sent to the menu, which takes the keyboard while it is open. The wait that follows makes
        // sure the next key starts from a closed menu and is not answered by the one still
        // showing.
        QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !menu->isVisible(); }));
    }
    // The action exists even when signed out and is only hidden, so its letter can be checked
    // further down.
    ASSERT_TRUE(delegate.logOutAction());
    EXPECT_FALSE(delegate.logOutAction()->isVisible()) << "nobody is signed in";
    // Maps each letter to the item that has it. A second item with the same letter would make it
    // ambiguous and the key would no longer trigger either directly, so a letter already present
    // is a failure.
    QMap<QKeySequence, QString> letters;
    for (QAction* action : menu->actions()) {
        // Hidden items are passed over, so Log Out is not compared with the others; its letter is
        // checked on its own after the loop.
        if (action->isSeparator() || !action->isVisible()) continue;
        const QKeySequence letter = QKeySequence::mnemonic(action->text());
        EXPECT_FALSE(letter.isEmpty()) << action->text().toStdString();
        EXPECT_FALSE(letters.contains(letter)) << action->text().toStdString() << " shares its letter";
        letters.insert(letter, action->text());
    }
    EXPECT_EQ(QKeySequence::mnemonic(delegate.logOutAction()->text()), QKeySequence(Qt::ALT | Qt::Key_L));

    // The menu bar takes its room from the window's screens: at the window's minimum size they
    // get the height a pane is promised (mainWindowMinimumPaneSize).
    window->resize(kMainWindowMinimumSize);
    QWidget* screens = delegate.mainWindowController().mainTabViewController()->view();
    // The resize and the layout that follows settle through the event loop, so the two sizes are
    // waited for together. The message gives both heights, as a taller menu bar is what would take
    // the room.
    EXPECT_TRUE(waitFor([&] { return window->size() == kMainWindowMinimumSize && screens->height() == mainWindowMinimumPaneSize().height(); }))
        << screens->height() << " under a menu bar " << bar->height() << " high";
}

// Quit while a sheet is attached to the main window quits as it does without one: the sheet
// closes and the background question follows. Its keys (Ctrl+Q) are the window's own, which a
// window's sheets keep.
TEST_F(AppDelegateTest, QuitWhileASheetIsAttachedClosesTheSheetAndQuits) {
    // Launched without a finish date, so the sheet is attached while the onboarding is up.
    CWAppDelegate& delegate = launch();
    QWidget* window = delegate.mainWindowController().window();
    EXPECT_TRUE(window->actions().contains(delegate.quitAction()));
    // The guarded pointer turns null if closing the sheet deletes it, so the check after the quit
    // can accept a deleted sheet as well as one that merely lost its window.
    QPointer<ui::ViewController> sheet = new ui::ViewController;  // owned by the screen switcher once presented
    ASSERT_TRUE(delegate.mainWindowController().mainTabViewController()->presentAsSheet(sheet));
    // The quit action must be on the sheet's window as well, because a shortcut of the main window
    // does not by itself fire while another window is active.
    EXPECT_TRUE(sheet->sheetWindow()->actions().contains(delegate.quitAction()));
    int alerts = 0;
    // The comma counts the alert and then returns the first button's code, which means "Don't
    // Allow", so the quit ends in termination.
    ui::Alert::setRunner([&](ui::Alert&) { return ++alerts, int(ui::Alert::firstButtonReturn); });  // Don't Allow
    events_.clear();

    delegate.quitAction()->trigger();
    EXPECT_EQ(alerts, 1);
    EXPECT_TRUE(application_.isTerminating());
    EXPECT_FALSE(delegate.mainWindowController().hasAttachedSheet());
    EXPECT_TRUE(sheet.isNull() || !sheet->sheetWindow());
    EXPECT_TRUE(events_.contains(QStringLiteral("app_menu_quit_selected {run_in_background_status: false}"))) << events_.join(", ").toStdString();
}

// The status menu's Quit ignores the background setting and asks nothing: the exact event list has
// neither the consent events nor the application menu's quit event.
TEST_F(AppDelegateTest, StatusMenuQuitTerminatesAtOnceEvenWhenBackgroundRunningIsAllowed) {
    scoped_.settings().setRunningInBackgroundAllowed(true);
    CWAppDelegate& delegate = launch();
    events_.clear();
    // Quit is the last action of the menu, which is how it is found here.
    const QList<QAction*> actions = delegate.statusMenu()->actions();
    ASSERT_FALSE(actions.isEmpty());
    actions.back()->trigger();
    EXPECT_TRUE(application_.isTerminating());
    EXPECT_EQ(events_, (QStringList{"tray_quit_menu_selected", "quit"}));
}

TEST_F(AppDelegateTest, CheckForUpdatesInTheApplicationAndStatusMenusAsksTheFeed) {
    scoped_.settings().setOnboardingFinishDate(now_.addDays(-1));  // finished on an earlier launch
    testing_support::StandinProcess standin;  // its feed lists this build's version
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    // The deployment settings take up the variable when reloaded, so it is set and reloaded before
    // the launch that uses it. Both are undone at the end of the test, as the environment belongs
    // to the whole process and would follow into other tests.
    qputenv("QUILLON_UPDATE_FEED_URL", standin.url(QStringLiteral("/installers/linux/update.xml")).toEncoded());
    platform::DeploymentSettings::reload();
    CWAppDelegate& delegate = launch();
    QStringList messages;
    // Records the message, then presses the first button, so that no alert waits for a user.
    ui::Alert::setRunner([&](ui::Alert& alert) { return messages << alert.messageText, int(ui::Alert::firstButtonReturn); });
    // Finds the item by its text without the mnemonic marker and gives null when there is none,
    // which the assertion below catches before anything is triggered.
    auto updatesItem = [](const QList<QAction*>& actions) -> QAction* {
        for (QAction* action : actions) {
            // Menu texts may carry a mnemonic marker.
            if (QString(action->text()).remove(QLatin1Char('&')) == QStringLiteral("Check for Updates\u2026")) return action;
        }
        return nullptr;
    };
    auto* bar = delegate.mainWindowController().window()->findChild<QMenuBar*>();
    ASSERT_TRUE(bar && !bar->actions().isEmpty() && bar->actions().front()->menu());
    QAction* fromApplicationMenu = updatesItem(bar->actions().front()->menu()->actions());
    QAction* fromStatusMenu = updatesItem(delegate.statusMenu()->actions());
    ASSERT_TRUE(fromApplicationMenu && fromStatusMenu);

    fromApplicationMenu->trigger();
    // The answer comes from the feed over the network, so it is awaited before the other item is
    // used. Waiting for one message and then two shows that each item brought its own answer.
    ASSERT_TRUE(waitFor([&] { return messages.size() == 1; }));
    fromStatusMenu->trigger();
    ASSERT_TRUE(waitFor([&] { return messages.size() == 2; }));
    EXPECT_EQ(messages, (QStringList{"You're up to date", "You're up to date"}));
    qunsetenv("QUILLON_UPDATE_FEED_URL");
    platform::DeploymentSettings::reload();
}

// The first instance is started hidden, so that its window becoming visible can only be the work
// of the second one's launch.
TEST_F(AppDelegateTest, ASecondLaunchBringsTheFirstForwardAndEndsBeforeItsLaunchSequence) {
    ASSERT_TRUE(group_.setValue(QStringLiteral("CorvaneLauncherKey"), QStringLiteral("--launched-from-agent")));
    ASSERT_TRUE(group_.setValue(QStringLiteral("CorvaneLauncherDate"), now_));
    CWAppDelegate& first = launch();
    ASSERT_FALSE(first.mainWindowController().isWindowVisible());

    // The same key as application_, which is what makes this a second instance of the same
    // program.
    ui::Application secondApplication(instanceKey());
    auto second = makeDelegate(secondApplication);
    std::optional<bool> claimed;
    // The second instance's probe waits for the first to accept, so the first's loop must run.
    QTimer::singleShot(0, [&] { claimed = second->applicationWillFinishLaunching(); });
    // The second launch step is never called on this delegate, since the claim came back false.
    ASSERT_TRUE(waitFor([&] { return claimed.has_value(); }));
    EXPECT_FALSE(*claimed);
    EXPECT_TRUE(waitFor([&] { return first.mainWindowController().isWindowVisible(); }));
    EXPECT_EQ(application_.activationPolicy(), ui::Application::ActivationPolicy::regular);
    // Both delegates write to the same list, so the first one's events are dropped before the
    // second is told to terminate.
    events_.clear();
    second->applicationWillTerminate();
    EXPECT_TRUE(events_.isEmpty()) << "a second instance started nothing, so it stops nothing";
}

TEST_F(AppDelegateTest, NetworkReachableFollowsTheReachabilityItObserves) {
    CWAppDelegate& delegate = launch();
    EXPECT_TRUE(delegate.networkReachable().get()) << "read at launch";
    auto& center = platform::NotificationCenter::defaultCenter();
    // Changing the value alone tells the delegate nothing; it asks again only on the notification
    // from its own sender.
    reachable_ = false;
    // Only the address matters: it is not the sender the delegate was given, so the post must be
    // ignored.
    int otherSender = 0;
    center.post(kCWNetworkReachabilityDidChangeNotification, &otherSender);
    // Lets a wrongly queued update run, as otherwise the check below would pass merely by being
    // early.
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate.networkReachable().get()) << "another object's notification is not followed";
    // Posted on another thread, as a reachability may; the flag changes on the main thread.
    std::thread([&] { center.post(kCWNetworkReachabilityDidChangeNotification, &reachabilitySender_); }).join();
    // The posting thread has ended by now, but the flag changes only once the main thread's loop
    // has handled the update, hence the wait.
    EXPECT_TRUE(waitFor([&] { return !delegate.networkReachable().get(); }));
}

// The notification's name and its action value decide together. Names the delegate observes bring
// the window forward for 2 and 3, but not for 0, 1 or a missing action, and a name it does not
// observe has no effect whatever the action is.
TEST_F(AppDelegateTest, OnlyAUserNotificationTheUserOpenedBringsTheWindowForward) {
    CWAppDelegate& delegate = launchHidden();
    struct Case {
        const char* name;
        QVariant action;  // invalid: no action key
        bool opens;
    };
    const Case cases[] = {
        {kCWNeedsActionStatusNotificationName, 2u, true},
        {kCWProtectedStatusNotificationName, 3u, true},
        {kCWNPSSurveyNotificationName, 2u, true},
        {kCWNPSSurveyNotificationName, 1u, false},  // expired unseen
        {kCWNPSSurveyNotificationName, 0u, false},
        {kCWNPSSurveyNotificationName, QVariant(), false},
        {kCWDataBreachNotificationCompletedNotificationName, 2u, false},  // not observed here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.action.toString().toStdString());
        QVariantMap userInfo;
        if (c.action.isValid()) userInfo.insert(kCWNotificationActionKey, c.action);
        // The sender is an arbitrary address: unlike the reachability notification, these are
        // followed whoever posts them.
        platform::NotificationCenter::defaultCenter().post(c.name, &c, userInfo);
        QCoreApplication::processEvents();
        EXPECT_EQ(delegate.mainWindowController().isWindowVisible(), c.opens);
        EXPECT_EQ(application_.activationPolicy(),
                  c.opens ? ui::Application::ActivationPolicy::regular : ui::Application::ActivationPolicy::accessory);
        // Puts back the hidden state for the next case. Closing the window is not enough: the mode
        // flag has to be cleared too, or the next case would begin with the regular policy.
        delegate.mainWindowController().close();
        delegate.needsDefaultApplicationMode().set(false);
    }
}

// The whole road: the desktop's notification service reports a click on the survey notification
// (or its button), and the window comes forward; one left to expire does not bring it.
TEST_F(AppDelegateTest, ClickingTheSurveyNotificationOpensTheWindow) {
    app_testing::NotificationDaemon daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.error().toStdString();
    // Expiry is a timer of the controller, so it is fired by hand and the test does not have to
    // wait it out.
    auto timers = std::make_shared<app_testing::ManualTimers>();
    // The settings answer no to every question, so no stored preference is found that could change
    // what the controller does.
    CWUserNotificationsController::Dependencies dependencies;
    dependencies.timers = timers;
    dependencies.settings.contains = [](const QString&) { return false; };
    dependencies.settings.boolValue = [](const QString&) { return false; };
    dependencies.settings.perUserBool = [](const QString&) { return false; };
    CWUserNotificationsController controller(daemon.connection(), dependencies);
    CWAppDelegate& delegate = launchHidden();

    struct Case {
        const char* how;  // the action key the service reports, or "expire"
        bool opens;
    };
    // The expiring case comes first, while the window has not been opened yet. The two others
    // reach the same result by the notification itself and by its button.
    for (const Case c : {Case{"expire", false}, Case{"default", true}, Case{"action", true}}) {
        SCOPED_TRACE(c.how);
        controller.postNPSSurveyNotification();
        // The id is needed to report a click and is known only once the notification counts as
        // delivered.
        ASSERT_TRUE(waitFor([&] { return controller.deliveredIds().size() == 1; }));
        if (QByteArray(c.how) == "expire") {
            ASSERT_TRUE(timers->fireLatest());
            QCoreApplication::processEvents();
            EXPECT_FALSE(delegate.mainWindowController().isWindowVisible());
        } else {
            daemon.emitActionInvoked(controller.deliveredIds().front(), QString::fromLatin1(c.how));
            EXPECT_TRUE(waitFor([&] { return delegate.mainWindowController().isWindowVisible(); }));
            delegate.mainWindowController().close();
        }
        // The delivered list has to be empty before the next round, or its wait for one entry
        // would be met by this round's notification and the click would go to an old id.
        ASSERT_TRUE(waitFor([&] { return controller.deliveredIds().empty(); }));
    }
}

// The launched program tells of a secure connection the system lost, through the desktop's
// notification service.
TEST_F(AppDelegateTest, ALostSecureConnectionIsToldThroughTheNotificationService) {
    app_testing::NotificationDaemon daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.error().toStdString();
    CWUserNotificationsController::Dependencies dependencies;
    dependencies.timers = std::make_shared<app_testing::ManualTimers>();
    dependencies.settings.contains = [](const QString&) { return false; };
    dependencies.settings.boolValue = [](const QString&) { return false; };
    dependencies.settings.perUserBool = [](const QString&) { return false; };
    CWUserNotificationsController controller(daemon.connection(), dependencies);
    auto scripted = std::make_unique<app_testing::ScriptedVpnManager>();
    // Kept because ownership moves on to the connection provider below. The fixture's
    // secureConnection_ keeps the object alive, so the reference stays usable.
    app_testing::ScriptedVpnManager& system = *scripted;
    SecureConnectionService::Environment vpnEnvironment;
    vpnEnvironment.sendEvent = [](const StatisticEvent&, const QVariantMap&) {};
    // Set before launchHidden(), as the delegate takes the connection and the controller when it
    // is made. The service owns both providers, and the link owns the service.
    secureConnection_ = std::make_shared<SecureConnectionLink>(std::make_unique<SecureConnectionService>(
        std::make_unique<ConnectionProvider>(std::move(scripted)),
        std::make_unique<ServersProvider>(std::make_unique<TrevixEndpointCommunication>(QUrl(QStringLiteral("https://servers.invalid/")))),
        std::move(vpnEnvironment)));
    userNotifications_ = &controller;
    launchHidden();

    // Played as a connection that was up, tried to recover and then dropped without the user
    // having asked for it. The whole run must give exactly one notification, not one for each
    // change.
    system.report(platform::VpnStatus::connected);
    system.report(platform::VpnStatus::reasserting);
    system.report(platform::VpnStatus::disconnected);
    ASSERT_TRUE(waitFor([&] { return !daemon.notifyCalls().empty(); }));
    const auto calls = daemon.notifyCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].summary, "Secure Connection disconnected!");
}

TEST_F(AppDelegateTest, TheOpenPreferencesNotificationBringsTheApplicationBack) {
    CWAppDelegate& delegate = launchHidden();
    ASSERT_EQ(application_.activationPolicy(), ui::Application::ActivationPolicy::accessory);
    // The notification asks for a tab in the preferences. What is checked is that an accessory
    // program becomes a regular one, since it had no main window showing.
    platform::NotificationCenter::defaultCenter().post("OpenPreferencesNotification", nullptr,
                                                       {{"PreferencesPanelIdentifierKey", "NotificationsTab"}});
    QCoreApplication::processEvents();
    EXPECT_TRUE(delegate.needsDefaultApplicationMode().get());
    EXPECT_EQ(application_.activationPolicy(), ui::Application::ActivationPolicy::regular);
}

TEST_F(AppDelegateTest, BecomingActiveAndInactiveSendsFocusAndUnfocus) {
    CWAppDelegate& delegate = launch();
    // Activating the window makes the application active for real.
    delegate.mainWindowController().window()->activateWindow();
    // Waits for the real activation, so that the played changes below start from a known active
    // state.
    ASSERT_TRUE(waitFor([&] { return events_.contains("focus"); }));
    EXPECT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
    // The offscreen platform never reports leaving; the changes a desktop reports are played here.
    events_.clear();
    // Traced from active: inactive gives "unfocus", hidden adds nothing as it is also not active,
    // active gives "focus", a second active adds nothing, and suspended gives "unfocus". Five
    // changes thus make three events.
    for (Qt::ApplicationState state : {Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationActive,
                                       Qt::ApplicationActive, Qt::ApplicationSuspended}) {
        // Only the signal is raised; Qt's own application state does not change, so the delegate
        // has to go by the state it is passed.
        emit qApp->applicationStateChanged(state);
    }
    EXPECT_EQ(events_, (QStringList{"unfocus", "focus", "unfocus"})) << "one event per change between active and not";
}

TEST_F(AppDelegateTest, TheStatusMenuAndTheMainScreenFollowTheMainWindow) {
    scoped_.settings().setOnboardingFinishDate(now_.addDays(-1));  // finished on an earlier launch
    delegate_ = makeDelegate(application_);
    CWAppDelegate& delegate = *delegate_;
    CWMainTabViewController* tabs = delegate.mainWindowController().mainTabViewController();
    std::vector<unsigned> screens;
    auto token = tabs->currentTabObservable().observe([&](unsigned, unsigned tab) { screens.push_back(tab); });
    ASSERT_TRUE(delegate.applicationWillFinishLaunching());
    delegate.applicationDidFinishLaunching();
    // The stored sign-in is restored first (none is stored): the window goes through the loading
    // screen and lands on authorization. Only then may the test move on, or the restore's last
    // screen change would come after the test's own.
    ASSERT_TRUE(waitFor([&] {
        // Both parts are needed: authorization must be the last screen and loading must have been
        // seen, which together show that the restore has run its course.
        return delegate.session() && std::find(screens.begin(), screens.end(), CWMainTabLoadingData) != screens.end() &&
               screens.back() == CWMainTabUserAuthorization;
    }));
    ASSERT_NE(delegate.statusItemMenus(), nullptr);
    // Signed out, the status item carries the log-in menu. The checks below follow it to the
    // authorized menu and back as the main window changes its screen.
    EXPECT_EQ(delegate.statusMenu(), delegate.statusItemMenus()->logInMenu());
    EXPECT_EQ(delegate.mainViewController(), nullptr) << "signed out, the main screen is not made";
    EXPECT_EQ(tabs->mainViewController(), nullptr);

    // Switches the window without a sign-in, which is enough to have the main screen made and the
    // menus exchanged.
    tabs->presentApplicationFlow(false);
    ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabMain; }));
    ASSERT_NE(delegate.mainViewController(), nullptr) << "the main window's main screen is the real one";
    EXPECT_EQ(tabs->mainViewController(), delegate.mainViewController());
    EXPECT_EQ(delegate.statusMenu(), delegate.statusItemMenus()->authorizedMenu());
    EXPECT_EQ(delegate.statusMenu()->actions().last()->objectName(), "quit");
    // Nobody signed in: nothing is on and there is no issue.
    EXPECT_EQ(delegate.statusItemMenus()->applicationStatusTitle(), "Quillon: Potentially Exposed");
    // The icon's name may carry "Dark" depending on the desktop's appearance, so it is taken out
    // before comparing.
    EXPECT_EQ(delegate.statusItemMenus()->statusItemIconName().remove("Dark"), "StatusItemUnsecuredNoIssues");
    // Making the main screen may refresh the status more than once, but an unchanged status must
    // be reported a single time.
    EXPECT_EQ(events_.filter("app_status_change").size(), 1);
    tabs->presentAuthorizationFlow(false);
    ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabUserAuthorization; }));
    EXPECT_EQ(delegate.statusMenu(), delegate.statusItemMenus()->logInMenu());
}

// The status menu's Log In while the onboarding runs: the authorization flow, not made behind the
// onboarding, is made then, on its log-in screen and on the delegate's user bridge, and the status
// menu follows its screens as it follows a flow made before the status item.
TEST_F(AppDelegateTest, TheStatusMenusLogInMakesTheAuthorizationFlowWhenItWasNotMadeYet) {
    delegate_ = makeDelegate(application_);
    CWAppDelegate& delegate = *delegate_;
    CWMainTabViewController* tabs = delegate.mainWindowController().mainTabViewController();
    ASSERT_TRUE(delegate.applicationWillFinishLaunching());
    delegate.applicationDidFinishLaunching();
    // Waiting for the session matters: the restore is then past the point where it made the user
    // bridge, and the window must still be on the onboarding.
    ASSERT_TRUE(waitFor([&] { return delegate.session() && tabs->currentTab() == CWMainTabOnboarding; }));
    EXPECT_EQ(delegate.authorizationTabViewController(), nullptr) << "the flow is not made behind the onboarding";

    QMenu* menu = delegate.statusMenu();
    ASSERT_EQ(menu, delegate.statusItemMenus()->logInMenu());
    const QList<QAction*> items = menu->actions();
    // Looked up by object name, so the test depends on neither the text nor the position of the
    // item.
    const auto logIn = std::find_if(items.begin(), items.end(), [](QAction* item) { return item->objectName() == "logIn"; });
    ASSERT_NE(logIn, items.end());
    (*logIn)->trigger();
    // Read right after the trigger, without waiting: the flow is made within the action, while the
    // window's change of screen is awaited below.
    AuthorizationTabViewController* flow = delegate.authorizationTabViewController();
    ASSERT_NE(flow, nullptr);
    EXPECT_EQ(flow->authorizationScreen(), AuthorizationFlowScreen::logIn);
    EXPECT_EQ(flow->manager(), delegate.user()->authenticationManager());
    ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabUserAuthorization; }));
    EXPECT_EQ(tabs->authorizationViewController(), flow);

    // The menu changes within these calls. That shows the flow was connected to the status item
    // although it was made after it.
    flow->selectCreateMasterPasswordTab(true);
    EXPECT_EQ(delegate.statusMenu(), delegate.statusItemMenus()->logOutMenu());
    flow->selectLogInTab(false);
    EXPECT_EQ(delegate.statusMenu(), delegate.statusItemMenus()->logInMenu());
}

namespace {

// The texts of the alerts on screen now.
QStringList alertsShown() {
    // Collects label texts from every visible panel, in the order Qt lists the widgets, so callers
    // look for a text and do not rely on its position. Panels closed but not yet deleted are still
    // among the top-level widgets, hence the visibility check.
    QStringList texts;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* panel = qobject_cast<ui::AlertPanel*>(window);
        if (!panel || !panel->isVisible()) continue;
        for (QLabel* label : panel->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) texts << label->text();
        }
    }
    return texts;
}

void closeAlerts() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (qobject_cast<ui::AlertPanel*>(window)) window->close();
    }
}

}  // namespace

// The window going away while the program keeps running with no status item to be seen: the
// desktop's notification service says once per run that it opens again from the applications
// menu; launching it from there brings the window back.
TEST_F(AppDelegateTest, GoingIntoTheBackgroundWithoutAVisibleStatusItemTellsOnceWhereTheProgramIs) {
    app_testing::NotificationDaemon daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.error().toStdString();
    // Must be set before the delegates are made, as they are given the connection then.
    notificationsBus_ = daemon.connection();
    // Makes Quit go to the background without asking, so no alert runner is needed here.
    scoped_.settings().setRunningInBackgroundAllowed(true);
    struct Case {
        const char* name;
        bool itemShown, trayHost, tells;
    };
    // The item can be seen only when it is switched on and the desktop has a place for it, so
    // either one missing calls for the notice.
    for (const Case c : {Case{"status item shown", true, true, false}, Case{"no tray host", true, false, true},
                         Case{"status item off", false, true, true}}) {
        SCOPED_TRACE(c.name);
        daemon.clearCalls();
        trayHost_ = c.trayHost;
        // A new application and delegate stand for a new run of the program, which is why the
        // notice is expected again in the third case after the second had it.
        ui::Application application(instanceKey("bg"));
        auto delegate = makeDelegate(application);
        delegate->applicationDidFinishLaunching();
        delegate->statusItem()->setVisible(c.itemShown);
        ASSERT_TRUE(delegate->mainWindowController().isWindowVisible());
        delegate->quitAction()->trigger();  // Quit, Ctrl+Q
        EXPECT_FALSE(delegate->mainWindowController().isWindowVisible());
        // Shows and closes the window a second time. Quit and the close button are two ways into
        // the background, and together they may give one notice only, which the count below
        // checks.
        delegate->showMainWindow();
        delegate->mainWindowController().close();  // the window's close button
        // The notification service answers the calls of one connection in order.
        const auto calls = daemon.notifyCalls();
        ASSERT_EQ(calls.size(), c.tells ? 1u : 0u);
        if (c.tells) {
            EXPECT_EQ(calls.front().summary, QStringLiteral("Quillon keeps running"));
            EXPECT_TRUE(calls.front().body.contains(QStringLiteral("applications menu"))) << calls.front().body.toStdString();
        }
    }

    // The notice sends the user to the applications menu, so the rest of the test starts the
    // program again with the same key and expects the hidden window of the first instance to
    // return.
    trayHost_ = false;
    CWAppDelegate& first = launch();
    first.quitAction()->trigger();
    ASSERT_FALSE(first.mainWindowController().isWindowVisible());
    ui::Application secondApplication(instanceKey());
    auto second = makeDelegate(secondApplication);
    std::optional<bool> claimed;
    QTimer::singleShot(0, [&] { claimed = second->applicationWillFinishLaunching(); });
    ASSERT_TRUE(waitFor([&] { return claimed.has_value(); }));
    EXPECT_FALSE(*claimed);
    EXPECT_TRUE(waitFor([&] { return first.mainWindowController().isWindowVisible(); }));
}

// The onboarding promises the extension from the Quillon menu: the application menu and the
// status menu both have an enabled item that opens the preferences' Extension tab.
TEST_F(AppDelegateTest, InstallBrowserExtensionInTheApplicationAndStatusMenusOpensTheExtensionTab) {
    // Both items are found by object name. The status one is taken from the authorized menu
    // directly, since nobody is signed in and the status item shows another menu.
    CWAppDelegate& delegate = launch();
    auto* bar = delegate.mainWindowController().window()->findChild<QMenuBar*>();
    ASSERT_TRUE(bar && !bar->actions().isEmpty() && bar->actions().front()->menu());
    QAction* fromApplicationMenu = bar->actions().front()->menu()->findChild<QAction*>(QStringLiteral("installBrowserExtension"));
    QAction* fromStatusMenu = nullptr;
    for (QAction* action : delegate.statusItemMenus()->authorizedMenu()->actions()) {
        if (action->objectName() == QLatin1String("installBrowserExtension")) fromStatusMenu = action;
    }
    ASSERT_TRUE(fromApplicationMenu && fromStatusMenu);
    for (QAction* item : {fromApplicationMenu, fromStatusMenu}) {
        SCOPED_TRACE(item == fromStatusMenu ? "status menu" : "application menu");
        EXPECT_TRUE(item->isEnabled());
        // Opens another tab and closes the window first. Otherwise the second item could pass on
        // the window and tab the first one had left behind.
        delegate.showPreferencesPanel(QStringLiteral("GeneralTab"));
        delegate.preferencesWindowController().close();
        item->trigger();
        EXPECT_TRUE(delegate.preferencesWindowController().isWindowVisible());
        EXPECT_EQ(delegate.preferencesWindowController().tabViewController()->selectedIdentifier(), QStringLiteral("ExtensionTab"));
    }
}

// Contact Support with no browser to start says so, as the install buttons do.
TEST_F(AppDelegateTest, ContactSupportSaysSoWhenNoBrowserCanBeStarted) {
    QList<QUrl> opened;
    bool browserStarts = true;
    // Set before the launch, as the delegate copies it then. browserStarts is captured by
    // reference, so the answer can still change between the rounds. The comma records the address
    // before returning the answer.
    openUrl_ = [&](const QUrl& url) { return opened << url, browserStarts; };
    CWAppDelegate& delegate = launch();
    // Makes the main screen without a sign-in, as the support button is on it.
    delegate.mainWindowController().mainTabViewController()->loadMainScreen();
    ASSERT_NE(delegate.mainViewController(), nullptr);
    auto* support = delegate.mainViewController()->view()->findChild<QAbstractButton*>(QStringLiteral("contactSupportButton"));
    ASSERT_NE(support, nullptr);
    for (bool starts : {true, false}) {
        SCOPED_TRACE(starts ? "a browser starts" : "no browser");
        browserStarts = starts;
        support->click();
        ASSERT_FALSE(opened.isEmpty());
        // Taking the entry out empties the list, so in the next round the assertion above can be
        // met only by a new click.
        EXPECT_EQ(opened.takeLast(), deployment::helpPageUrl());
        const QStringList alerts = alertsShown();
        if (starts) {
            EXPECT_TRUE(alerts.isEmpty()) << alerts.join(" | ").toStdString();
        } else {
            EXPECT_TRUE(alerts.contains(QStringLiteral("Your web browser could not be started"))) << alerts.join(" | ").toStdString();
        }
        // An alert left open would show up among the texts read by a later alertsShown().
        closeAlerts();
    }
}

// The application menu's About item: one panel with the product's name and version, over the
// main window, answering the keyboard.
TEST_F(AppDelegateTest, AboutInTheApplicationMenuShowsTheNameAndVersion) {
    CWAppDelegate& delegate = launch();
    auto* bar = delegate.mainWindowController().window()->findChild<QMenuBar*>();
    ASSERT_TRUE(bar && !bar->actions().isEmpty() && bar->actions().front()->menu());
    QAction* about = bar->actions().front()->menu()->findChild<QAction*>(QStringLiteral("about"));
    ASSERT_TRUE(about);
    EXPECT_EQ(QString(about->text()).remove(u'&'), QStringLiteral("About Quillon"));
    // Triggered twice on purpose: the second must bring up the same panel, which the count of one
    // product name below confirms.
    about->trigger();
    about->trigger();
    ASSERT_TRUE(waitFor([&] { return delegate.aboutPanel() && delegate.aboutPanel()->isVisible(); }));
    const QStringList texts = alertsShown();
    EXPECT_EQ(texts.count(QStringLiteral("Quillon")), 1) << texts.join(" | ").toStdString();
    // The version of the build, the one "Check for Updates" compares with the feed.
    const QString version = QString::fromStdString(shared::versionString());
    // The updater and the panel have to name the same version, or a user comparing them would be
    // misled about being up to date.
    EXPECT_EQ(delegate.softwareUpdate().updater().currentVersion(), version);
    EXPECT_TRUE(texts.join(u'\n').contains(QStringLiteral("Version %1 (").arg(version))) << texts.join(" | ").toStdString();
    // Becomes null when the panel is deleted, so the wait below shows that Escape destroys it and
    // does not just hide it.
    const QPointer<ui::AlertPanel> panel = delegate.aboutPanel();
    QTest::keyClick(panel, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return panel.isNull(); }));
    EXPECT_TRUE(alertsShown().isEmpty());
}
