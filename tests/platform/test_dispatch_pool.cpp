// The global queue's pool under blocking work. Must also pass pinned to two cores
// (taskset -c 0,1), where a pool sized by the CPU count alone would starve.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_group.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/operation_queue.h"
#include "tests/support/qt_wait.h"

using namespace std::chrono_literals;
using platform::DispatchQueue;
using testing_support::waitFor;

namespace {

constexpr int kWaiters = 64;
constexpr int kUnrelated = 100;
constexpr std::size_t kPoolCap = 64;

// Live workers of the global queue, found by their thread name.
std::size_t poolThreads() {
    std::size_t count = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "dispatch-global") ++count;
    }
    return count;
}

// Everything a waiter may block in; release() lets every one of them go.
struct Blockers {
    platform::DispatchSemaphore semaphore;
    std::shared_ptr<platform::DispatchGroup> group = platform::DispatchGroup::create();
    platform::DispatchQueuePtr serial = DispatchQueue::serial("test.pool.busy");
    platform::DispatchSemaphore serialGate;
    std::atomic<int> started{0}, finished{0}, timedOut{0}, unrelated{0};

    static std::shared_ptr<Blockers> make() {
        auto b = std::make_shared<Blockers>();
        b->group->enter();
        b->serial->async([b] { b->serialGate.wait(60s); });
        return b;
    }
    void release() {
        for (int i = 0; i < kWaiters; ++i) semaphore.signal();
        group->leave();
        serialGate.signal();
    }
};

struct BlockingCase {
    const char* name;
    // Submits kWaiters pieces of work that each count themselves started, block, and count
    // themselves finished.
    std::function<void(const std::shared_ptr<Blockers>&)> submit;
};

void onGlobal(const std::shared_ptr<Blockers>& b, std::function<bool(Blockers&)> wait) {
    for (int i = 0; i < kWaiters; ++i) {
        DispatchQueue::global()->async([b, wait] {
            ++b->started;
            if (!wait(*b)) ++b->timedOut;
            ++b->finished;
        });
    }
}

const BlockingCase kCases[] = {
    {"semaphore", [](const auto& b) { onGlobal(b, [](Blockers& x) { return x.semaphore.wait(60s); }); }},
    {"group", [](const auto& b) { onGlobal(b, [](Blockers& x) { return x.group->wait(60s); }); }},
    {"serial sync",
     [](const auto& b) {
         onGlobal(b, [](Blockers& x) {
             x.serial->sync([] {});
             return true;
         });
     }},
    {"operation queues of width 4",
     [](const auto& b) {
         // Per-connection command queues whose commands wait for an answer.
         for (int q = 0; q < kWaiters / 4; ++q) {
             auto queue = platform::OperationQueue::create(4);
             for (int i = 0; i < 4; ++i) {
                 queue->addOperation([b] {
                     ++b->started;
                     if (!b->semaphore.wait(60s)) ++b->timedOut;
                     ++b->finished;
                 });
             }
         }
     }},
};

}  // namespace

TEST(GlobalQueuePool, BlockedWorkersDoNotStarveOtherWork) {
    for (const BlockingCase& c : kCases) {
        SCOPED_TRACE(c.name);
        auto b = Blockers::make();
        c.submit(b);
        for (int i = 0; i < kUnrelated; ++i) DispatchQueue::global()->async([b] { ++b->unrelated; });

        // The semaphore is signalled only once every waiter is blocked in it, so they can finish
        // only if the pool gave each one a thread.
        const bool allStarted = waitFor([&] { return b->started == kWaiters; }, 60s);
        const int started = b->started;
        EXPECT_LE(poolThreads(), kPoolCap);
        b->release();  // also on failure, so that nothing is left blocked for the next case
        EXPECT_TRUE(allStarted) << "only " << started << " of " << kWaiters << " waiters started";
        EXPECT_TRUE(waitFor([&] { return b->finished == kWaiters && b->unrelated == kUnrelated; }, 60s));
        EXPECT_EQ(b->timedOut, 0);
    }
}

TEST(GlobalQueuePool, ExtraWorkersLeaveWhenIdle) {
    const std::size_t width = std::max(4u, std::thread::hardware_concurrency());
    auto b = Blockers::make();
    onGlobal(b, [](Blockers& x) { return x.semaphore.wait(60s); });
    const bool allStarted = waitFor([&] { return b->started == kWaiters; }, 60s);
    const std::size_t grown = poolThreads();
    b->release();
    ASSERT_TRUE(allStarted);
    EXPECT_GE(grown, static_cast<std::size_t>(kWaiters));
    ASSERT_TRUE(waitFor([&] { return b->finished == kWaiters; }, 60s));
    EXPECT_TRUE(waitFor([&] { return poolThreads() <= width; }, 60s)) << poolThreads() << " workers stayed";

    // The pool still grows on the next burst.
    auto again = Blockers::make();
    onGlobal(again, [](Blockers& x) { return x.semaphore.wait(60s); });
    const bool startedAgain = waitFor([&] { return again->started == kWaiters; }, 60s);
    again->release();
    EXPECT_TRUE(startedAgain);
    EXPECT_TRUE(waitFor([&] { return again->finished == kWaiters; }, 60s));
}

// A worker stays awake for a moment after its work. Work queued then must still get its own
// worker when it waits for work queued after it, and chains of work that queue their next step
// must keep running.
TEST(GlobalQueuePool, WorkQueuedWhileAWorkerIsAwakeRunsBesideOtherWork) {
    constexpr int kRounds = 200;
    std::atomic<int> pairsDone{0}, timedOut{0};
    for (int round = 0; round < kRounds; ++round) {
        // The last worker to finish is the one that stays awake for the next round.
        auto waitsForNext = std::make_shared<platform::DispatchSemaphore>();
        DispatchQueue::global()->async([waitsForNext, &pairsDone, &timedOut] {
            if (!waitsForNext->wait(60s)) ++timedOut;
            ++pairsDone;
        });
        DispatchQueue::global()->async([waitsForNext] { waitsForNext->signal(); });
        ASSERT_TRUE(waitFor([&] { return pairsDone == round + 1; }, 60s)) << "round " << round;
    }
    EXPECT_EQ(timedOut, 0);

    std::atomic<int> steps{0};
    std::function<void()> step = [&] {
        if (++steps < 1000) DispatchQueue::global()->async(step);
    };
    DispatchQueue::global()->async(step);
    EXPECT_TRUE(waitFor([&] { return steps == 1000; }, 60s));
}
