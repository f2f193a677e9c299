/*
 * Drives a Heartbeat on a clock moved by hand and on timers that fire only when a test says so, so
 * that waits of a day are checked at once. The last heartbeat's date lives in scoped settings, and
 * starting compares it with the clock to send now or arm a timer for the rest of the day. Each
 * send goes through a callback that only counts. Later tests follow the chain from timer to send
 * to the next timer, and run actions whose timer is already replaced, stopped or destroyed.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "app/services/settings.h"
#include "app/services/statistics/heartbeat.h"
#include "tests/app/support/manual_timers.h"
#include "tests/app/support/scoped_settings.h"

using namespace std::chrono_literals;
using app::Heartbeat;
using app_testing::dateOf;
using app_testing::ManualClock;
using app_testing::ManualTimers;

namespace {

// The heartbeat has to stay the last member: it is built from the ones above it, and is destroyed
// before them.
struct HeartbeatFixture {
    app_testing::ScopedSettings scoped;
    ManualClock clock;
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    int sent = 0;
    Heartbeat heartbeat{[this] { ++sent; }, scoped.settings(), clock.clock(), timers};
};

}  // namespace

// One heartbeat per 24 hours of running time, counted from the last one across launches.
TEST(Heartbeat, SendsWhenADayHasPassedElseWaitsForTheRestOfTheDay) {
    struct Case {
        const char* what;
        std::optional<std::chrono::hours> sinceLast;  // nullopt: never sent
        int sentAtStart;
        double timer;  // seconds until the next one
    };
    // After 10 hours the wait is 24 - 10 = 14 hours, or 50400 seconds. After 30 hours the 6 hours
    // of delay are not deducted: the next wait is a full day from the new send.
    const Case cases[] = {
        {"never sent", std::nullopt, 1, 86400},
        {"10 hours ago", 10h, 0, 14 * 3600},
        {"exactly a day ago", 24h, 1, 86400},
        {"30 hours ago", 30h, 1, 86400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HeartbeatFixture f;
        if (c.sinceLast) f.scoped.settings().setLastHartbeatDate(dateOf(f.clock.now() - *c.sinceLast));
        f.heartbeat.startBeating();
        EXPECT_EQ(f.sent, c.sentAtStart);
        // Comparing the whole list checks the delay and also that exactly one timer is armed.
        EXPECT_EQ(f.timers->pending(), std::vector<double>{c.timer});
        if (c.sentAtStart) {
            EXPECT_EQ(f.scoped.settings().lastHartbeatDate(), dateOf(f.clock.now()));
        }
    }
}

TEST(Heartbeat, EachBeatRecordsTheTimeAndArmsTheNextDay) {
    HeartbeatFixture f;
    f.scoped.settings().setLastHartbeatDate(dateOf(f.clock.now() - 10h));
    f.heartbeat.startBeating();
    f.heartbeat.startBeating();
    EXPECT_EQ(f.timers->pending(), std::vector<double>{14 * 3600}) << "the timer is replaced, never doubled";

    // Moving the clock fires nothing by itself, so the timer is fired by hand. 10 + 14 hours make
    // the full day.
    f.clock.advance(14h);
    ASSERT_TRUE(f.timers->fireLatest());
    EXPECT_EQ(f.sent, 1);
    EXPECT_EQ(f.scoped.settings().lastHartbeatDate(), dateOf(f.clock.now()));
    EXPECT_EQ(f.timers->pending(), std::vector<double>{86400});

    f.clock.advance(24h);
    ASSERT_TRUE(f.timers->fireLatest());
    EXPECT_EQ(f.sent, 2);

    f.heartbeat.stopBeating();
    EXPECT_TRUE(f.timers->pending().empty());
    EXPECT_EQ(f.sent, 2);
}

// A timer that fires after it was replaced or stopped sends nothing.
TEST(Heartbeat, AStaleTimerSendsNothing) {
    ManualClock clock;
    auto timers = std::make_shared<ManualTimers>();
    app_testing::ScopedSettings scoped;
    int sent = 0;
    std::function<void()> stale;
    // Keeps a copy of the newest action outside the scheduler, so the test can still run it once
    // its timer is cancelled.
    struct Capturing final : ovrel::OVTimerScheduler {
        std::shared_ptr<ManualTimers> inner;
        std::function<void()>* last;
        std::shared_ptr<ovrel::OVScheduledTimer> schedule(double seconds, std::function<void()> action) override {
            *last = action;
            return inner->schedule(seconds, std::move(action));
        }
    };
    auto capturing = std::make_shared<Capturing>();
    capturing->inner = timers;
    capturing->last = &stale;
    // Only an hour has passed, so starting sends nothing and any count would come from a stale
    // action.
    scoped.settings().setLastHartbeatDate(dateOf(clock.now() - 1h));
    {
        Heartbeat heartbeat([&] { ++sent; }, scoped.settings(), clock.clock(), capturing);
        heartbeat.startBeating();
        // Copied now because the next start overwrites the captured action.
        std::function<void()> first = stale;
        heartbeat.startBeating();
        first();
        EXPECT_EQ(sent, 0) << "replaced";
        heartbeat.stopBeating();
        stale();
        EXPECT_EQ(sent, 0) << "stopped";
        // Armed again so that the end of the scope destroys a heartbeat with a timer still
        // waiting.
        heartbeat.startBeating();
    }
    stale();
    EXPECT_EQ(sent, 0) << "destroyed";
}
