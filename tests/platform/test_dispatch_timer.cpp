#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/dispatch_timer.h"
#include "tests/support/qt_wait.h"

using namespace std::chrono_literals;
using platform::DispatchQueue;
using platform::DispatchTimer;
using testing_support::spinFor;
using testing_support::waitFor;

namespace {

struct QueueCase {
    const char* name;
    std::function<platform::DispatchQueuePtr()> make;
};

const QueueCase kQueues[] = {
    {"serial", [] { return DispatchQueue::serial("test.timer"); }},
    {"global", [] { return DispatchQueue::global(); }},
    {"main", [] { return DispatchQueue::main(); }},
};

}  // namespace

TEST(DispatchTimer, OneShotRunsOnceOnItsQueueNotBeforeItsDelay) {
    for (const QueueCase& c : kQueues) {
        SCOPED_TRACE(c.name);
        auto queue = c.make();
        std::atomic<int> fired{0};
        std::atomic<bool> onQueue{false};
        std::atomic<bool> onMainThread{false};
        const auto start = std::chrono::steady_clock::now();
        std::atomic<std::chrono::steady_clock::duration> elapsed{};
        DispatchTimer timer(queue, [&] {
            elapsed = std::chrono::steady_clock::now() - start;
            onQueue = queue->isCurrent();
            onMainThread = platform::isMainThread();
            ++fired;
        });
        // Armed from another thread.
        std::thread([&] { timer.schedule(30ms); }).join();
        ASSERT_TRUE(waitFor([&] { return fired == 1; }));
        spinFor(100ms);
        EXPECT_EQ(fired, 1);
        EXPECT_TRUE(onQueue);
        EXPECT_EQ(onMainThread, queue == DispatchQueue::main());
        EXPECT_GE(elapsed.load(), 30ms);

        // Armed again after it fired, it fires again.
        timer.schedule(1ms);
        EXPECT_TRUE(waitFor([&] { return fired == 2; }));
    }
}

TEST(DispatchTimer, RepeatsUntilCancelledAndNeverStartsAfterCancelReturns) {
    auto queue = DispatchQueue::serial("test.timer.repeat");
    std::atomic<int> fired{0};
    DispatchTimer timer(queue, [&] { ++fired; });
    timer.schedule(0ms, 2ms);
    ASSERT_TRUE(waitFor([&] { return fired >= 5; }));

    timer.cancel();  // from the main thread while it fires on the queue
    EXPECT_TRUE(timer.isCancelled());
    queue->sync([] {});  // a firing that began before cancel() has finished now
    const int afterCancel = fired;
    spinFor(100ms);
    EXPECT_EQ(fired, afterCancel);

    timer.schedule(0ms, 2ms);  // cancelled for good
    timer.fire();
    spinFor(50ms);
    queue->sync([] {});
    EXPECT_EQ(fired, afterCancel);
}

TEST(DispatchTimer, HandlerMayCancelOrDestroyItsOwnTimer) {
    auto queue = DispatchQueue::serial("test.timer.self");
    std::atomic<int> fired{0};
    std::unique_ptr<DispatchTimer> timer;
    timer = std::make_unique<DispatchTimer>(queue, [&] {
        if (++fired == 3) timer.reset();  // destroying the timer cancels it
    });
    queue->sync([&] { timer->schedule(0ms, 1ms); });
    ASSERT_TRUE(waitFor([&] { return fired == 3; }));
    spinFor(50ms);
    queue->sync([] {});
    EXPECT_EQ(fired, 3);
}

TEST(DispatchTimer, CancelOrReleaseDropsTheHandlerAtOnce) {
    auto queue = DispatchQueue::serial("test.timer.cancel");
    std::atomic<int> fired{0};
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;

    DispatchTimer cancelled(queue, [&, token] { ++fired; });
    cancelled.schedule(1h);
    auto released = std::make_unique<DispatchTimer>(queue, [&, token] { ++fired; });
    released->schedule(1h, 1h);
    token.reset();

    std::thread([&] { cancelled.cancel(); }).join();
    released.reset();
    // Both handlers, and what they hold, are gone once cancel returns.
    EXPECT_TRUE(watch.expired());
    queue->sync([] {});
    EXPECT_EQ(fired, 0);
}

TEST(DispatchTimer, FireRunsTheHandlerNowAndUsesUpAOneShotSchedule) {
    auto queue = DispatchQueue::serial("test.timer.fire");
    std::atomic<int> oneShot{0}, repeating{0}, idle{0};

    DispatchTimer once(queue, [&] { ++oneShot; });
    once.schedule(30ms);
    once.fire();
    DispatchTimer periodic(queue, [&] { ++repeating; });
    periodic.schedule(1h, 1h);
    periodic.fire();
    periodic.fire();
    DispatchTimer unscheduled(queue, [&] { ++idle; });
    unscheduled.fire();

    ASSERT_TRUE(waitFor([&] { return oneShot == 1 && repeating == 2 && idle == 1; }));
    spinFor(100ms);  // well past the one-shot's 30 ms
    queue->sync([] {});
    EXPECT_EQ(oneShot, 1) << "a one-shot timer runs once";
    EXPECT_EQ(repeating, 2);
}

TEST(DispatchTimer, ScheduleReplacesThePreviousSchedule) {
    auto queue = DispatchQueue::serial("test.timer.replace");
    std::atomic<int> fired{0};
    DispatchTimer timer(queue, [&] { ++fired; });
    timer.schedule(1h);
    timer.schedule(10ms);
    ASSERT_TRUE(waitFor([&] { return fired == 1; }));
    timer.schedule(0ms, 1ms);
    ASSERT_TRUE(waitFor([&] { return fired >= 4; }));
    timer.schedule(1h);  // the repetition stops
    queue->sync([] {});
    const int now = fired;
    spinFor(50ms);
    queue->sync([] {});
    EXPECT_EQ(fired, now);
}

TEST(DispatchTimer, ConcurrentUseFromManyThreadsKeepsASerialHandlerSerial) {
    auto queue = DispatchQueue::serial("test.timer.race");
    std::atomic<int> inside{0}, overlapped{0}, fired{0};
    auto timer = std::make_unique<DispatchTimer>(queue, [&] {
        if (++inside > 1) ++overlapped;
        ++fired;
        --inside;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                switch ((i + t) % 3) {
                    case 0: timer->schedule(std::chrono::milliseconds(i % 3), 1ms); break;
                    case 1: timer->fire(); break;
                    default: timer->schedule(0ms); break;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(waitFor([&] { return fired > 0; }));
    timer->cancel();
    queue->sync([] {});
    const int afterCancel = fired;
    spinFor(50ms);
    queue->sync([] {});
    EXPECT_EQ(fired, afterCancel);
    EXPECT_EQ(overlapped, 0);
}

TEST(DispatchQueue, AsyncAfterRunsOnceWithoutAHandle) {
    std::atomic<int> fired{0};
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    DispatchQueue::serial("test.after.released")->asyncAfter(10ms, [&, token] { ++fired; });
    token.reset();
    ASSERT_TRUE(waitFor([&] { return fired == 1 && watch.expired(); }));
    spinFor(50ms);
    EXPECT_EQ(fired, 1);
}
