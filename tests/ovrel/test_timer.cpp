#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ovrel/timer.h"
#include "platform/dispatch/dispatch_queue.h"
#include "tests/support/qt_wait.h"

using namespace ovrel;
using testing_support::spinFor;
using testing_support::waitFor;

TEST(MainRunLoopTimers, FireOnceOnTheMainThreadUnlessInvalidated) {
    auto scheduler = OVTimerScheduler::mainRunLoop();
    std::atomic<int> fired{0};
    std::atomic<bool> onMainThread{false};
    std::atomic<int> cancelled{0};

    // Armed from a worker thread, as the events queue does.
    std::shared_ptr<OVScheduledTimer> timer, invalidated, released;
    std::thread worker([&] {
        timer = scheduler->schedule(0.01, [&] {
            onMainThread = platform::isMainThread();
            ++fired;
        });
        invalidated = scheduler->schedule(0.01, [&] { ++cancelled; });
        released = scheduler->schedule(0.01, [&] { ++cancelled; });
    });
    worker.join();
    invalidated->invalidate();
    released.reset();
    auto soon = scheduler->schedule(-5.0, [&] { ++fired; });  // a past interval fires at once

    ASSERT_TRUE(waitFor([&] { return fired.load() == 2; }));
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(fired.load(), 2) << "each timer fires once";
    EXPECT_TRUE(onMainThread.load());
    EXPECT_EQ(cancelled.load(), 0);
    timer->invalidate();  // after firing: harmless
}
