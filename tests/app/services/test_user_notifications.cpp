/*
 * Runs a real notifications controller against a private notification daemon and checks both ends:
 * the calls the daemon receives, and the in-app notifications the controller posts when a
 * notification is clicked, closed or expires. A test posts through the controller, waits until the
 * daemon's id for it is known, then plays the user by having the daemon emit a signal, or the
 * clock by firing a manual timer. Bus traffic is asynchronous, so its effects are waited for. The
 * daemon outlives the single tests, while the controller, timers, settings and recorded
 * notifications are new for each fixture test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "app/services/user_notifications_controller.h"
#include "platform/notifications/notification_center.h"
#include "tests/app/services/notification_daemon.h"
#include "tests/app/support/manual_timers.h"
#include "tests/support/qt_wait.h"

using namespace app;
using app_testing::NotificationDaemon;
using testing_support::waitFor;

namespace {

// A copy of what an observer was handed, kept so that a test can compare it after the callback has
// returned. The sender is not recorded.
struct InApp {
    std::string name;
    QVariantMap userInfo;
};

// One private bus and notification daemon for the whole program; a fresh controller per test.
class UserNotifications : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = std::make_unique<NotificationDaemon>(); }
    static void TearDownTestSuite() { daemon.reset(); }

    void SetUp() override {
        ASSERT_TRUE(daemon->ok()) << daemon->error().toStdString();
        // The daemon's log carries over from the test before. Without this, a check such as
        // closeCalls() being exactly one id would also count older calls.
        daemon->clearCalls();
        CWUserNotificationsController::Dependencies dependencies;
        // The controller and the test share this object, so a lifetime ends when the test calls
        // fireOldest() and not after real seconds.
        dependencies.timers = timers;
        // The three readers look into the fixture's maps at the time of the call, so a test can
        // change a setting between two posts without building a new controller. contains is needed
        // beside boolValue because an absent key and a stored false both read as false, and so
        // does a stored date.
        dependencies.settings.contains = [this](const QString& key) { return settings.contains(key); };
        dependencies.settings.boolValue = [this](const QString& key) { return settings.value(key).toBool(); };
        // There is no contains for the per-user values: an absent one reads as false, which for
        // the add e-mail mark means not yet completed.
        dependencies.settings.perUserBool = [this](const QString& key) { return perUser.value(key).toBool(); };
        controller = std::make_unique<CWUserNotificationsController>(daemon->connection(), dependencies);
        // kCWProtectedStatusNotificationName is not in this list, so the test that clicks such a
        // notification adds an observer of its own.
        for (const char* name :
             {kCWDataBreachNotificationCompletedNotificationName, kCWCredentialsSavedNotificationCompletedNotificationName,
              kCWWeeklyScanReportCompletedNotificationName, kCWShareUserDataNotificationName, kCWNPSSurveyNotificationName,
              kCWVPNDidEstablishConnectionNotificationCompletedNotificationName, kCWAddNewEmailNotificationName}) {
            tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
                name, [this](const platform::Notification& n) { inApp.push_back({n.name, n.userInfo}); }, nullptr,
                controller.get()));
        }
    }

    void TearDown() override {
        // The observers capture this fixture and are registered with the controller's address,
        // while the default center outlives both. They go first, so that none is left behind when
        // the controller and the fixture are destroyed.
        for (auto token : tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
        controller.reset();
    }

    // Posts, waits until the controller knows the service's id for it, and returns that id.
    uint deliver(const std::function<void()>& post) {
        // The new id is found by difference: with {4} before and {4, 5} after, 5 is returned. This
        // needs the older notifications to stay delivered during the wait, since one ending
        // meanwhile would keep the size from growing by one.
        const auto before = controller->deliveredIds();
        post();
        EXPECT_TRUE(waitFor([&] { return controller->deliveredIds().size() == before.size() + 1; }));
        for (uint id : controller->deliveredIds()) {
            if (std::find(before.begin(), before.end(), id) == before.end()) return id;
        }
        // Reached when the wait above has already failed. The notification protocol does not use 0
        // as an id, so it cannot be mistaken for a real one.
        return 0;
    }

    // What reached the service for a post, with the weekly report sent after it as a marker:
    // the calls are handled in order, so once the marker is logged the post was too, if made.
    std::vector<NotificationDaemon::NotifyCall> postedBy(const std::function<void()>& post) {
        // A marker left by an earlier call would satisfy the wait below at once, before the new
        // post had been handled.
        daemon->clearCalls();
        post();
        // The weekly report has no setting that gates it, so the marker goes out whatever the maps
        // hold.
        controller->postEmailsSafeNotification(3);
        EXPECT_TRUE(waitFor([&] {
            auto calls = daemon->notifyCalls();
            return !calls.empty() && calls.back().summary == QStringLiteral("Exposed Data Scan weekly report");
        }));
        auto calls = daemon->notifyCalls();
        // Drops the marker. An empty result is how KindsAndTheirSettings recognises a blocked
        // post.
        calls.pop_back();
        return calls;
    }

    static inline std::unique_ptr<NotificationDaemon> daemon;
    std::shared_ptr<app_testing::ManualTimers> timers = std::make_shared<app_testing::ManualTimers>();
    QVariantMap settings;
    // Kept apart from settings because the add e-mail mark is read per user; a value put in the
    // wrong map would not block anything.
    QVariantMap perUser;
    std::unique_ptr<CWUserNotificationsController> controller;
    std::vector<platform::NotificationCenter::Token> tokens;
    std::vector<InApp> inApp;
};

// Runs each row up to three times: with nothing stored, with the blocking value, and with its
// opposite. The first breach row is posted, then held back by false, then posted again with true.
TEST_F(UserNotifications, KindsAndTheirSettings) {
    using Post = std::function<void(CWUserNotificationsController&)>;
    struct Case {
        const char* what;
        Post post;
        const char* key;       // the setting that gates it; nullptr: none
        bool perUser;
        // A variant, because the gates differ in kind: false blocks a switch, true blocks a
        // completion mark, and the survey is blocked by a date. It stays invalid in the row
        // without a gate.
        QVariant blocking;     // the value that keeps it from being posted
        const char* title;
        const char* text;
        // A flat list of pairs, key then label, as the notification protocol has it. Two buttons
        // and the click therefore make six strings.
        QStringList actions;
    };
    // The key for a click on the notification itself, with an empty label because it is not shown
    // as a button. The expected list of each row starts with this pair.
    const QStringList click = {"default", ""};
    // The breach rows use 0, 1 and 2 because the wording is singular for exactly 1 and plural for
    // the other two, zero included.
    const Case cases[] = {
        {"breach, one", [](auto& c) { c.postDataBreachNotification(1); }, "newBreachNotificationEnabled", false, false,
         "Data breach alert!", "Your email might be compromised! Review now!", click},
        {"breach, none", [](auto& c) { c.postDataBreachNotification(0); }, "newBreachNotificationEnabled", false, false,
         "Data breach alert!", "Your emails might be compromised! Review now!", click},
        {"breach, two", [](auto& c) { c.postDataBreachNotification(2); }, "newBreachNotificationEnabled", false, false,
         "Data breach alert!", "Your emails might be compromised! Review now!", click},
        {"weekly, one", [](auto& c) { c.postEmailsSafeNotification(1); }, nullptr, false, {},
         "Exposed Data Scan weekly report", "Your email was scanned and it appears to be safe and sound", click},
        {"VPN on", [](auto& c) { c.postVPNDidEstablishConnectionNotification(); },
         "secureConnectionStatusNotificationEnabled", false, false, "Secure Connection activated!",
         "Your internet connection is encrypted and location is hidden", click},
        {"VPN off", [](auto& c) { c.postVPNDidDisconnectNotification(); }, "secureConnectionStatusNotificationEnabled",
         false, false, "Secure Connection disconnected!",
         "You internet connection is no longer encrypted and location is unsheathed", click},
        {"credentials", [](auto& c) { c.postCredentialsSavedNotification(); }, "newCredentialsNotification", false,
         false, "Credentials saved", "Your login and password were added to Safe Logins", click},
        {"share data", [](auto& c) { c.postShareUserDataNotification(); }, "shareUserDataNotificationCompleted", false,
         true, "Help us improve Quillon", "Share your usage data. It's 100% anonymous", click + QStringList{"action", "Allow"}},
        {"add e-mail", [](auto& c) { c.postAddNewEmailNotification(); }, "AddNewEmailNotificationCompleted", true, true,
         "Do you have more than 1 email?", "Scan other emails in our database of breaches",
         click + QStringList{"action", "Add"}},
        {"survey", [](auto& c) { c.postNPSSurveyNotification(); }, "NPSSurveyCompleted", false,
         QDateTime::currentDateTimeUtc(), "Can We Get Your Feedback?", "Your thoughts will help us improve Quillon",
         click + QStringList{"action", "Open", "other", "Close"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Nothing stored: posted (the switches read as on, the completion marks as absent).
        settings.clear();
        perUser.clear();
        auto posted = postedBy([&] { c.post(*controller); });
        // Stops here when nothing was posted, as the next lines read posted[0].
        ASSERT_EQ(posted.size(), 1u);
        EXPECT_EQ(posted[0].summary, QString::fromUtf8(c.title));
        EXPECT_EQ(posted[0].body, QString::fromUtf8(c.text));
        EXPECT_EQ(posted[0].actions, c.actions);
        if (!c.key) continue;
        (c.perUser ? perUser : settings).insert(QString::fromLatin1(c.key), c.blocking);
        EXPECT_TRUE(postedBy([&] { c.post(*controller); }).empty());
        // The opposite value lets it through again (a date has none: its presence blocks).
        if (c.blocking.typeId() == QMetaType::Bool) {
            (c.perUser ? perUser : settings).insert(QString::fromLatin1(c.key), !c.blocking.toBool());
            EXPECT_EQ(postedBy([&] { c.post(*controller); }).size(), 1u);
        }
    }
}

TEST_F(UserNotifications, AnUntouchedNotificationExpiresAfterItsLifetime) {
    const uint id = deliver([&] { controller->postDataBreachNotification(1); });
    // 7.0 is the lifetime used when the user info names none. One entry also shows that a single
    // timer was started for the post.
    EXPECT_EQ(timers->pending(), std::vector<double>{7.0});
    EXPECT_TRUE(inApp.empty());
    ASSERT_TRUE(timers->fireOldest());
    // The request to close crosses the bus, so it is waited for.
    ASSERT_TRUE(waitFor([&] { return !daemon->closeCalls().empty(); }));
    EXPECT_EQ(daemon->closeCalls(), std::vector<uint>{id});
    ASSERT_EQ(inApp.size(), 1u);
    EXPECT_EQ(inApp[0].name, kCWDataBreachNotificationCompletedNotificationName);
    // Action 1 stands for an expiry; a click gives 2 and the action button 3.
    EXPECT_EQ(inApp[0].userInfo, (QVariantMap{{kCWNotificationActionKey, 1u}}));
    EXPECT_TRUE(controller->deliveredIds().empty());
}

TEST_F(UserNotifications, ALifetimeFromTheUserInfo) {
    CWUserNotification notification;
    notification.title = QStringLiteral("Status");
    notification.identifier = QStringLiteral("CWProtectedStatusNotificationIdentifier");
    // The lifetime given here replaces the usual 7.0. The extra entry has no meaning to the test
    // except that it must come through the click unchanged.
    notification.userInfo = {{kCWNotificationLifetimeKey, 2.5}, {QStringLiteral("extra"), 42}};
    const uint id = deliver([&] { controller->deliver(notification); });
    EXPECT_EQ(timers->pending(), std::vector<double>{2.5});

    // A click copies the notification's own user info.
    std::vector<platform::Notification> seen;
    // This observer is not limited to one sender, which is why the object is compared below.
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        kCWProtectedStatusNotificationName, [&](const platform::Notification& n) { seen.push_back(n); });
    daemon->emitActionInvoked(id, QStringLiteral("default"));
    ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(seen[0].object, controller.get());
    // The two entries delivered plus the action make three; the lifetime key is passed on as well
    // and not taken out.
    EXPECT_EQ(seen[0].userInfo, (QVariantMap{{kCWNotificationLifetimeKey, 2.5}, {QStringLiteral("extra"), 42},
                                             {kCWNotificationActionKey, 2u}}));
}

TEST_F(UserNotifications, ActivationsPostTheirActionAndWithdraw) {
    struct Case {
        const char* key;
        unsigned action;
    } cases[] = {{"default", 2}, {"action", 3}, {"inline-reply", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The rounds share one controller and one daemon, so the records of the round before must
        // go, or inApp[0] and closeCalls() would show the earlier activation.
        inApp.clear();
        daemon->clearCalls();
        const uint id = deliver([&] { controller->postShareUserDataNotification(); });
        daemon->emitActionInvoked(id, QString::fromLatin1(c.key));
        ASSERT_TRUE(waitFor([&] { return !inApp.empty(); }));
        EXPECT_EQ(inApp[0].name, kCWShareUserDataNotificationName);
        EXPECT_EQ(inApp[0].userInfo, (QVariantMap{{kCWNotificationActionKey, c.action}}));
        ASSERT_TRUE(waitFor([&] { return !daemon->closeCalls().empty(); }));
        EXPECT_EQ(daemon->closeCalls(), std::vector<uint>{id});
        // Nothing follows at the end of its lifetime.
        EXPECT_TRUE(timers->pending().empty());
        EXPECT_TRUE(controller->deliveredIds().empty());
    }
}

// Covers the endings that must stay silent in the app, and sets beside them a close by the
// server's display time, which does not end the notification.
TEST_F(UserNotifications, DismissalsEndWithoutAnInAppNotification) {
    // The survey's other button.
    const uint survey = deliver([&] { controller->postNPSSurveyNotification(); });
    daemon->emitActionInvoked(survey, QStringLiteral("other"));
    ASSERT_TRUE(waitFor([&] { return !daemon->closeCalls().empty(); }));
    EXPECT_EQ(daemon->closeCalls(), std::vector<uint>{survey});
    EXPECT_TRUE(controller->deliveredIds().empty());
    EXPECT_TRUE(timers->pending().empty());

    // Closed at the server: by the user, it is over; by the server's own display time, the
    // lifetime still decides. The signals are handled in the order sent, so once the second
    // has been seen, so has the first.
    const uint timedOut = deliver([&] { controller->postCredentialsSavedNotification(); });
    // Both notifications are delivered before any signal is sent, so two lifetimes are running
    // when the first close arrives.
    const uint dismissed = deliver([&] { controller->postEmailsSafeNotification(2); });
    daemon->emitNotificationClosed(timedOut, 1);
    daemon->emitActionInvoked(timedOut + 1000, QStringLiteral("default"));  // not ours: ignored
    daemon->emitNotificationClosed(dismissed, 2);
    ASSERT_TRUE(waitFor([&] { return controller->deliveredIds() == std::vector<uint>{timedOut}; }));
    // One of the two timers is left: the user's dismissal cancelled its own, and the server's
    // timeout left the other running.
    EXPECT_EQ(timers->pending(), std::vector<double>{7.0});
    ASSERT_TRUE(timers->fireOldest());
    // No wait is needed, since the in-app post happens while the timer fires. A count of one also
    // proves that the survey and the dismissed report posted nothing, because both of their names
    // are observed.
    ASSERT_EQ(inApp.size(), 1u);
    EXPECT_EQ(inApp[0].name, kCWCredentialsSavedNotificationCompletedNotificationName);
    EXPECT_EQ(inApp[0].userInfo, (QVariantMap{{kCWNotificationActionKey, 1u}}));
}

// The VPN disconnect notification has no in-app name to post, so a click has nothing to tell the
// app and does not withdraw it either.
TEST_F(UserNotifications, UnmappedNotificationsAreOnlyWithdrawn) {
    const uint unmapped = deliver([&] { controller->postVPNDidDisconnectNotification(); });
    const uint weekly = deliver([&] { controller->postEmailsSafeNotification(1); });
    // A click on a notification without an in-app name leaves it to its lifetime; the click on
    // the second, handled after it, shows when the first was handled.
    daemon->emitActionInvoked(unmapped, QStringLiteral("default"));
    daemon->emitActionInvoked(weekly, QStringLiteral("default"));
    ASSERT_TRUE(waitFor([&] { return !inApp.empty(); }));
    EXPECT_EQ(inApp[0].name, kCWWeeklyScanReportCompletedNotificationName);
    EXPECT_EQ(controller->deliveredIds(), std::vector<uint>{unmapped});
    // The unmapped notification was posted first, so its timer is the oldest.
    ASSERT_TRUE(timers->fireOldest());
    ASSERT_TRUE(waitFor([&] { return daemon->closeCalls().size() == 2; }));
    // The order follows the causes: the weekly report was closed by its click, the unmapped one
    // only when its lifetime ended.
    EXPECT_EQ(daemon->closeCalls(), (std::vector<uint>{weekly, unmapped}));
    EXPECT_EQ(inApp.size(), 1u);
    EXPECT_TRUE(controller->deliveredIds().empty());
}

TEST_F(UserNotifications, PostsFromOtherThreadsAreDeliveredOnTheMainThread) {
    // The main thread is blocked in join() while the post is made, so a post that waited for the
    // main thread would hang here. Delivery happens afterwards, during the wait.
    std::thread([&] { controller->postCredentialsSavedNotification(); }).join();
    ASSERT_TRUE(waitFor([&] { return controller->deliveredIds().size() == 1; }));
    EXPECT_EQ(daemon->notifyCalls().back().summary, QStringLiteral("Credentials saved"));
}

// Needs no fixture, as the lookup is static and uses neither the daemon nor a controller.
TEST(UserNotificationNames, IdentifierTable) {
    // Written as literals and not with the named constants, so that changing the text of a
    // constant fails here. The names do not follow from the identifiers by one rule: the data
    // breach one ends in Completed, the protected status one does not.
    const std::pair<const char*, const char*> rows[] = {
        {"CWDataBreachNotificationIdentifier", "CWDataBreachNotificationCompleted"},
        {"CWVPNDidEstablishConnectionNotificationIdentifier", "CWVPNDidEstablishConnectionNotificationCompleted"},
        {"CWCredentialsSavedNotificationIdentifier", "CWCredentialsSavedNotificationCompleted"},
        {"CWUserNotificationWeeklyScanReportIdentifier", "CWWeeklyScanReportCompleted"},
        {"CWNeedsActionStatusNotificationIdentifier", "CWNeedsActionStatusNotification"},
        {"CWProtectedStatusNotificationIdentifier", "CWProtectedStatusNotification"},
        {"CWShareUserDataNotificationIdentifier", "CWShareUserDataNotification"},
        {"CWAddNewEmailNotificationIdentifier", "CWAddNewEmailNotification"},
        {"CWNPSSurveyNotificationIdentifier", "CWNPSSurveyNotification"},
    };
    for (const auto& [identifier, name] : rows) {
        EXPECT_EQ(CWUserNotificationsController::notificationNameForNotificationIdentifier(QString::fromLatin1(identifier)),
                  QString::fromLatin1(name));
    }
    // No identifier gives no name. The lookup below differs from the first row only in letter case
    // and must also find nothing, so matching is exact.
    EXPECT_FALSE(CWUserNotificationsController::notificationNameForNotificationIdentifier(std::nullopt).has_value());
    EXPECT_FALSE(CWUserNotificationsController::notificationNameForNotificationIdentifier(
                     QStringLiteral("cwdatabreachnotificationidentifier"))
                     .has_value());
}

}  // namespace
