#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>

#include <memory>
#include <optional>
#include <vector>

#include "app/notifications/nudges.h"
#include "app/services/app_notifications.h"
#include "app/services/privacy_user_defaults.h"
#include "app/services/settings.h"
#include "app/services/user_notifications_controller.h"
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

class FakeDarkWebViewModel final : public app::DarkWebViewModel {
public:
    void setup() override {}
    void scan(const QString&, bool, bool) override {}
};

// The nudges over a settings store of the test's own, a standing clock, timers fired by hand and
// the real notification controller talking to python3-dbusmock's notification daemon.
class Nudges : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = std::make_unique<NotificationDaemon>(); }
    static void TearDownTestSuite() { daemon.reset(); }

    void SetUp() override {
        ASSERT_TRUE(daemon->ok()) << daemon->error().toStdString();
        daemon->clearCalls();
        perUser.setCurrentPrivacyUser(QStringLiteral("first@example.com"));
        CWUserNotificationsController::Dependencies dependencies;
        dependencies.timers = notificationTimers;
        dependencies.settings.contains = [this](const QString& key) { return scoped.store().contains(key); };
        dependencies.settings.boolValue = [this](const QString& key) { return booleanSetting(scoped.store().value(key), false); };
        dependencies.settings.perUserBool = [this](const QString& key) { return booleanSetting(perUser.objectForKey(key), false); };
        controller = std::make_unique<CWUserNotificationsController>(daemon->connection(), dependencies);
        preferencesRequests.emplace(platform::NotificationCenter::defaultCenter(),
                                    platform::NotificationCenter::defaultCenter().addObserver(
                                        AppNotifications::openPreferences, [this](const platform::Notification& n) {
                                            openedTabs.push_back(n.userInfo.value(AppNotifications::preferencesPanelIdentifierKey).toString());
                                        }));
    }
    void TearDown() override {
        preferencesRequests.reset();
        controller.reset();
    }

    NudgeEnvironment environment() {
        NudgeEnvironment env;
        env.settings = &scoped.settings();
        env.userDefaults = &perUser;
        env.notifications = controller.get();
        env.timers = timers;
        env.now = [this] { return now; };
        env.shareDataDelay = ShareDataNotificationManager::k3DaysNotificationTimeInterval;
        env.addEmailDelay = AddNewEmailNotificationManager::k1DayNotificationTimeInterval;
        return env;
    }

    // Fires the nudge's timer (its action runs queued on this thread) and waits until the
    // notification reached the daemon; answers the controller's id for it.
    uint fireAndAwaitNotification(const QString& summary) {
        EXPECT_TRUE(timers->fireOldest());
        uint id = 0;
        EXPECT_TRUE(waitFor([&] {
            const auto ids = controller->deliveredIds();
            if (ids.empty()) return false;
            id = ids.back();
            return true;
        }));
        const auto calls = daemon->notifyCalls();
        EXPECT_FALSE(calls.empty());
        if (!calls.empty()) { EXPECT_EQ(calls.back().summary, summary); }
        return id;
    }

    // Ends the delivered notification as the user or the desktop would, for an activation code.
    void answer(uint id, unsigned code) {
        switch (code) {
        case 0: daemon->emitActionInvoked(id, QStringLiteral("other-action")); break;
        case 1: ASSERT_TRUE(notificationTimers->fireOldest()); break;  // its lifetime ran out
        case 2: daemon->emitActionInvoked(id, QStringLiteral("default")); break;
        case 3: daemon->emitActionInvoked(id, QStringLiteral("action")); break;
        }
    }

    static inline std::unique_ptr<NotificationDaemon> daemon;
    app_testing::ScopedSettings scoped;
    CWPrivacyUserDefaults perUser{scoped.store()};
    QDateTime now = QDateTime(QDate(2026, 3, 10), QTime(12, 0), Qt::UTC);
    std::shared_ptr<app_testing::ManualTimers> timers = std::make_shared<app_testing::ManualTimers>();
    std::shared_ptr<app_testing::ManualTimers> notificationTimers = std::make_shared<app_testing::ManualTimers>();
    std::unique_ptr<CWUserNotificationsController> controller;
    std::optional<platform::NotificationObservation> preferencesRequests;
    std::vector<QString> openedTabs;
};

}  // namespace

// The timer is due three days after onboarding finished: the rest of that time, or at once when
// it is past; without a finish date nothing is armed until onboarding records one.
TEST_F(Nudges, ShareDataTimerRunsFromTheOnboardingFinishDate) {
    struct Case {
        std::optional<qint64> finishedSecondsAgo;
        std::optional<double> delay;
    };
    for (const Case& c : std::vector<Case>{{86400, 2 * 86400.0}, {4 * 86400, -86400.0}, {0, 3 * 86400.0}, {std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.finishedSecondsAgo.value_or(-1));
        timers = std::make_shared<app_testing::ManualTimers>();
        scoped.settings().setOnboardingFinishDate(c.finishedSecondsAgo ? std::optional(now.addSecs(-*c.finishedSecondsAgo)) : std::nullopt);
        auto manager = ShareDataNotificationManager::make(environment());
        ASSERT_TRUE(manager);
        manager->start();
        const auto pending = timers->pending();
        if (c.delay) {
            ASSERT_EQ(pending.size(), 1u);
            EXPECT_DOUBLE_EQ(pending[0], *c.delay);
        } else {
            EXPECT_TRUE(pending.empty());
            EXPECT_TRUE(manager->waitingForOnboarding());
            // Onboarding finishing while the application runs arms the timer at once.
            scoped.settings().setOnboardingFinishDate(now);
            ASSERT_TRUE(waitFor([&] { return timers->pending().size() == 1; }));
            EXPECT_DOUBLE_EQ(timers->pending()[0], 3 * 86400.0);
            EXPECT_FALSE(manager->waitingForOnboarding());
        }
    }
}

// Each way the share notification ends: the action button turns statistics on, a click opens the
// General preferences tab, an expiry or another action does nothing more; every one marks the
// nudge done for good.
TEST_F(Nudges, ShareDataNotificationAnswers) {
    struct Case {
        unsigned code;
        bool statisticsOn;
        std::vector<QString> tabs;
    };
    for (const Case& c : std::vector<Case>{{3, true, {}}, {2, false, {QStringLiteral("GeneralTab")}}, {1, false, {}}, {0, false, {}}}) {
        SCOPED_TRACE(c.code);
        scoped.settings().setStatisticEnabled(false);
        scoped.settings().setShareUserDataNotificationCompleted(false);
        scoped.settings().setOnboardingFinishDate(now.addSecs(-4 * 86400));
        openedTabs.clear();
        daemon->clearCalls();
        auto manager = ShareDataNotificationManager::make(environment());
        ASSERT_TRUE(manager);
        manager->start();
        const uint id = fireAndAwaitNotification(QStringLiteral("Help us improve Quillon"));
        EXPECT_FALSE(scoped.settings().shareUserDataNotificationCompleted()) << "not done before the answer";
        answer(id, c.code);
        ASSERT_TRUE(waitFor([&] { return scoped.settings().shareUserDataNotificationCompleted(); }));
        EXPECT_EQ(scoped.settings().statisticEnabled(), c.statisticsOn);
        EXPECT_EQ(openedTabs, c.tabs);
        EXPECT_FALSE(ShareDataNotificationManager::make(environment())) << "done for good";
    }
}

// A user who just said no to statistics is not asked again in that run; the next run asks three
// days after the answer (or after onboarding finished, whichever came later).
TEST_F(Nudges, ShareDataWaitsFromTheUsersNoAndNeverInTheSameRun) {
    const struct {
        const char* name;
        std::optional<qint64> finishedSecondsAgo;  // none: the onboarding still runs
        std::size_t timersBeforeTheAnswer;
    } cases[] = {
        {"no in the onboarding, which then finishes", std::nullopt, 0},
        {"no in the General tab two days after the onboarding", 2 * 86400, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        timers = std::make_shared<app_testing::ManualTimers>();
        scoped.store().remove(QString::fromLatin1(SettingsKeys::statisticEnabled));
        scoped.settings().setStatisticDeclinedDate(std::nullopt);
        scoped.settings().setOnboardingFinishDate(c.finishedSecondsAgo ? std::optional(now.addSecs(-*c.finishedSecondsAgo)) : std::nullopt);
        auto manager = ShareDataNotificationManager::make(environment());
        ASSERT_TRUE(manager);
        manager->start();
        EXPECT_EQ(timers->pending().size(), c.timersBeforeTheAnswer);

        const QDateTime answered = now;
        scoped.settings().setStatisticEnabled(false);
        ASSERT_TRUE(waitFor([&] { return scoped.settings().statisticDeclinedDate() == answered; }));
        if (!c.finishedSecondsAgo) scoped.settings().setOnboardingFinishDate(now.addSecs(60));
        QCoreApplication::processEvents();
        EXPECT_TRUE(timers->pending().empty()) << "asked again in the run of the no";
        EXPECT_FALSE(manager->timerPending());

        // The next run, an hour later.
        manager.reset();
        const QDateTime previous = now;
        now = now.addSecs(3600);
        auto next = ShareDataNotificationManager::make(environment());
        ASSERT_TRUE(next);
        next->start();
        const QDateTime from = c.finishedSecondsAgo ? answered : answered.addSecs(60);
        ASSERT_EQ(timers->pending().size(), 1u);
        EXPECT_DOUBLE_EQ(timers->pending()[0], 3 * 86400.0 - double(now.toSecsSinceEpoch() - from.toSecsSinceEpoch()));
        now = previous;
    }
}

// Statistics already on when the timer fires: nothing is shown, and the nudge stays done even
// when statistics are turned off later.
TEST_F(Nudges, ShareDataSkippedWhenStatisticsAreAlreadyOn) {
    scoped.settings().setOnboardingFinishDate(now.addSecs(-5 * 86400));
    NotificationsManger scheduler(environment());
    scheduler.scheduleNotifications();
    ASSERT_TRUE(scheduler.shareDataManager());
    scoped.settings().setStatisticEnabled(true);
    ASSERT_TRUE(timers->fireOldest());
    ASSERT_TRUE(waitFor([&] { return scoped.settings().shareUserDataNotificationCompleted(); }));
    scoped.settings().setStatisticEnabled(false);
    EXPECT_TRUE(daemon->notifyCalls().empty());

    NotificationsManger nextLaunch(environment());
    nextLaunch.scheduleNotifications();
    EXPECT_FALSE(nextLaunch.shareDataManager());
    EXPECT_TRUE(timers->pending().empty());
}

// The e-mail nudge: one day after the first sign-up; shown only with fewer than two monitored
// addresses; opening it (click or button) shows breach monitoring; every end marks it done for
// this user only.
TEST_F(Nudges, AddEmailNudgeByAddressCountAndAnswer) {
    struct Case {
        unsigned addresses;
        std::optional<unsigned> code;  // none: nothing is shown
        bool opensBreachMonitoring;
    };
    const std::vector<Case> cases{{0, 2, true}, {1, 3, true}, {1, 1, false}, {1, 0, false}, {2, std::nullopt, false}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        perUser.setCurrentPrivacyUser(QStringLiteral("user%1@example.com").arg(i));
        perUser.setFirstSignUpDate(now.addSecs(-3600));
        daemon->clearCalls();
        auto model = std::make_shared<FakeDarkWebViewModel>();
        model->accountsCount().set(c.addresses);
        int opened = 0;
        UserNotificationsManger scheduler(model, [&] { ++opened; }, environment());
        scheduler.scheduleNotifications();
        ASSERT_EQ(timers->pending().size(), 1u);
        EXPECT_DOUBLE_EQ(timers->pending()[0], 86400.0 - 3600.0);
        if (!c.code) {
            ASSERT_TRUE(timers->fireOldest());
            ASSERT_TRUE(waitFor([&] { return perUser.addNewEmailNotificationCompleted(); }));
            EXPECT_TRUE(daemon->notifyCalls().empty());
        } else {
            const uint id = fireAndAwaitNotification(QStringLiteral("Do you have more than 1 email?"));
            answer(id, *c.code);
            ASSERT_TRUE(waitFor([&] { return perUser.addNewEmailNotificationCompleted(); }));
        }
        EXPECT_EQ(opened, c.opensBreachMonitoring ? 1 : 0);
        perUser.setCurrentPrivacyUser(QStringLiteral("other@example.com"));
        EXPECT_FALSE(perUser.addNewEmailNotificationCompleted()) << "another user still gets it";
    }
}

// Without a first sign-up date nothing is scheduled; signing out (releasing the scheduler) cancels
// the timer, and the next sign-in schedules it again from the same date.
TEST_F(Nudges, AddEmailNudgeScheduleAndSignOut) {
    auto model = std::make_shared<FakeDarkWebViewModel>();
    {
        UserNotificationsManger scheduler(model, {}, environment());
        scheduler.scheduleNotifications();
        EXPECT_TRUE(timers->pending().empty());
    }
    perUser.setFirstSignUpDate(now.addSecs(-7200));
    {
        UserNotificationsManger scheduler(model, {}, environment());
        scheduler.scheduleNotifications();
        EXPECT_EQ(timers->pending().size(), 1u);
    }
    EXPECT_TRUE(timers->pending().empty()) << "sign-out cancels the timer";
    now = now.addSecs(600);
    UserNotificationsManger again(model, {}, environment());
    again.scheduleNotifications();
    ASSERT_EQ(timers->pending().size(), 1u);
    EXPECT_DOUBLE_EQ(timers->pending()[0], 86400.0 - 7800.0);
    // The model gone when the timer fires: nothing is shown and nothing recorded.
    model.reset();
    ASSERT_TRUE(timers->fireOldest());
    bool drained = false;  // queued after the timer's action, so it runs after it
    QMetaObject::invokeMethod(qApp, [&] { drained = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitFor([&] { return drained; }));
    EXPECT_FALSE(perUser.addNewEmailNotificationCompleted());
    EXPECT_TRUE(daemon->notifyCalls().empty());
}
