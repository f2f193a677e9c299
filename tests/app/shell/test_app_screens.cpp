#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

#include "app/services/statistics/statistic_event.h"
#include "app/shell/application_mode_controller.h"
#include "app/shell/screen_auto_launch_consent.h"
#include "app/shell/screen_keyring_locked.h"
#include "app/shell/screen_loading.h"
#include "app/shell/screen_main_window.h"
#include "app/shell/screen_switching.h"
#include "app/shell/survey_session.h"
#include "app/ui/application.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/spinner.h"
#include "app/ui/controls/windows.h"
#include "app/ui/input_activity.h"
#include "app/ui/storyboard.h"
#include "platform/notifications/notification_center.h"
#include "tests/app/shell/support/main_state_fakes.h"
#include "tests/app/shell/support/main_window_screens.h"
#include "tests/app/support/clipped_text.h"
#include "tests/app/support/manual_timers.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/qt_wait.h"

using namespace app;
using testing_support::waitFor;

namespace {

// Collects Qt's "QPainter" warnings while it lives: a control that paints into a device another
// painter holds loses that frame and says so.
class PainterWarnings {
public:
    // Qt keeps one message handler for the whole process, so the one replaced here is remembered
    // and put back by the destructor. Instances therefore have to end in the reverse order of
    // their creation.
    PainterWarnings() { previous_ = qInstallMessageHandler(&PainterWarnings::handle); }
    ~PainterWarnings() { qInstallMessageHandler(previous_); }
    // Qt takes a plain function pointer with no object attached, so the handler needs a static
    // place to write to. The list outlives each instance, and a test has to clear it before it
    // starts collecting.
    static QStringList& seen() {
        static QStringList messages;
        return messages;
    }

private:
    // Messages that do not match are dropped, not passed on to the previous handler, so other Qt
    // output is silent while an instance lives.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg && message.startsWith(QLatin1String("QPainter"))) seen() << message;
    }
    QtMessageHandler previous_ = nullptr;
};

// Hands the controller a reference to its own flag, so setting `flag` from a test is what the
// controller observes. The object has to stay alive while it is registered.
struct FlagObject final : CWApplicationModeObservableObject {
    explicit FlagObject(bool value) : flag(value) {}
    platform::Observable<bool>& needsDefaultApplicationMode() override { return flag; }
    platform::Observable<bool> flag;
};

}  // namespace

// Walks one controller through its states: accessory while no registered flag is true, regular as
// soon as one is. The flags go from {false} to {false, true}, then {true}, then an empty list,
// which gives accessory, regular, regular and accessory.
TEST(ApplicationModeControllerTest, ThePolicyFollowsTheRegisteredFlags) {
    ui::Application application(QStringLiteral("quillon-test-mode"));
    CWApplicationModeController controller(application);
    QWidget window;
    app::markOwnWindow(&window);  // one of the application's windows, which accessory hides
    window.show();

    // Declared after the controller, these are destroyed before it, so the test takes both out
    // again before it ends.
    FlagObject quiet(false), loud(false);
    controller.addObservableObject(&quiet);
    EXPECT_TRUE(controller.agentModeEnabled()) << "a false flag on an empty list gives accessory at once";
    EXPECT_FALSE(window.isVisible());

    controller.addObservableObject(&loud);
    controller.addObservableObject(&loud);  // observed once
    loud.flag.set(true);
    EXPECT_FALSE(controller.agentModeEnabled());

    // The connection is made when the flag is already true, so the count rests on set() reporting
    // an equal value again. If the second addObservableObject had registered `loud` once more,
    // this set would count 2.
    int policyChanges = 0;
    QObject::connect(&application, &ui::Application::activationPolicyChanged, [&] { ++policyChanges; });
    loud.flag.set(true);
    EXPECT_EQ(policyChanges, 1) << "one registration, one update per change";

    // Taking out an object whose flag is false must leave the policy alone, because `loud` still
    // holds true.
    controller.removeObservableObject(&quiet);
    EXPECT_FALSE(controller.agentModeEnabled());
    controller.removeObservableObject(&loud);
    EXPECT_TRUE(controller.agentModeEnabled()) << "removing the last object that needs regular gives accessory";
    controller.removeObservableObject(&loud);  // not registered: ignored
    // Adding null has no expectation after it: the check is that the call returns.
    controller.addObservableObject(nullptr);
}

class ScreenSwitchingTest : public ::testing::Test {
protected:
    // The controller is made here and not in an initializer, so that a window that never gets
    // exposed ends the test with a fatal failure before its body runs.
    void SetUp() override {
        windowController_ = std::make_unique<CWMainWindowController>(events_.sender());
        tabs_ = windowController_->mainTabViewController();
        windowController_->showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(windowController_->window()));
    }
    // Lets every presentation posted so far run (they go through the main thread's posted events).
    void settle() { ASSERT_TRUE(testing_support::flushMainQueue()); }
    // A presentation returns before the tab changes, so this polls while events run instead of
    // comparing once. False means the tab did not become current in the time allowed.
    bool isCurrent(CWMainTab tab) { return waitFor([&] { return tabs_->currentTab() == tab; }); }

    main_testing::EventLog events_;
    // The screens the application delegate would register.
    std::vector<ui::Storyboard::Substitution> standIns_ = shell_testing::substituteMainWindowScreens();
    std::unique_ptr<CWMainWindowController> windowController_;
    CWMainTabViewController* tabs_ = nullptr;
};

TEST_F(ScreenSwitchingTest, TheLastPresentationOfABurstWinsAndCurrentTabFollowsOnlyAfterTheSwitch) {
    std::vector<unsigned> reported;
    auto token = tabs_->currentTabObservable().observe([&](unsigned, unsigned tab) { reported.push_back(tab); });
    tabs_->presentOnboardingScreen(true);
    // Presents from a second thread to show that a call need not come from the main one. Joining
    // before the next call fixes the posting order as onboarding, loading data, consent, which is
    // the order expected in `reported`.
    std::thread([&] { tabs_->presentLoadingDataScreen(true); }).join();
    tabs_->presentAutoLaunchConsentScreen(false);
    EXPECT_EQ(tabs_->currentTab(), CWMainTabUserAuthorization) << "nothing switches before the main queue runs";
    ASSERT_TRUE(isCurrent(CWMainTabAutoLaunchConsent));
    EXPECT_EQ(reported, (std::vector<unsigned>{CWMainTabOnboarding, CWMainTabLoadingData, CWMainTabAutoLaunchConsent}));
    // The last call of the burst passed false, so the options left behind are the backward ones,
    // although the two calls before it passed true.
    EXPECT_EQ(tabs_->transitionOptions(), CWMainTabViewController::kBackwardOptions);

    tabs_->presentTabWithIdentifier(QStringLiteral("NoSuchScreen"), true);
    // Here nothing is expected to change, so waiting for the current tab would succeed at once and
    // prove nothing. Flushing the queue makes sure the unknown identifier has been dealt with
    // before the checks.
    settle();
    EXPECT_EQ(tabs_->currentTab(), CWMainTabAutoLaunchConsent);
    EXPECT_EQ(tabs_->selectedIdentifier(), QStringLiteral("AutoLaunchConsentViewController"));
}

TEST(ScreenRegistrationTest, AScreenThatIsNotRegisteredIsLoggedAndLeftOut) {
    const auto standIns = shell_testing::substituteMainWindowScreens();
    const QString onboarding = QString::fromLatin1(MainWindowStoryboard::onboarding);
    const auto none = ui::Storyboard::shared().substitute(QString::fromLatin1(MainWindowStoryboard::name), onboarding,
                                                          [] { return std::unique_ptr<QObject>(); });
    CWMainTabViewController tabs;
    // Loading is presented first so that there is a screen that can stay when the next one cannot
    // be made.
    tabs.presentLoadingScreen(true);
    tabs.presentOnboardingScreen(true);
    // Capturing starts after both calls because they merely post; the message is written while the
    // queue is flushed. The capture has to be ended by GetCapturedStderr before the text can be
    // read.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(testing_support::flushMainQueue());
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find(onboarding.toStdString()), std::string::npos) << logged;
    EXPECT_EQ(tabs.childWithIdentifier(onboarding), nullptr);
    EXPECT_EQ(tabs.currentTab(), CWMainTabLoading) << "nothing to show: the screen stays";
    ASSERT_NE(tabs.loadingViewController(), nullptr) << "the switcher's own screens are there";
    ASSERT_NE(tabs.loadScreen(QString::fromLatin1(MainWindowStoryboard::keyringLocked)), nullptr);
    EXPECT_EQ(tabs.loadScreen(QStringLiteral("NoSuchScreen")), nullptr);
}

// A start makes only the screens it shows. The first screen made is selected as it is added,
// without a transition; presenting it still reports it and, for the main screen, presents it,
// whether the presentation made it or a caller made it before (as the first sign-in's set-up
// makes the main screen).
// The main window cannot be made smaller than the size at which every feature pane works (the
// panes' own tests check them in the room it leaves beside the sidebar), and it fits an 800x600
// screen.
TEST(MainWindowSize, TheWindowKeepsTheSizeAtWhichEveryPaneWorks) {
    const auto standIns = shell_testing::substituteMainWindowScreens();
    CWMainWindowController window{EventSender{}};
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
    EXPECT_EQ(window.window()->minimumSize(), kMainWindowMinimumSize);
    // The two sizes bracket the minimum. 800x600 is granted as asked, so the minimum is no larger
    // than that, while 640x480 comes out as the minimum on both sides, so neither side of it is
    // below those numbers.
    window.window()->resize(800, 600);
    EXPECT_EQ(window.window()->size(), QSize(800, 600));
    window.window()->resize(640, 480);
    EXPECT_EQ(window.window()->size(), kMainWindowMinimumSize);
}

// The window opens at a size that fits the room the screen leaves for windows, never below its
// minimum: on an 800x600 screen less a 28-pixel panel it is as tall as that room (less its frame,
// once the frame is known: before the first showing a platform may not know it yet). A size it
// had at an earlier showing is kept when it fits, else it opens at the size that fits.
TEST(MainWindowSize, OpensAtASizeThatFitsTheScreensAvailableArea) {
    const auto standIns = shell_testing::substituteMainWindowScreens();
    // Both areas leave out the 28-pixel panel: 1080 - 28 = 1052 and 600 - 28 = 572. The small one
    // also starts at y 28, below the panel.
    const QRect wide(0, 0, 1920, 1052);
    const QRect small(0, 28, 800, 572);
    // Measured on a separate window that has been shown, since the frame's size is known for
    // certain by then. It is 0 where the platform draws no frame, and the height check further
    // down is then exact.
    int frameHeight = 0;
    {
        CWMainWindowController probe{EventSender{}};
        probe.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(probe.window()));
        frameHeight = probe.window()->frameGeometry().height() - probe.window()->height();
    }
    struct Case {
        const char* name;
        std::optional<QSize> earlier;  // the size at an earlier showing on the wide screen
        QRect available;
        QSize opens;
        bool lessTheFrame = false;  // its height may be less by the frame's
    };
    // Rows with no earlier size test the first opening, the others a second one. With 640x480
    // available the window opens at its minimum even though that is more than the room, because
    // the minimum wins. An earlier 1400x900 is kept on the wide screen but gives way to 800x572 on
    // the small one.
    const Case cases[] = {
        {"1920x1080", std::nullopt, wide, kMainWindowDefaultSize},
        {"800x600 less a panel", std::nullopt, small, QSize(800, 572), true},
        {"smaller than the minimum", std::nullopt, QRect(0, 0, 640, 480), kMainWindowMinimumSize},
        {"an earlier size that fits", QSize(1400, 900), wide, QSize(1400, 900)},
        {"an earlier size that fits the small screen", kMainWindowMinimumSize, small, kMainWindowMinimumSize},
        {"an earlier size too large", QSize(1400, 900), small, QSize(800, 572), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWMainWindowController window{EventSender{}};
        // The window gets a callback that reads this variable by reference, so assigning to it
        // later changes the screen for the next showing. It starts wide so that an earlier size of
        // 1400x900 can be taken before the screen shrinks.
        QRect available = wide;
        window.setAvailableGeometry([&] { return available; });
        if (c.earlier) {
            window.showWindow();
            window.window()->resize(*c.earlier);
            // The opening size is chosen at a showing, so the window has to be closed for the
            // showWindow below to choose again.
            window.close();
            ASSERT_FALSE(window.isWindowVisible());
        }
        available = c.available;
        window.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
        const QSize size = window.window()->size();
        EXPECT_EQ(size.width(), c.opens.width());
        // For rows marked lessTheFrame the height may lie anywhere from the room less the frame up
        // to the whole room: with a 30-pixel frame, 542 to 572. For the other rows both bounds are
        // the same number, so the height must match exactly.
        EXPECT_LE(size.height(), c.opens.height());
        EXPECT_GE(size.height(), c.opens.height() - (c.lessTheFrame ? frameHeight : 0));
    }
}

// Runs the same presentation twice, once with the main screen made by it and once with the screen
// made beforehand, and expects the same end state from both. Each pass has its own window, so the
// count of screens starts at 0 again.
TEST(ScreenCreationTest, ScreensAreMadeWhenFirstNeededAndTheFirstOneMadeIsPresentedWhole) {
    const auto standIns = shell_testing::substituteMainWindowScreens();
    for (const bool madeBefore : {false, true}) {
        SCOPED_TRACE(madeBefore ? "made before its presentation" : "made by its presentation");
        CWMainWindowController window{EventSender{}};
        CWMainTabViewController* tabs = window.mainTabViewController();
        window.showWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
        EXPECT_EQ(tabs->count(), 0) << "no screen before one is needed";
        // With no screen made yet, the tab controller still answers with the authorization tab, so
        // that value alone does not mean that the authorization screen exists.
        EXPECT_EQ(tabs->currentTab(), CWMainTabUserAuthorization);
        std::vector<unsigned> reported;
        auto token = tabs->currentTabObservable().observe([&](unsigned, unsigned tab) { reported.push_back(tab); });
        // Making the main screen selects it inside the tab widget but must not count as presenting
        // it: the reported tab stays on authorization and the flow is not loaded. The later
        // expectation of one single report covers this step too.
        if (madeBefore) {
            ASSERT_NE(tabs->loadMainScreen(), nullptr);
            EXPECT_EQ(tabs->currentTab(), CWMainTabUserAuthorization);
            EXPECT_FALSE(tabs->applicationFlowLoaded());
        }

        tabs->presentApplicationFlow(true);
        ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabMain; }));
        ASSERT_NE(tabs->mainViewController(), nullptr);
        EXPECT_TRUE(tabs->applicationFlowLoaded());
        EXPECT_TRUE(tabs->mainViewController()->presented());
        EXPECT_TRUE(tabs->mainViewController()->view()->isVisible());
        EXPECT_EQ(reported, std::vector<unsigned>{CWMainTabMain});

        tabs->presentLoadingScreen(false);
        ASSERT_TRUE(waitFor([&] { return tabs->currentTab() == CWMainTabLoading; }));
        EXPECT_FALSE(tabs->applicationFlowLoaded());
        // The two are the main and the loading screen. Authorization was the starting tab but was
        // never presented, so it has not been made.
        EXPECT_EQ(tabs->count(), 2) << "only the screens presented";
        EXPECT_EQ(tabs->authorizationViewController(), nullptr);
    }
}

TEST_F(ScreenSwitchingTest, FromTheLoadingScreenTheMainScreenIsPresentedOnlyAfterTheFade) {
    // The list is shared by the whole process, so messages left by an earlier collection are
    // cleared first.
    PainterWarnings::seen().clear();
    PainterWarnings warnings;
    tabs_->presentLoadingScreen(true);
    ASSERT_TRUE(isCurrent(CWMainTabLoading));
    ASSERT_NE(tabs_->loadingViewController(), nullptr);
    EXPECT_EQ(tabs_->loadingViewController()->loadingMessage(),
              QStringLiteral("Checking if your email was ever leaked\nin a known data breach\u2026"));
    // Lets the switch to the loading screen finish first, so the fade looked at below is the one
    // from loading to main.
    ASSERT_TRUE(waitFor([&] { return !tabs_->pane()->isProcessing(); }));

    tabs_->presentApplicationFlow(true);
    ASSERT_TRUE(isCurrent(CWMainTabMain));
    QWidget* loadingView = tabs_->loadingViewController()->view();
    QWidget* mainView = tabs_->mainViewController()->view();
    EXPECT_TRUE(loadingView->isVisible());
    EXPECT_TRUE(mainView->isVisible());
    // Qt keeps a widget's children in stacking order, with later ones drawn on top, so a smaller
    // index means lying further down.
    const QObjectList order = tabs_->pane()->children();
    EXPECT_LT(order.indexOf(mainView), order.indexOf(loadingView)) << "the main screen lies below the loading screen";
    // During the fade the current tab is already the main one, but the screen does not count as
    // presented. Code that needs a settled main screen has to look at these flags and not at the
    // tab.
    EXPECT_FALSE(tabs_->applicationFlowLoaded());
    EXPECT_FALSE(tabs_->mainViewController()->presented());

    ASSERT_TRUE(waitFor([&] { return tabs_->applicationFlowLoaded(); }));
    EXPECT_TRUE(tabs_->mainViewController()->presented());
    EXPECT_FALSE(loadingView->isVisible());
    EXPECT_TRUE(PainterWarnings::seen().isEmpty()) << "drawing the fade: " << PainterWarnings::seen().join('\n').toStdString();

    tabs_->presentAuthorizationFlow(false);
    ASSERT_TRUE(isCurrent(CWMainTabUserAuthorization));
    EXPECT_FALSE(tabs_->applicationFlowLoaded()) << "any other screen clears the flags at once";
    EXPECT_FALSE(tabs_->mainViewController()->presented());

    tabs_->presentApplicationFlow(true);
    ASSERT_TRUE(isCurrent(CWMainTabMain));
    EXPECT_TRUE(tabs_->applicationFlowLoaded()) << "from a screen other than loading, at once";
}

// Interrupts the fade from loading to main by presenting authorization. The loading view must
// still be hidden in the end, and the end of the fade must not mark the flow as loaded, since the
// main screen is no longer current.
TEST_F(ScreenSwitchingTest, AScreenPresentedDuringTheFadeStaysAndTheLoadingScreenGoes) {
    tabs_->presentLoadingScreen(true);
    tabs_->presentApplicationFlow(true);
    ASSERT_TRUE(isCurrent(CWMainTab::CWMainTabMain));
    tabs_->presentAuthorizationFlow(false);
    ASSERT_TRUE(isCurrent(CWMainTabUserAuthorization));
    QWidget* loadingView = tabs_->loadingViewController()->view();
    // The flag is checked after the loading view has gone, because a late end of the fade is what
    // could wrongly set it.
    ASSERT_TRUE(waitFor([&] { return !loadingView->isVisible(); }));
    EXPECT_FALSE(tabs_->applicationFlowLoaded());
    EXPECT_TRUE(tabs_->authorizationViewController()->view()->isVisible());
}

// The survey that opens by itself counts its quiet minute only on the presented main screen with
// nothing open and nothing waiting: not during a long loading wait, nor over the start-at-login
// question, nor during a wait a busy button shows; the minute starts when the main screen
// settles, and the survey opens only once it has passed.
TEST_F(ScreenSwitchingTest, TheSurveyOpensOnlyAfterAQuietMinuteOnTheSettledMainScreen) {
    using namespace std::chrono_literals;
    QWidget* window = windowController_->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Stands in for the steady clock. InputActivity reads it by reference, and it moves only in
    // checkAfter, so no real minutes pass.
    std::chrono::steady_clock::time_point clock{};
    ui::InputActivity input([&] { return clock; });
    app_testing::ScopedSettings scoped;
    // A fixed 18:00 with the first login seven hours earlier, at 11:00 the same day. Elapsed days
    // and the time of day therefore do not depend on when the test runs.
    const QDateTime now(QDate(2026, 6, 1), QTime(18, 0), Qt::UTC);
    scoped.settings().setFirstLoginDate(now.addSecs(-7 * 3600));  // the survey is due at start
    // Shared with the survey's environment so that the test can fire the waiting check by hand.
    auto retries = std::make_shared<app_testing::ManualTimers>();
    // The survey session needs the main screen from its start, even in the cases where that screen
    // is not yet presented, so it is made in advance and the same object serves each case.
    CWMainScreen* main = tabs_->loadMainScreen();
    ASSERT_NE(main, nullptr);
    auto* busy = new CWButton(main->view());  // owned by the main screen
    busy->setTitle(QStringLiteral("Create Card"));
    busy->setGeometry(300, 300, 160, 32);
    busy->show();
    const auto sheetShows = [&] { return windowController_->sheetPresent().get(); };

    struct Case {
        const char* name;
        std::function<void()> wait;     // what keeps the main screen from settling
        std::function<void()> settle;   // the main screen settles
    };
    const Case cases[] = {
        {"a long loading wait",
         [&] {
             tabs_->presentLoadingScreen(true);
             ASSERT_TRUE(isCurrent(CWMainTabLoading));
         },
         [&] {
             tabs_->presentApplicationFlow(true);
             ASSERT_TRUE(waitFor([&] { return main->presented(); }));
         }},
        {"the start-at-login question",
         [&] {
             tabs_->presentAutoLaunchConsentScreen(true);
             ASSERT_TRUE(isCurrent(CWMainTabAutoLaunchConsent));
         },
         [&] {
             tabs_->presentApplicationFlow(true);
             ASSERT_TRUE(waitFor([&] { return main->presented(); }));
         }},
        {"a card wait on the main screen",
         [&] {
             tabs_->presentApplicationFlow(true);
             ASSERT_TRUE(waitFor([&] { return main->presented(); }));
             // The screen counts as busy here once the spinner really animates, so the case waits
             // for that and not just for setBusy to return. The main screen is already presented,
             // which leaves the button as the one obstacle.
             busy->setBusy(true);
             ASSERT_TRUE(waitFor([&] { return busy->busySpinner()->isAnimating(); }));
         },
         [&] {
             busy->setBusy(false);
             ASSERT_TRUE(waitFor([&] { return !busy->busySpinner()->isAnimating(); }));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)scoped.store().remove(QString::fromLatin1(NPSSurveyManager::userNotifiedKey));
        // An ASSERT inside a lambda returns from the lambda alone. This wrapper turns such a
        // failure into the end of the whole test.
        ASSERT_NO_FATAL_FAILURE(c.wait());
        NPSSurveyManager::Environment environment;
        environment.makeSurveySender = [] { return nullptr; };
        environment.sendEvent = [](const StatisticEvent&) {};
        environment.now = [now] { return now; };
        // The test keeps no handle on these timers and so fires none of them. The checks it does
        // fire are those in `retries`.
        environment.trigger.timers = std::make_shared<app_testing::ManualTimers>();
        environment.input = &input;
        environment.timers = retries;
        // Local to the pass, so each case starts a new session and the old one is gone before the
        // next begins.
        SurveySession survey(main, scoped.settings(), environment);
        survey.start();
        // Long after the last key or click, the program waits: the minute does not run. The
        // manager checks once a second while the survey waits to open.
        const auto checkAfter = [&](std::chrono::seconds passed) {
            // The clock moves before the check fires, so the check already sees the new time.
            clock += passed;
            (void)retries->fireOldest();
        };
        // Ninety checks go half a minute past the limit, so if the quiet time were counted during
        // the wait, the survey would have opened by now.
        for (int second = 0; second < 90; ++second) checkAfter(1s);
        EXPECT_FALSE(sheetShows()) << "opened while the main screen was not settled";
        // If the sheet is already open, the expectation above has failed, and this pass just
        // settles the screen so that the clean-up below can run.
        if (!sheetShows()) {
            ASSERT_NO_FATAL_FAILURE(c.settle());
            // The first check, with no time added, lets the manager see the settled screen. The
            // checks then fall at 0, 59 and 60 seconds after settling: still closed at 59, open at
            // 60.
            checkAfter(0s);
            checkAfter(59s);
            EXPECT_FALSE(sheetShows()) << "opened before a full quiet minute on the settled main screen";
            checkAfter(1s);
            EXPECT_TRUE(waitFor(sheetShows)) << "a quiet minute passed";
        } else {
            ASSERT_NO_FATAL_FAILURE(c.settle());
        }
        // Closes the survey, if one opened, so that the next case starts with nothing over the
        // main screen.
        if (ui::ViewController* sheet = main->presentedSheet()) main->dismissViewController(sheet);
        ASSERT_TRUE(waitFor([&] { return !sheetShows(); }));
    }
}

TEST_F(ScreenSwitchingTest, SheetsAreFrostedAndOverTheMainScreenShiftedByHalfTheSidebarWithinTheWindow) {
    QWidget* window = windowController_->window();
    const QPoint origin = window->mapToGlobal(QPoint(0, 0));
    struct Case {
        CWMainTab tab;
        int shift;
    };
    tabs_->presentAuthorizationFlow(false);
    settle();
    EXPECT_EQ(tabs_->navigationViewWidth(), 0) << "no main screen until it is needed";
    ASSERT_NE(tabs_->loadMainScreen(), nullptr);
    const double sidebar = tabs_->navigationViewWidth();
    ASSERT_GT(sidebar, 0);
    // The main screen already exists during the first pass, yet the shift must be 0 there, because
    // it depends on the current tab and not on whether a sidebar has been made. Half the sidebar
    // is cut to whole pixels: 201 would give 100.
    for (const Case c : {Case{CWMainTabUserAuthorization, 0}, Case{CWMainTabMain, int(sidebar / 2)}}) {
        SCOPED_TRACE(int(c.tab));
        if (c.tab == CWMainTabMain) tabs_->presentApplicationFlow(true);
        ASSERT_TRUE(isCurrent(c.tab));
        // Two sheets in a row: the overlay comes and goes with each.
        for (int round = 0; round < 2; ++round) {
            auto* sheet = new ui::ViewController;  // owned by the presenting screen
            sheet->view()->setFixedSize(300, 200);
            ASSERT_TRUE(tabs_->presentAsSheet(sheet));
            EXPECT_TRUE(windowController_->sheetPresent().get());
            ASSERT_NE(windowController_->blurView(), nullptr);
            EXPECT_TRUE(windowController_->blurView()->isVisible());
            // The sheet is centred and then shifted. In a window 1000 wide, a 300-wide sheet
            // starts at (1000 - 300) / 2 = 350 from the window's left edge, and a shift of 100
            // puts it at 450.
            EXPECT_EQ(sheet->sheetWindow()->x(), origin.x() + (window->width() - 300) / 2 + c.shift);
            sheet->dismiss();
            EXPECT_FALSE(windowController_->sheetPresent().get());
            EXPECT_FALSE(windowController_->blurView()->isVisible());
        }
    }

    // A wide sheet over the main screen of the smallest window: the shift would take it past the
    // right edge, so it ends at that edge.
    window->resize(kMainWindowMinimumSize);
    ASSERT_TRUE(waitFor([&] { return window->size() == kMainWindowMinimumSize; }));
    auto* wide = new ui::ViewController;  // owned by the presenting screen
    // The width leaves little room at the sides: a window 800 wide would have (800 - 620) / 2 = 90
    // pixels on each, so a larger shift would cross the edge. The shift is then cut down, and the
    // sheet is not made narrower.
    wide->view()->setFixedSize(620, 340);
    ASSERT_TRUE(tabs_->presentAsSheet(wide));
    const QRect bounds(window->mapToGlobal(QPoint(0, 0)), window->size());
    EXPECT_TRUE(bounds.contains(wide->sheetWindow()->geometry()));
    EXPECT_EQ(wide->sheetWindow()->geometry().right(), bounds.right());
    wide->dismiss();
}

// The delegate is set after the fixture has already shown the window, so it hears of one showing,
// and the false it records means that the call comes before the window is visible. Minimizing and
// going full screen must not call it again. The window's own calls stand in for clicks on its
// buttons.
TEST_F(ScreenSwitchingTest, TheWindowTellsItsDelegateFirstAndReportsItsButtons) {
    struct Delegate final : CWMainWindowControllerDelegate {
        void windowWillAppear(QWidget* window) override { visibleThen.push_back(window->isVisible()); }
        std::vector<bool> visibleThen;
    } delegate;
    windowController_->setDelegate(&delegate);
    windowController_->close();
    windowController_->showWindow();
    windowController_->window()->showMinimized();
    windowController_->window()->showFullScreen();
    windowController_->close();
    EXPECT_EQ(delegate.visibleThen, std::vector<bool>{false});
    EXPECT_EQ(events_.sent, (QStringList{"close_button_click", "minimize_button_click", "maximize_button_click",
                                         "close_button_click"}));
}

// ---- loading screens

namespace {

// Records each fade and finishes it at once.
class RecordingLoading final : public CWLoadingViewController {
public:
    std::vector<std::pair<QWidget*, double>> fades;

protected:
    void animateView(QWidget* view, double duration, std::function<void()> completion) override {
        // The fade is recorded before completion() runs, because completion starts the next fade.
        // The other way round, the list would come out backwards.
        fades.emplace_back(view, duration);
        completion();
    }
};

}  // namespace

// The total is divided among the pieces plus the main space, which fades last. With 3 pieces that
// makes 4 fades of 1.5 / 4 = 0.375 seconds; with empty stacks the main space alone takes the whole
// 1.5.
TEST(LoadingScreenTest, PiecesFadeInOrderInEqualStepsThatAddUpToTheTotal) {
    struct Case {
        const char* name;
        bool emptyStacks;
    };
    for (const Case c : {Case{"pieces", false}, Case{"empty stacks", true}}) {
        SCOPED_TRACE(c.name);
        RecordingLoading loading;
        loading.view();
        if (c.emptyStacks) {
            // The loop runs over a joined list of its own, not over the screen's stacks, so
            // deleting a piece does not disturb it. `pieces` is read afterwards and so holds just
            // what is left.
            for (QWidget* piece : loading.topStack() + loading.bottomStack()) delete piece;
        }
        const QVector<QWidget*> pieces = loading.topStack() + loading.bottomStack();
        int completions = 0;
        loading.animateWithDuration(1.5, [&] { ++completions; });
        EXPECT_EQ(completions, 1);
        ASSERT_EQ(loading.fades.size(), size_t(pieces.size() + 1));
        const double step = 1.5 / double(pieces.size() + 1);
        for (int i = 0; i < pieces.size(); ++i) {
            EXPECT_EQ(loading.fades[i].first, pieces[i]);
            EXPECT_DOUBLE_EQ(loading.fades[i].second, step);
        }
        EXPECT_EQ(loading.fades.back().first, loading.mainSpace());
        EXPECT_DOUBLE_EQ(loading.fades.back().second, step);
        if (!c.emptyStacks) {
            EXPECT_EQ(pieces.size(), 3) << "the animation and the title above, the message below";
        }
    }
}

TEST(LoadingScreenTest, AppearingAgainShowsEveryFadedPieceWhole) {
    CWLoadingViewController loading;
    loading.view()->resize(500, 400);
    bool done = false;
    // Uses the real timed fade, kept short, so the test has to wait for the completion. Each piece
    // then stands at alpha 0, the state that a second appearance has to undo.
    loading.animateWithDuration(0.08, [&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    QVector<QWidget*> pieces = loading.topStack() + loading.bottomStack();
    // The main space belongs to neither stack but fades as well, so it is added by hand.
    pieces.push_back(loading.mainSpace());
    for (QWidget* piece : pieces) EXPECT_DOUBLE_EQ(CWLoadingViewController::alphaOf(piece), 0.0);
    loading.beginAppearance(true);
    loading.endAppearance();
    for (QWidget* piece : pieces) {
        EXPECT_DOUBLE_EQ(CWLoadingViewController::alphaOf(piece), 1.0);
        EXPECT_FALSE(piece->isHidden());
    }
}

// The first set-up's screen says what it is doing in words under its spinner, whole.
TEST(LoadingScreenTest, TheFirstSetUpSaysUnderItsSpinnerWhatItIsDoing) {
    LoadingDataViewController loading;
    QWidget* view = loading.view();
    view->resize(800, 560);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QLabel* message = loading.messageLabel();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text(), QStringLiteral("Loading your account\u2026"));
    EXPECT_TRUE(message->isVisible());
    const QRect spinner = loading.loadingAnimationImageView()->geometry();
    EXPECT_GE(message->geometry().top(), spinner.bottom()) << "the words are under the spinner";
    EXPECT_TRUE(view->rect().contains(message->geometry()));
    // A visible label inside the view's bounds can still cut its own text, which the geometry
    // checks above would not notice.
    EXPECT_EQ(app_testing::clippedTexts(view), QStringList());
}

TEST_F(ScreenSwitchingTest, TheKeyringLockedScreenSaysWhyAndRetriesOnceWithTheKeyboard) {
    using Code = platform::KeychainError::Code;
    // The first handler adds 1 and the second adds 10, so the total tells which one ran and how
    // often. The final 11 means each ran once; 12 would mean the old handler ran again, and 21
    // that the new one ran twice.
    int retries = 0;
    tabs_->presentKeyringLockedScreen(Code::dismissed, [&] { ++retries; }, true);
    ASSERT_TRUE(isCurrent(CWMainTabKeyringLocked));
    KeyringLockedViewController* locked = tabs_->keyringLockedViewController();
    ASSERT_TRUE(locked && locked->retryButton());
    // The screen was presented with `dismissed` but is expected to carry the title for `locked`:
    // both reasons share one wording.
    EXPECT_EQ(locked->titleLabel()->text(), KeyringLockedViewController::titleText(Code::locked));
    for (QWidget* widget : {static_cast<QWidget*>(locked->titleLabel()), static_cast<QWidget*>(locked->messageLabel()),
                            static_cast<QWidget*>(locked->retryButton())}) {
        EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->metaObject()->className();
    }

    // Focus starts on Retry; Enter retries, once, until the screen shows again.
    windowController_->window()->activateWindow();
    // Keyboard focus depends on the window being active, which the window system may grant late,
    // so the test waits for it before it sends a key.
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == locked->retryButton(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_EQ(retries, 1);
    // Sent to the screen's view and not to the button, so the guard against a second retry is
    // tested for the screen as a whole.
    QTest::keyClick(locked->view(), Qt::Key_Enter);
    EXPECT_EQ(retries, 1) << "a second Enter while the first retry runs";

    // Going through another screen makes the keyring screen appear anew, which is what arms Retry
    // again. The same screen object is reused, so `locked` stays valid and must pick up the new
    // reason and handler.
    tabs_->presentLoadingScreen(true);
    ASSERT_TRUE(isCurrent(CWMainTabLoading));
    tabs_->presentKeyringLockedScreen(Code::unavailable, [&] { retries += 10; }, true);
    ASSERT_TRUE(isCurrent(CWMainTabKeyringLocked));
    EXPECT_EQ(locked->titleLabel()->text(), KeyringLockedViewController::titleText(Code::unavailable));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == locked->retryButton(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter);
    EXPECT_EQ(retries, 11) << "the new retry handler, once the screen showed again";
}

// ---- auto-launch consent

TEST(AutoLaunchConsentTest, AppearingGrantsAndContinueStoresTheBoxAndPostsFinished) {
    struct Case {
        bool checked;
        bool launchBefore;
        const char* status;
    };
    // In each case the stored value is the opposite of the box's final state, so a Continue that
    // failed to store the answer would be noticed.
    for (const Case c : {Case{false, true, "0"}, Case{true, false, "1"}}) {
        SCOPED_TRACE(c.checked);
        app_testing::ScopedSettings scoped;
        Settings& settings = scoped.settings();
        settings.setLaunchAtStartupEnabled(c.launchBefore);
        main_testing::EventLog events;
        AutoLaunchConsentViewController consent(settings, events.sender());
        // Declared before the observation that fills it, so the list outlives the observer. It
        // keeps the sender of each notification, which lets the last check tell that this very
        // screen posted it, and once.
        std::vector<const void*> finished;
        platform::NotificationObservation observation(
            platform::NotificationCenter::defaultCenter(),
            platform::NotificationCenter::defaultCenter().addObserver(
                "AutoLaunchConsentFinished", [&](const platform::Notification& n) { finished.push_back(n.object); }));

        EXPECT_FALSE(settings.autoLaunchConsentGranted());
        // Appearance is driven by hand, without a window, because granting consent and reporting
        // the screen hang on these calls alone.
        consent.beginAppearance(true);
        consent.endAppearance();
        EXPECT_TRUE(settings.autoLaunchConsentGranted()) << "granted on appearance, before any answer";
        EXPECT_EQ(settings.launchAtStartupEnabled(), c.launchBefore) << "appearing alone keeps the old value";
        EXPECT_EQ(events.sent, QStringList{"autolaunch_consent_shown"});

        consent.launchOnStartupButton()->setChecked(c.checked);
        // The click is delivered before the call returns, so its effects can be checked without
        // waiting.
        QTest::mouseClick(consent.continueButton(), Qt::LeftButton);
        EXPECT_EQ(settings.launchAtStartupEnabled(), c.checked);
        // value(1) gives an empty string when there is no second event, so a missing report fails
        // the comparison instead of reading past the end of the list.
        EXPECT_EQ(events.sent.value(1), QStringLiteral("autolaunch_consent_continue_click {autolaunch_status: %1}").arg(c.status));
        EXPECT_EQ(finished, std::vector<const void*>{&consent});
    }
}
