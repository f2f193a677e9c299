#include <gtest/gtest.h>

#include <QDateTime>

#include <memory>
#include <optional>
#include <vector>

#include "app/services/app_notifications.h"
#include "app/services/settings.h"
#include "app/survey/survey_trigger.h"
#include "platform/defaults/user_defaults.h"
#include "platform/notifications/notification_center.h"
#include "tests/app/support/manual_timers.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/qt_wait.h"

using namespace app;
using testing_support::waitFor;

namespace {

class SurveyTrigger : public ::testing::Test {
protected:
    void SetUp() override {
        auto& center = platform::NotificationCenter::defaultCenter();
        pulledObservation = platform::NotificationObservation(
            center, center.addObserver(NPSSurveyTrigger::pulledNotification, [this](const platform::Notification&) { ++pulls; }));
    }

    std::unique_ptr<NPSSurveyTrigger> makeTrigger() {
        NPSSurveyTrigger::Environment env;
        env.store = &scoped.store();
        env.timers = timers;
        env.now = [this] { return now; };
        env.timeout = NPSSurveyTrigger::kNPSTimeout;
        return std::make_unique<NPSSurveyTrigger>(env);
    }
    static void post(const char* name, const QVariantMap& userInfo = {}) {
        platform::NotificationCenter::defaultCenter().post(name, nullptr, userInfo);
    }
    static void visitFourFeatures() {
        for (const char* name : {AppNotifications::userSwitchedToSafeLogins, AppNotifications::userSwitchedToEDS,
                                 AppNotifications::userSwitchedToSecureConnection, AppNotifications::userSwitchedToAntiTracker}) {
            post(name);
        }
    }

    app_testing::ScopedSettings scoped;
    QDateTime now = QDateTime(QDate(2026, 5, 4), QTime(9, 30), Qt::UTC);
    std::shared_ptr<app_testing::ManualTimers> timers = std::make_shared<app_testing::ManualTimers>();
    platform::NotificationObservation pulledObservation;
    int pulls = 0;
};

}  // namespace

// The quest: the four features and a saved login, or a breached address. An address without
// breaches (or a user info that is not a Boolean true) does not count; opening safe cards never
// counts. The pull comes at once, even a minute after the first sign-in, and only once.
TEST_F(SurveyTrigger, PullsWhenTheQuestIsFinished) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, QVariantMap>> last;
        bool pulled;
    };
    const QString found = QString::fromLatin1(AppNotifications::breachesFoundKey);
    const std::vector<Case> cases{
        {"saved login", {{AppNotifications::emailAddedToSafeLogins, {}}}, true},
        {"breached address", {{AppNotifications::emailAddedToEDS, {{found, true}}}}, true},
        {"clean address", {{AppNotifications::emailAddedToEDS, {{found, false}}}}, false},
        {"no user info", {{AppNotifications::emailAddedToEDS, {}}}, false},
        {"not a Boolean", {{AppNotifications::emailAddedToEDS, {{found, QStringLiteral("true")}}}}, false},
        {"safe cards", {{AppNotifications::userSwitchedToSafeCards, {}}}, false},
        {"clean, then breached", {{AppNotifications::emailAddedToEDS, {{found, false}}}, {AppNotifications::emailAddedToEDS, {{found, true}}}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app_testing::ScopedSettings fresh;
        NPSSurveyTrigger::Environment env;
        env.store = &fresh.store();
        env.timers = timers;
        env.now = [this] { return now; };
        env.timeout = NPSSurveyTrigger::kNPSTimeout;
        fresh.settings().setFirstLoginDate(now.addSecs(-60));
        pulls = 0;
        NPSSurveyTrigger trigger(env);
        EXPECT_FALSE(trigger.pulled());
        trigger.startMonitoringEvents();
        visitFourFeatures();
        EXPECT_EQ(pulls, 0);
        for (const auto& [name, info] : c.last) post(name, info);
        EXPECT_EQ(pulls, c.pulled ? 1 : 0);
        EXPECT_EQ(trigger.pulled(), c.pulled);
        EXPECT_EQ(trigger.monitoring(), !c.pulled);
        // After the pull neither notifications nor the (invalidated) timer pull again.
        post(AppNotifications::emailAddedToSafeLogins);
        EXPECT_EQ(pulls, 1);
    }
}

// The timer: the rest of six hours after the first sign-in, 5 s when that is past, six hours
// without a first sign-in; when it fires the trigger pulls, quest or not.
TEST_F(SurveyTrigger, TimerDelayFromTheFirstSignIn) {
    struct Case {
        std::optional<qint64> signedInSecondsAgo;
        double delay;
        bool pulledAlready;
    };
    for (const Case& c : std::vector<Case>{{std::nullopt, 21600, false}, {3600, 18000, false}, {7 * 3600, 5, true}}) {
        SCOPED_TRACE(c.delay);
        timers = std::make_shared<app_testing::ManualTimers>();
        scoped.settings().setFirstLoginDate(c.signedInSecondsAgo ? std::optional(now.addSecs(-*c.signedInSecondsAgo)) : std::nullopt);
        pulls = 0;
        auto trigger = makeTrigger();
        EXPECT_EQ(trigger->pulled(), c.pulledAlready);
        trigger->startMonitoringEvents();
        ASSERT_EQ(timers->pending().size(), 1u);
        EXPECT_DOUBLE_EQ(timers->pending()[0], c.delay);
        ASSERT_TRUE(timers->fireOldest());
        ASSERT_TRUE(waitFor([&] { return pulls == 1; }));
        EXPECT_FALSE(trigger->monitoring());
        visitFourFeatures();
        post(AppNotifications::emailAddedToSafeLogins);
        EXPECT_EQ(pulls, 1) << "no second pull until started again";
    }
}

// The flags outlive the trigger: a later start listens only for what is still missing, a second
// visit changes nothing, and a finished quest makes the trigger pulled at once.
TEST_F(SurveyTrigger, FlagsPersistAcrossStarts) {
    {
        auto trigger = makeTrigger();
        trigger->startMonitoringEvents();
        post(AppNotifications::userSwitchedToSafeLogins);
        post(AppNotifications::userSwitchedToEDS);
    }
    EXPECT_TRUE(booleanSetting(scoped.store().value(QString::fromLatin1(NPSSurveyTrigger::safeLoginsVisited)), false));
    EXPECT_TRUE(booleanSetting(scoped.store().value(QString::fromLatin1(NPSSurveyTrigger::edsVisited)), false));
    EXPECT_FALSE(scoped.store().contains(QString::fromLatin1(NPSSurveyTrigger::antiTrackingVisited)));

    auto trigger = makeTrigger();
    trigger->startMonitoringEvents();
    post(AppNotifications::userSwitchedToSecureConnection);
    post(AppNotifications::userSwitchedToAntiTracker);
    EXPECT_EQ(pulls, 0);
    post(AppNotifications::emailAddedToSafeLogins);
    EXPECT_EQ(pulls, 1);
    EXPECT_TRUE(makeTrigger()->pulled());
    EXPECT_TRUE(timers->pending().empty());
}
