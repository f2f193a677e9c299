#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "ovrel/timer.h"
#include "platform/dispatch/dispatch_queue.h"
#include "tests/support/qt_wait.h"

using namespace ovrel;
using testing_support::spinFor;
using testing_support::waitFor;

TEST(MainRunLoopTimers, FireOnceOnTheMainThreadUnlessInvalidated) {
    auto scheduler = OVTimerScheduler::mainQueue();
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

// The events queue arms and invalidates its timer under a lock that the timer's action also
// takes: invalidate() must return at once even while the action runs (blocked on that lock).
TEST(MainRunLoopTimers, InvalidateNeverWaitsForARunningAction) {
    auto scheduler = OVTimerScheduler::mainQueue();
    std::mutex mutex;
    std::atomic<bool> inAction{false};
    std::atomic<int> fired{0}, replacementFired{0};
    auto timer = scheduler->schedule(0.001, [&] {
        inAction = true;
        std::lock_guard lock(mutex);
        ++fired;
    });
    std::thread worker([&] {
        std::lock_guard lock(mutex);
        while (!inAction) std::this_thread::yield();
        timer->invalidate();  // the action is running on the main thread, waiting for this lock
        auto replacement = scheduler->schedule(0.001, [&] { ++replacementFired; });
        replacement->invalidate();
    });
    ASSERT_TRUE(waitFor([&] { return fired.load() == 1; }));
    worker.join();
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(fired.load(), 1);
    EXPECT_EQ(replacementFired.load(), 0);
}
