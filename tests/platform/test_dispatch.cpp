/*
 * Tests the dispatch layer (main and serial queues, delays, draining, groups, parallel loops,
 * semaphores, thread checks) and the notification center. Work for the main queue runs when the
 * main thread turns its event loop, so tests expecting it wait with waitFor, which keeps the loop
 * going, instead of blocking. Many lambdas capture test locals by reference, so a test has to see
 * its work finished before it returns. Checks that destroy the application object or trip an
 * assertion run in child processes.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_group.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/thread_check.h"
#include "platform/notifications/notification_center.h"
#include "tests/support/qt_wait.h"

using namespace std::chrono_literals;
using platform::DispatchQueue;
using testing_support::waitFor;

namespace {

// Ends the QCoreApplication that the test program's main() made, as a host's main() does on its
// way out. Only for death-test children: they end with _Exit and never return to main().
void destroyApplication() { QCoreApplication::instance()->~QCoreApplication(); }

}  // namespace

// Each child is a fresh run of this program, so destroying its application object is safe.
TEST(DispatchQueueDeathTest, MainQueueWorkAfterTheApplicationIsGoneIsDroppedNotFatal) {
    // The threadsafe style runs the program anew for the child. A plain fork would copy only the
    // calling thread, with locks possibly held by others.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            destroyApplication();
            std::atomic<int> ran{0};
            std::thread worker([&] {
                DispatchQueue::main()->async([&] { ++ran; });
                // sync() must return although its block can no longer run; if it waited, the join
                // below would hang.
                DispatchQueue::main()->sync([&] { ++ran; });
            });
            worker.join();
            const bool drained = DispatchQueue::main()->drain(60s);  // nothing is left to run
            std::_Exit(ran == 0 && drained ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(DispatchQueueDeathTest, WithoutAnApplicationOnlyTheInitialThreadIsMain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            destroyApplication();
            // A worker asking first must not be taken for the main thread.
            std::thread worker([] {
                // Exit codes tell the failures apart: 2 means the worker was taken for the main
                // thread, 3 that the initial thread was not recognised.
                if (platform::isMainThread()) std::_Exit(2);
            });
            worker.join();
            std::_Exit(platform::isMainThread() ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

#ifndef NDEBUG
TEST(ThreadCheckDeathTest, AssertionsFireOffTheirThreadOrQueueInDebugBuilds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto queue = DispatchQueue::serial("test.confined");
    // Where they hold, they pass.
    QUILLON_ASSERT_MAIN_THREAD();
    // Plain code on the main thread counts as being on the main queue, even outside a queued
    // block.
    QUILLON_ASSERT_ON_QUEUE(DispatchQueue::main());
    queue->sync([&] { QUILLON_ASSERT_ON_QUEUE(queue); });
    DispatchQueue::main()->sync([] { QUILLON_ASSERT_ON_QUEUE(DispatchQueue::main()); });

    EXPECT_DEATH(std::thread([] { QUILLON_ASSERT_MAIN_THREAD(); }).join(), "must run on the main thread");
    EXPECT_DEATH(QUILLON_ASSERT_ON_QUEUE(queue), "must run on the object's own queue");
    // A block on the serial queue is not on the main queue, even while the main thread waits for
    // it in sync().
    EXPECT_DEATH(queue->sync([] { QUILLON_ASSERT_ON_QUEUE(DispatchQueue::main()); }), "own queue");
    // The check must still work with no application object to ask.
    EXPECT_DEATH(
        {
            destroyApplication();
            std::thread([] { QUILLON_ASSERT_MAIN_THREAD(); }).join();
        },
        "must run on the main thread");
}
#endif

TEST(DispatchQueue, SerialQueueRunsInOrderAndSyncWaitsForEarlierWork) {
    auto queue = DispatchQueue::serial("test.serial");
    std::vector<int> order;  // touched only on the queue
    for (int i = 0; i < 200; ++i) {
        queue->async([&, i] {
            // Items 0, 50, 100 and 150 are slow, so later ones would overtake them if the queue
            // ran more than one at a time.
            if (i % 50 == 0) std::this_thread::sleep_for(1ms);
            order.push_back(i);
        });
    }
    std::size_t seen = 0;
    // Queued behind all 200 items, so it sees the full count. After it returns, the main thread
    // can read order without a lock.
    queue->sync([&] { seen = order.size(); });
    EXPECT_EQ(seen, 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(DispatchQueue, SyncFromItsOwnThreadRunsInlineAndCurrentNamesTheQueue) {
    auto queue = DispatchQueue::serial("test.reentrant");
    bool inner = false;
    bool current = false;
    queue->sync([&] {
        current = queue->isCurrent();
        // If the inner call were queued, it would wait for the block it is inside and deadlock.
        queue->sync([&] { inner = true; });
    });
    EXPECT_TRUE(inner);
    EXPECT_TRUE(current);
    EXPECT_FALSE(queue->isCurrent());
}

TEST(DispatchQueue, ReleasedSerialQueueStillRunsPendingWork) {
    std::atomic<int> ran{0};
    {
        auto queue = DispatchQueue::serial("test.released");
        // The only handle goes at the end of this scope, probably with work still pending. The
        // counter is declared outside because that work still writes to it.
        for (int i = 0; i < 10; ++i) queue->async([&] { ++ran; });
    }
    EXPECT_TRUE(waitFor([&] { return ran == 10; }));
}

TEST(DispatchQueue, AsyncAfterFiresOnceAfterItsDelay) {
    auto queue = DispatchQueue::serial("test.after");
    std::atomic<int> fired{0};
    // Taken before scheduling, so the measured gap includes the whole delay and 80 ms is a firm
    // lower bound.
    auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point firedAt;
    queue->asyncAfter(80ms, [&] {
        // Written before the atomic counter goes up, so the main thread may read it once it has
        // seen fired reach 1.
        firedAt = std::chrono::steady_clock::now();
        ++fired;
    });
    std::this_thread::sleep_for(20ms);
    // Only meaningful while the delay has not passed yet (the sleep may oversleep on a busy machine).
    const int firedEarly = fired.load();
    // The counter was read before the clock: a time under 80 ms here proves that the read was
    // early too.
    if (std::chrono::steady_clock::now() - start < 80ms) {
        EXPECT_EQ(firedEarly, 0);
    }
    ASSERT_TRUE(waitFor([&] { return fired == 1; }));
    // Longer than the delay, so a timer that repeated every 80 ms would show a second firing.
    testing_support::spinFor(100ms);
    EXPECT_EQ(fired, 1);
    EXPECT_GE(firedAt - start, 80ms);
}

TEST(DispatchQueue, MainQueueRunsOnTheMainThreadAfterTheCallReturns) {
    std::atomic<bool> ran{false};
    bool onMain = false;
    std::thread other([&] {
        DispatchQueue::main()->async([&] {
            onMain = platform::isMainThread() && DispatchQueue::main()->isCurrent();
            ran = true;
        });
    });
    // After the join the block has certainly been queued, so the next check shows that queueing
    // alone does not run it.
    other.join();
    EXPECT_FALSE(ran);  // nothing runs until the main loop turns
    ASSERT_TRUE(waitFor([&] { return ran.load(); }));
    EXPECT_TRUE(onMain);

    std::atomic<bool> afterOnMain{false};
    DispatchQueue::main()->asyncAfter(10ms, [&] { afterOnMain = platform::isMainThread(); });
    EXPECT_TRUE(waitFor([&] { return afterOnMain.load(); }));
}

TEST(DispatchQueue, DrainReturnsOnceEarlierWorkHasRun) {
    const struct {
        const char* name;
        platform::DispatchQueuePtr queue;
    } cases[] = {{"serial", DispatchQueue::serial("test.drain")}, {"main", DispatchQueue::main()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> ran{0};
        for (int i = 0; i < 20; ++i) {
            c.queue->async([&] {
                std::this_thread::sleep_for(1ms);
                ++ran;
            });
        }
        std::atomic<bool> done{false}, drained{false};
        std::atomic<int> ranWhenDrained{-1};
        std::thread host([&] {  // the main queue can only be drained from another thread
            drained = c.queue->drain(60s);
            // Read right after drain() returns; reading it later could hide a return that came too
            // early.
            ranWhenDrained = ran.load();
            done = true;
        });
        // Must come before the join: it turns the main loop, without which the main queue's 20
        // items could not run and drain() would time out.
        EXPECT_TRUE(waitFor([&] { return done.load(); }, 60s));
        host.join();
        EXPECT_TRUE(drained);
        EXPECT_EQ(ranWhenDrained, 20);
    }
}

TEST(DispatchQueue, DrainIsBoundedAndNeverWaitsForItself) {
    auto queue = DispatchQueue::serial("test.drain.blocked");
    auto gate = std::make_shared<platform::DispatchSemaphore>();
    // Holds the queue's one running slot until the gate is signalled, so the 50 ms drain has to
    // give up.
    queue->async([gate] { gate->wait(60s); });
    EXPECT_FALSE(queue->drain(50ms));
    gate->signal();
    EXPECT_TRUE(queue->drain(60s));

    // A wait that could never end returns false at once.
    bool fromItself = true;
    // The flag starts true, so a block that did not run would fail the check as well.
    queue->sync([&] { fromItself = queue->drain(1h); });
    EXPECT_FALSE(fromItself);
    EXPECT_FALSE(DispatchQueue::main()->drain(1h));  // the test runs on the main thread
}

TEST(DispatchGroup, NotifiesOnMainAfterLastLeaveAndAtOnceWhenEmpty) {
    auto group = platform::DispatchGroup::create();
    std::atomic<int> done{0};
    std::atomic<bool> notified{false};
    bool notifiedOnMain = false;
    int doneWhenNotified = -1;
    for (int i = 0; i < 3; ++i) {
        group->async(DispatchQueue::global(), [&] {
            std::this_thread::sleep_for(10ms);
            ++done;
        });
    }
    group->notify(DispatchQueue::main(), [&] {
        notifiedOnMain = platform::isMainThread();
        // Read inside the callback: 3 shows that it ran after the last piece of work, not merely
        // that all of them finished eventually.
        doneWhenNotified = done;
        notified = true;
    });
    ASSERT_TRUE(waitFor([&] { return notified.load(); }));
    EXPECT_TRUE(notifiedOnMain);
    EXPECT_EQ(doneWhenNotified, 3);

    auto empty = platform::DispatchGroup::create();
    std::atomic<bool> emptyNotified{false};
    empty->notify(DispatchQueue::main(), [&] { emptyNotified = true; });
    EXPECT_FALSE(emptyNotified);  // still through the queue
    EXPECT_TRUE(waitFor([&] { return emptyNotified.load(); }));
    // Nothing ever entered this group, so even a zero timeout succeeds.
    EXPECT_TRUE(empty->wait(0ms));
}

TEST(ConcurrentPerform, RunsEveryIndexOnceAndReturnsAfterTheLastCallEnded) {
    // Zero must return without a call; 3000 gives six slow calls, at indices 499, 999 and so on up
    // to 2999.
    for (std::size_t iterations : {0u, 1u, 7u, 3000u}) {
        std::vector<std::atomic<int>> calls(iterations);
        std::atomic<int> running{0};
        platform::concurrentPerform(iterations, [&](std::size_t i) {
            ++running;
            // Some calls outlast the caller's own share of the work.
            if (i % 500 == 499) std::this_thread::sleep_for(20ms);
            ++calls[i];
            --running;
        });
        // A call still in progress would leave this above zero, so it shows that the function
        // waited for calls on other threads too.
        EXPECT_EQ(running.load(), 0) << iterations;
        for (std::size_t i = 0; i < iterations; ++i) EXPECT_EQ(calls[i], 1) << "index " << i << " of " << iterations;
    }
}

TEST(DispatchSemaphore, WaitTimesOutWithoutSignalAndPassesAfterOne) {
    platform::DispatchSemaphore sem;
    EXPECT_FALSE(sem.wait(20ms));
    // The signal may come before or after the wait starts; it has to be remembered in either case.
    std::thread t([&] { sem.signal(); });
    EXPECT_TRUE(sem.wait(60s));
    t.join();
}

TEST(NotificationCenter, DeliversByNameAndSenderAndStopsAfterRemoval) {
    // Shared by the whole process, so both observers must be removed before the locals they
    // capture go away.
    auto& center = platform::NotificationCenter::defaultCenter();
    int any = 0, fromA = 0;
    QString info;
    // Only the addresses matter; they serve as sender identities.
    int senderA = 0, senderB = 0;
    auto t1 = center.addObserver("Test.Changed", [&](const platform::Notification& n) {
        ++any;
        info = n.userInfo.value("key").toString();
    });
    auto t2 = center.addObserver("Test.Changed", [&](const platform::Notification&) { ++fromA; }, nullptr, &senderA);
    // Right name, other sender: the unfiltered observer counts it, the one bound to senderA does
    // not. The counters are checked without waiting, so delivery has to happen inside post().
    center.post("Test.Changed", &senderB, {{"key", "value"}});
    center.post("Test.Other", &senderA);
    EXPECT_EQ(any, 1);
    EXPECT_EQ(fromA, 0);
    EXPECT_EQ(info, "value");
    center.post("Test.Changed", &senderA);
    EXPECT_EQ(fromA, 1);
    center.removeObserver(t1);
    center.removeObserver(t2);
    // The counts stay at 2 and 1, the values from before the removal.
    center.post("Test.Changed", &senderA);
    EXPECT_EQ(any, 2);
    EXPECT_EQ(fromA, 1);
}
