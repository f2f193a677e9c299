/*
 * Tests how a queue of limited width admits, finishes and cancels operations, and how it reports
 * its operation count. A closure is done when it returns, while a ManualOperation keeps its place
 * until the test calls complete(), so the test decides when a place becomes free. An operation can
 * count as executing before its start() has run, which is why the start counters are polled with
 * waitFor() while state and count are checked directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch_group.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/operation_queue.h"
#include "tests/support/qt_wait.h"

using namespace std::chrono_literals;
using platform::OperationQueue;
using testing_support::waitFor;

namespace {

// An asynchronous operation that finishes only when the test says so.
class ManualOperation final : public platform::Operation {
public:
    std::atomic<int> starts{0};
    std::atomic<bool> cancelledAtStart{false};
    // May be called from whichever thread the test likes; until then the operation stays
    // executing, even though start() has returned.
    void complete() { finish(); }

protected:
    void start() override {
        cancelledAtStart = isCancelled();
        ++starts;
    }
};

std::vector<std::shared_ptr<ManualOperation>> makeOperations(int n) {
    std::vector<std::shared_ptr<ManualOperation>> ops;
    for (int i = 0; i < n; ++i) ops.push_back(std::make_shared<ManualOperation>());
    return ops;
}

class CountRecorder final : public platform::OperationQueueObserver {
public:
    // Starts at a count that the observer test never reaches, so a wait for 5 or 0 cannot succeed
    // before a report has arrived.
    std::atomic<std::size_t> last{999};
    void operationCountDidChange(std::size_t count) override { last = count; }
};

}  // namespace

TEST(OperationQueue, NeverRunsMoreThanItsWidth) {
    auto queue = OperationQueue::create(2);
    std::atomic<int> running{0}, peak{0}, finished{0};
    for (int i = 0; i < 12; ++i) {
        queue->addOperation([&] {
            int now = ++running;
            int p = peak;
            // Raises peak to now without a lock. A failed exchange reloads p with what another
            // thread stored, and the loop ends once that is at least now.
            while (now > p && !peak.compare_exchange_weak(p, now)) {}
            // Keeps the closures overlapping, so that a queue running more than two would show it
            // in peak.
            std::this_thread::sleep_for(5ms);
            --running;
            ++finished;
        });
    }
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(60s));
    EXPECT_EQ(finished, 12);
    EXPECT_LE(peak, 2);
    EXPECT_EQ(queue->operationCount(), 0u);
}

TEST(OperationQueue, AsynchronousOperationsHoldTheirPlaceUntilTheyFinish) {
    auto queue = OperationQueue::create(2);
    auto ops = makeOperations(3);
    for (const auto& op : ops) queue->addOperation(op);

    // start() returned long ago, yet the first two still fill the width.
    ASSERT_TRUE(waitFor([&] { return ops[0]->starts == 1 && ops[1]->starts == 1; }));
    EXPECT_TRUE(ops[0]->isExecuting());
    EXPECT_FALSE(ops[2]->isExecuting());
    EXPECT_EQ(ops[2]->starts, 0);
    EXPECT_EQ(queue->operationCount(), 3u);
    // A timed wait that runs out answers false, here because all three operations are still
    // unfinished.
    EXPECT_FALSE(queue->waitUntilAllOperationsAreFinished(20ms));

    // After the join finish() has returned, so the next two checks need no waiting: the freed
    // place has already gone to ops[2].
    std::thread([&] { ops[0]->complete(); }).join();  // finished from another thread
    EXPECT_TRUE(ops[0]->isFinished());
    EXPECT_TRUE(ops[2]->isExecuting());
    ASSERT_TRUE(waitFor([&] { return ops[2]->starts == 1; }));
    // The count of 2 is ops[1] and ops[2]; taking ops[0] off twice would give 1.
    ops[0]->complete();  // a second finish() changes nothing
    EXPECT_EQ(queue->operationCount(), 2u);

    // Waits without a limit. It may begin before, between or after the two completions and has to
    // return in each case.
    std::thread waiter([&] { queue->waitUntilAllOperationsAreFinished(); });
    ops[1]->complete();
    ops[2]->complete();
    waiter.join();
    EXPECT_EQ(queue->operationCount(), 0u);
    for (const auto& op : ops) EXPECT_EQ(op->starts, 1);
}

TEST(OperationQueue, CancelledWhileWaitingLeavesAtOnceWithoutStarting) {
    auto queue = OperationQueue::create(1);
    auto ops = makeOperations(4);
    queue->addOperation(ops[0]);  // fills the width
    queue->addOperation(ops[1]);
    queue->addOperation(ops[2]);
    ops[3]->cancel();  // cancelled before it was added
    queue->addOperation(ops[3]);
    EXPECT_TRUE(ops[3]->isFinished());
    // Counts ops[0] to ops[2]; the operation cancelled beforehand finished on being added and
    // takes no place.
    EXPECT_EQ(queue->operationCount(), 3u);

    ops[1]->cancel();  // waiting behind ops[0]
    EXPECT_TRUE(ops[1]->isCancelled());
    EXPECT_TRUE(ops[1]->isFinished());
    EXPECT_EQ(queue->operationCount(), 2u);

    ops[0]->cancel();  // running: it sees the flag and decides when to finish
    EXPECT_TRUE(ops[0]->isExecuting());
    // The cancel may come before start() has run, but the operation already holds its place and is
    // started all the same.
    ASSERT_TRUE(waitFor([&] { return ops[0]->starts == 1; }));
    EXPECT_TRUE(ops[0]->isCancelled());
    ops[0]->complete();

    ASSERT_TRUE(waitFor([&] { return ops[2]->starts == 1; }));
    ops[2]->complete();
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(60s));
    EXPECT_EQ(ops[1]->starts, 0);
    EXPECT_EQ(ops[3]->starts, 0);
}

TEST(OperationQueue, CancelAllCancelsWhatIsInTheQueueOnly) {
    auto queue = OperationQueue::create(2);
    auto running = makeOperations(2);
    for (const auto& op : running) queue->addOperation(op);
    std::atomic<int> closuresRan{0};
    std::vector<std::shared_ptr<platform::Operation>> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(queue->addOperation([&] { ++closuresRan; }));
    ASSERT_TRUE(waitFor([&] { return running[0]->starts == 1 && running[1]->starts == 1; }));

    queue->cancelAllOperations();
    for (const auto& op : waiting) EXPECT_TRUE(op->isCancelled() && op->isFinished());
    for (const auto& op : running) EXPECT_TRUE(op->isCancelled() && op->isExecuting());
    // The three waiting closures left at once, while the two running operations keep their places
    // until complete().
    EXPECT_EQ(queue->operationCount(), 2u);

    // Added after the cancel, so it shows that cancelling leaves no lasting mark on the queue: of
    // the four closures only this one runs.
    auto later = queue->addOperation([&] { ++closuresRan; });  // waits for a free place
    for (const auto& op : running) op->complete();
    ASSERT_TRUE(queue->waitUntilAllOperationsAreFinished(60s));
    EXPECT_FALSE(later->isCancelled());
    EXPECT_EQ(closuresRan, 1);
}

TEST(OperationQueue, ObserversFollowTheOperationCount) {
    struct ExecutorCase {
        const char* name;
        std::shared_ptr<shared::Executor> executor;
    };
    const ExecutorCase cases[] = {
        {"on a serial queue", platform::DispatchQueue::serial("test.opqueue.observer")},
        {"on the main queue", platform::DispatchQueue::main()},
        {"on the changing thread", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto queue = OperationQueue::create(1);
        auto recorder = std::make_shared<CountRecorder>();
        queue->addObserver(recorder, c.executor);
        // Shared with the closures by value, so the semaphore lives as long as one of them may
        // still wait on it.
        auto gate = std::make_shared<platform::DispatchSemaphore>();
        // With a width of 1 the first closure blocks at the gate and four wait behind it, which
        // holds the count at 5.
        for (int i = 0; i < 5; ++i) queue->addOperation([gate] { gate->wait(60s); });
        EXPECT_TRUE(waitFor([&] { return recorder->last == 5; }));
        // One signal for each closure; the semaphore keeps those that come before their wait.
        for (int i = 0; i < 5; ++i) gate->signal();
        EXPECT_TRUE(waitFor([&] { return recorder->last == 0; }));
    }
}
