/*
 * Drives NPSSurveyManager through its whole life: first activation, waiting, later starts, the
 * sheet's end and notification clicks. The fixture replaces its surroundings with recorders: a
 * sender that counts, a presenter that keeps the completions, hand-fired timers, and a
 * notification daemon that keeps the calls it gets. A test sets the fixture's state, makes a
 * manager, starts it, then compares the recorded events, sheets and notifications with the banner
 * flag. The state lives in fixture members that the manager reads through callbacks, so a test can
 * change it while a manager runs.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/services/app_notifications.h"
#include "app/services/settings.h"
#include "app/services/statistics/ovrel_support.h"
#include "app/services/user_notifications_controller.h"
#include "app/survey/survey_manager.h"
#include "platform/defaults/user_defaults.h"
#include "platform/notifications/notification_center.h"
#include "tests/app/services/notification_daemon.h"
#include "tests/app/support/manual_timers.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/qt_wait.h"

using namespace app;
using app_testing::NotificationDaemon;
using testing_support::waitFor;

namespace {

// A survey sender that only counts its starts and stops (nothing listens on the discard port).
class CountingSender final : public OvrelSupport {
public:
    CountingSender(const QString& path, Settings& settings)
        : OvrelSupport(QUrl(QStringLiteral("http://127.0.0.1:9/event")), path, StatisticEnvironment{&settings, {}, {}, {}}) {}
    void startNotifying() override { ++starts; }
    void stopNotifying() override { ++stops; }
    int starts = 0;
    int stops = 0;
};

// Shows nothing: it keeps each completion uncalled, so the sheet counts as open until the test
// calls completions[i] with true for completed or false for cancelled. The three vectors grow
// together, one entry for each sheet, though some tests clear only completions.
class RecordingPresenter final : public QObject, public NPSSurveyPresenter {
public:
    void showSurvey(std::shared_ptr<OvrelSupport> answersReporter, bool wasUnasked, std::function<void(bool)> completion) override {
        reporters.push_back(std::move(answersReporter));
        unasked.push_back(wasUnasked);
        completions.push_back(std::move(completion));
    }
    std::vector<std::shared_ptr<OvrelSupport>> reporters;
    std::vector<bool> unasked;
    std::vector<std::function<void(bool)>> completions;
};

// One daemon serves the whole suite, while the controller, the store and the timers are made anew
// for each test. The controller's callbacks read the scoped store, so scoped is declared before
// controller and is destroyed after it.
class SurveyManager : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = std::make_unique<NotificationDaemon>(); }
    static void TearDownTestSuite() { daemon.reset(); }

    void SetUp() override {
        ASSERT_TRUE(daemon->ok()) << daemon->error().toStdString();
        daemon->clearCalls();
        CWUserNotificationsController::Dependencies dependencies;
        // These timers belong to the controller alone; no test fires them.
        dependencies.timers = std::make_shared<app_testing::ManualTimers>();
        dependencies.settings.contains = [this](const QString& key) { return scoped.store().contains(key); };
        dependencies.settings.boolValue = [this](const QString& key) { return booleanSetting(scoped.store().value(key), false); };
        dependencies.settings.perUserBool = [](const QString&) { return false; };
        controller = std::make_unique<CWUserNotificationsController>(daemon->connection(), dependencies);
    }

    // The window, the time and the undisturbed flag are read when the manager asks, so later
    // changes reach a running manager. The two timer schedulers are copied as pointers here, so a
    // test that wants a fresh one must replace it before calling this. The presenter is passed
    // twice because it is both the survey presenter and a QObject.
    std::unique_ptr<NPSSurveyManager> makeManager() {
        NPSSurveyManager::Environment env;
        env.settings = &scoped.settings();
        env.notifications = controller.get();
        env.makeSurveySender = [this] {
            auto made = std::make_shared<CountingSender>(scoped.home() + QStringLiteral("/survey-store"), scoped.settings());
            // Keeps the newest sender for the test, also after its manager is gone, so that its
            // stops can still be counted.
            sender = made;
            return made;
        };
        env.sendEvent = [this](const StatisticEvent& event) { events.push_back(event.name()); };
        env.mainWindowState = [this] { return window; };
        env.now = [this] { return now; };
        env.trigger.timers = timers;
        env.trigger.timeout = NPSSurveyTrigger::kNPSTimeout;
        env.mayOpenUnasked = [this] { return undisturbed; };
        env.timers = retryTimers;
        auto manager = std::make_unique<NPSSurveyManager>(env);
        manager->setSurveyPresenter(&presenter, &presenter);
        return manager;
    }

    // The summaries of the user notifications posted by action, in order: a weekly report posted
    // after it marks the end, since the controller hands notifications over in order.
    std::vector<QString> notificationsPostedBy(const std::function<void()>& action) {
        daemon->clearCalls();
        action();
        controller->postEmailsSafeNotification(2);
        std::vector<QString> summaries;
        // The calls arrive over time, so the list is rebuilt at each look until the marker is its
        // last entry. Without the marker an empty result could not be told from a notification
        // still on its way.
        EXPECT_TRUE(waitFor([&] {
            summaries.clear();
            for (const auto& call : daemon->notifyCalls()) summaries.push_back(call.summary);
            return !summaries.empty() && summaries.back() == QStringLiteral("Exposed Data Scan weekly report");
        }));
        // Takes the marker off again, leaving what the action itself posted.
        if (!summaries.empty()) summaries.pop_back();
        return summaries;
    }
    // Runs the event loop until a call queued now has run. Qt delivers posted events of equal
    // priority in order within a thread, so what was queued before it on this thread has run too.
    void drainQueued() {
        bool drained = false;
        QMetaObject::invokeMethod(qApp, [&] { drained = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(waitFor([&] { return drained; }));
    }
    // A first login seven hours before now (11:00 for the fixture's 18:00) is long enough ago for
    // the trigger to be pulled already at start. LaterStarts uses 60 seconds for the opposite
    // case.
    void pullAtStart() { scoped.settings().setFirstLoginDate(now.addSecs(-7 * 3600)); }
    bool userNotified() { return booleanSetting(scoped.store().value(QString::fromLatin1(NPSSurveyManager::userNotifiedKey)), false); }

    static inline std::unique_ptr<NotificationDaemon> daemon;
    app_testing::ScopedSettings scoped;
    std::unique_ptr<CWUserNotificationsController> controller;
    std::shared_ptr<app_testing::ManualTimers> timers = std::make_shared<app_testing::ManualTimers>();
    QDateTime now = QDateTime(QDate(2026, 6, 1), QTime(18, 0), Qt::UTC);
    NPSSurveyManager::MainWindowState window;
    bool undisturbed = true;
    std::shared_ptr<app_testing::ManualTimers> retryTimers = std::make_shared<app_testing::ManualTimers>();
    RecordingPresenter presenter;
    std::shared_ptr<CountingSender> sender;
    std::vector<QString> events;
};

const QString kSurveyNotification = QStringLiteral("Can We Get Your Feedback?");

}  // namespace

// The first activation depends on the main window: visible and active opens the sheet alone;
// visible but not active opens it and posts the notification; hidden sets the banner and posts
// the notification.
TEST_F(SurveyManager, FirstActivationByWindowState) {
    struct Case {
        const char* name;
        NPSSurveyManager::MainWindowState window;
        bool sheet;
        bool notification;
    };
    // Read with the case names, the three window flags say whether there is a window, whether it
    // is visible and whether it is active.
    const std::vector<Case> cases{{"visible and key", {true, true, true}, true, false},
                                  {"visible, not key", {true, true, false}, true, true},
                                  {"hidden", {true, false, false}, false, true},
                                  {"no window", {false, false, false}, false, true}};
    // The rows share one store, so each pass removes the userNotified flag first. With the flag
    // left over from the row before, the start would count as a later one and set only the banner.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)scoped.store().remove(QString::fromLatin1(NPSSurveyManager::userNotifiedKey));
        presenter.completions.clear();
        events.clear();
        window = c.window;
        pullAtStart();
        std::unique_ptr<NPSSurveyManager> manager;
        const auto posted = notificationsPostedBy([&] {
            manager = makeManager();
            manager->start();
        });
        EXPECT_EQ(posted, c.notification ? std::vector<QString>{kSurveyNotification} : std::vector<QString>{});
        EXPECT_EQ(presenter.completions.size(), c.sheet ? 1u : 0u);
        // Sheet and banner exclude each other: the banner is on just when no sheet opened.
        EXPECT_EQ(manager->surveyAdvertisingActive().get(), !c.sheet);
        EXPECT_EQ(events, c.sheet ? std::vector<QString>{QStringLiteral("nps_survey_shown")} : std::vector<QString>{});
        EXPECT_TRUE(userNotified());
        // Each manager gets a sender of its own, so the count is 1 in every row and does not add
        // up.
        EXPECT_EQ(sender->starts, 1);
        if (c.sheet) { EXPECT_EQ(presenter.reporters.back(), sender) << "the answers go through the survey's own sender"; }
    }
}

// The survey opening by itself waits while the user types or another sheet is open, asking again
// on a timer; it opens once the user is undisturbed, becomes the banner when the window went
// away meanwhile, and stops waiting at stop() or when the user opens it from the banner.
TEST_F(SurveyManager, OpeningUnaskedWaitsUntilTheUserIsUndisturbed) {
    window = {true, true, true};
    pullAtStart();
    undisturbed = false;
    auto manager = makeManager();
    manager->start();
    EXPECT_TRUE(presenter.completions.empty()) << "not while the user types";
    EXPECT_TRUE(manager->isWaitingToOpen());
    EXPECT_FALSE(manager->surveyAdvertisingActive().get());
    // One retry is pending, a second ahead. fireOldest() drops the timer it fires, so the single
    // timer found after the next firing is a newly scheduled one.
    ASSERT_EQ(retryTimers->pending(), std::vector<double>{1.0});
    ASSERT_TRUE(retryTimers->fireOldest());
    EXPECT_TRUE(presenter.completions.empty());
    ASSERT_EQ(retryTimers->pending().size(), 1u) << "asks again";
    undisturbed = true;
    ASSERT_TRUE(retryTimers->fireOldest());
    EXPECT_EQ(presenter.completions.size(), 1u);
    EXPECT_EQ(presenter.unasked, std::vector<bool>{true}) << "it opened by itself";
    EXPECT_FALSE(manager->isWaitingToOpen());
    EXPECT_TRUE(retryTimers->pending().empty());
    EXPECT_EQ(events, std::vector<QString>{"nps_survey_shown"});
    // The default notification centre is shared by the process, so this manager goes before the
    // cases below post banner clicks to it.
    manager.reset();

    struct Case {
        const char* name;
        std::function<void(NPSSurveyManager&)> meanwhile;
        bool banner;
        std::size_t sheets;
    };
    const std::vector<Case> cases{
        {"the window went away", [this](NPSSurveyManager&) { window = {true, false, false}; }, true, 0},
        {"stopped", [](NPSSurveyManager& m) { m.stop(); }, false, 0},
        {"opened from the banner", [](NPSSurveyManager&) { platform::NotificationCenter::defaultCenter().post(AppNotifications::npsBannerClicked); },
         false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)scoped.store().remove(QString::fromLatin1(NPSSurveyManager::userNotifiedKey));
        presenter.completions.clear();
        window = {true, true, true};
        undisturbed = false;
        auto waiting = makeManager();
        waiting->start();
        ASSERT_TRUE(waiting->isWaitingToOpen());
        c.meanwhile(*waiting);
        // Must come before the loop: while the user counts as disturbed each retry schedules the
        // next one, and the loop would not end.
        undisturbed = true;
        // Fires whatever is still waiting, so a sheet that a leftover retry would open shows up in
        // the counts below. It also leaves no live timer for the next case.
        while (retryTimers->fireOldest()) {
        }
        EXPECT_EQ(presenter.completions.size(), c.sheets);
        // The flag tells the two ways of opening apart: true for the sheet that came by itself
        // above, false for the one the user asked for.
        if (c.sheets) { EXPECT_EQ(presenter.unasked.back(), false) << "opened at the user's click"; }
        EXPECT_EQ(waiting->surveyAdvertisingActive().get(), c.banner);
        EXPECT_FALSE(waiting->isWaitingToOpen());
    }
}

// Later starts: with the trigger already pulled only the banner flag is set; the trigger pulling
// during the run advertises the same way; with the survey completed only the sender starts.
TEST_F(SurveyManager, LaterStarts) {
    (void)scoped.store().setValue(QString::fromLatin1(NPSSurveyManager::userNotifiedKey), true);
    // The flag set above together with a pulled trigger makes this a later start, so neither a
    // notification nor a sheet is expected.
    pullAtStart();
    auto manager = makeManager();
    EXPECT_TRUE(notificationsPostedBy([&] { manager->start(); }).empty());
    EXPECT_TRUE(manager->surveyAdvertisingActive().get());
    EXPECT_TRUE(presenter.completions.empty());
    manager.reset();
    EXPECT_EQ(sender->stops, 1) << "releasing the manager stops its sender";

    // One minute after the first login the trigger is not pulled yet, so the start leaves one
    // timer pending, and firing it stands for the time having passed. The userNotified flag is
    // still set, so the pull ends in the banner.
    scoped.settings().setFirstLoginDate(now.addSecs(-60));
    manager = makeManager();
    manager->start();
    EXPECT_FALSE(manager->surveyAdvertisingActive().get());
    ASSERT_EQ(timers->pending().size(), 1u);
    ASSERT_TRUE(timers->fireOldest());
    ASSERT_TRUE(waitFor([&] { return manager->surveyAdvertisingActive().get(); }));
    manager->stop();
    EXPECT_FALSE(manager->surveyAdvertisingActive().get());

    // A completion date, here one day back, outweighs the trigger and the flag, both of which
    // would otherwise lead to the banner.
    scoped.settings().setNPSSurveyCompletedDate(now.addSecs(-86400));
    // A new scheduler, set before makeManager() copies the pointer, so that pending() below shows
    // only what this manager schedules.
    timers = std::make_shared<app_testing::ManualTimers>();
    manager = makeManager();
    EXPECT_TRUE(notificationsPostedBy([&] { manager->start(); }).empty());
    EXPECT_EQ(sender->starts, 1);
    EXPECT_FALSE(manager->surveyAdvertisingActive().get());
    EXPECT_TRUE(timers->pending().empty()) << "no trigger monitoring";
    platform::NotificationCenter::defaultCenter().post(AppNotifications::npsBannerClicked);
    EXPECT_TRUE(presenter.completions.empty()) << "a completed survey is not opened again";
}

// The sheet's end: cancelling brings the banner back, completing stores the date and ends the
// advertising for good; without a presenter opening still clears the banner and counts as shown.
TEST_F(SurveyManager, SheetEndsAndBannerClicks) {
    (void)scoped.store().setValue(QString::fromLatin1(NPSSurveyManager::userNotifiedKey), true);
    pullAtStart();
    auto manager = makeManager();
    manager->start();
    ASSERT_TRUE(manager->surveyAdvertisingActive().get());

    // The banner click opens the sheet within post(), so the count can be checked at once and the
    // banner is already off.
    platform::NotificationCenter::defaultCenter().post(AppNotifications::npsBannerClicked);
    ASSERT_EQ(presenter.completions.size(), 1u);
    EXPECT_FALSE(manager->surveyAdvertisingActive().get());
    // The test plays the user closing the sheet. What follows is awaited with waitFor, so the
    // manager may handle the completion on a later turn of the event loop.
    presenter.completions[0](false);
    ASSERT_TRUE(waitFor([&] { return manager->surveyAdvertisingActive().get(); }));
    EXPECT_EQ(events, (std::vector<QString>{"share_thoughts_clicked", "nps_survey_shown", "nps_survey_cancelled"}));
    EXPECT_FALSE(scoped.settings().NPSSurveyCompletedDate());

    events.clear();
    platform::NotificationCenter::defaultCenter().post(AppNotifications::npsBannerClicked);
    ASSERT_EQ(presenter.completions.size(), 2u);
    presenter.completions[1](true);
    ASSERT_TRUE(waitFor([&] { return scoped.settings().NPSSurveyCompletedDate().has_value(); }));
    // The stored date comes from the injected clock, so it equals the fixture's fixed time exactly
    // and not the real time of the run.
    EXPECT_EQ(*scoped.settings().NPSSurveyCompletedDate(), now);
    EXPECT_FALSE(manager->surveyAdvertisingActive().get());
    EXPECT_EQ(events, (std::vector<QString>{"share_thoughts_clicked", "nps_survey_shown", "nps_survey_completed"}));

    // This manager is never started. Its banner is set by hand so that clearing it can be seen,
    // and showSurvey() is called directly, which is why no "share_thoughts_clicked" comes before
    // the shown event.
    auto orphan = makeManager();
    orphan->setSurveyPresenter(nullptr, nullptr);
    orphan->surveyAdvertisingActive().set(true);
    events.clear();
    orphan->showSurvey();
    EXPECT_FALSE(orphan->surveyAdvertisingActive().get());
    EXPECT_EQ(events, std::vector<QString>{"nps_survey_shown"});
}

// The survey's user notification: a click or its button opens the survey on the next turn, an
// expiry only counts; the observation stays for later notifications.
TEST_F(SurveyManager, NotificationActivations) {
    // With the window hidden the start posts the notification and sets the banner but opens no
    // sheet, so the sheets counted below come from the activations.
    window = {true, false, false};
    pullAtStart();
    auto manager = makeManager();
    ASSERT_EQ(notificationsPostedBy([&] { manager->start(); }), std::vector<QString>{kSurveyNotification});
    ASSERT_TRUE(manager->surveyAdvertisingActive().get());
    struct Case {
        unsigned code;
        std::vector<QString> events;
        bool opens;
    };
    // Codes 2 and 3 both count an activation and open the survey, 1 counts a close click without
    // opening it, and 0 leaves no trace.
    const std::vector<Case> cases{{2, {"nps_notification_activated", "nps_survey_shown"}, true},
                                  {3, {"nps_notification_activated", "nps_survey_shown"}, true},
                                  {1, {"nps_notification_close_click"}, false},
                                  {0, {}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        events.clear();
        // The completions are not cleared between rows, so each row compares with the count before
        // it: the count goes from 0 to 1, then to 2, and stays at 2 for the last two rows.
        const std::size_t shown = presenter.completions.size();
        platform::NotificationCenter::defaultCenter().post(kCWNPSSurveyNotificationName, controller.get(),
                                                           {{QString::fromLatin1(kCWNotificationActionKey), c.code}});
        EXPECT_EQ(presenter.completions.size(), shown) << "opened on the next turn, not at once";
        // Lets the queued opening run now; otherwise it would land in the next row's events.
        drainQueued();
        EXPECT_EQ(events, c.events);
        EXPECT_EQ(presenter.completions.size(), shown + (c.opens ? 1 : 0));
    }
    // Through the desktop: the daemon reports a click on the posted notification.
    events.clear();
    ASSERT_FALSE(controller->deliveredIds().empty());
    const uint id = controller->deliveredIds().front();  // the survey's, delivered before the marker
    daemon->emitActionInvoked(id, QStringLiteral("default"));
    // The click comes back over the daemon's connection, so it is awaited. Two events are
    // expected, the activation and then the survey being shown.
    ASSERT_TRUE(waitFor([&] { return events.size() == 2; }));
    EXPECT_EQ(events[0], "nps_notification_activated");
}
