/*
 * Runs operations on the global queue within a fixed width. An added operation joins waiting_;
 * takeStartable() picks what may start while the queue's lock is held, and dispatch() posts those
 * operations and tells the observers once it is released. finish() and cancel() come back through
 * operationFinished() and operationCancelled(), which run the same two steps and so refill freed
 * places. takeStartable() takes an operation's lock inside the queue's, so Operation's methods let
 * go of their own before they call the queue.
 */
#include "platform/dispatch/operation_queue.h"

#include <algorithm>
#include <utility>

#include "platform/core/fatal.h"
#include "platform/dispatch/scoped_blocking_call.h"

namespace platform {

namespace {

// An operation that is finished when its closure returns.
class ClosureOperation final : public Operation {
public:
    explicit ClosureOperation(std::function<void()> work) : work_(std::move(work)) {}

protected:
    void start() override {
        // Cancelled between leaving the queue and starting: the closure is skipped.
        if (!isCancelled()) work_();
        // Frees the closure's captures before finish(), so they do not live on with an operation
        // the caller keeps, and are gone before a waiter can wake.
        work_ = nullptr;
        finish();
    }

private:
    std::function<void()> work_;  // touched only by start()
};

// Moves the element equal to `item` out of `list`; empty when it is not there.
template <typename List>
std::shared_ptr<Operation> takeOut(List& list, const Operation* item) {
    auto it = std::find_if(list.begin(), list.end(), [&](const auto& op) { return op.get() == item; });
    if (it == list.end()) return nullptr;
    std::shared_ptr<Operation> found = std::move(*it);
    list.erase(it);
    return found;
}

}  // namespace

void Operation::cancel() {
    if (cancelled_.exchange(true)) return;
    std::shared_ptr<OperationQueue> queue;
    {
        std::lock_guard lock(mutex_);
        if (state_ == State::waiting) queue = queue_;
    }
    if (queue) queue->operationCancelled(this);
}

bool Operation::isExecuting() const {
    std::lock_guard lock(mutex_);
    return state_ == State::executing;
}

bool Operation::isFinished() const {
    std::lock_guard lock(mutex_);
    return state_ == State::finished;
}

void Operation::finish() {
    std::shared_ptr<OperationQueue> queue;
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::executing) return;
        state_ = State::finished;
        // Queue and operation own each other while it runs. Moving the pointer out breaks that
        // cycle, and the local copy keeps the queue alive through the call below.
        queue = std::move(queue_);
    }
    if (queue) queue->operationFinished(this);
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> operation) {
    auto op = std::make_shared<ClosureOperation>(std::move(operation));
    addOperation(op);
    return op;
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& operation) {
    {
        std::lock_guard lock(operation->mutex_);
        if (operation->state_ != Operation::State::created) fatalError("an Operation was added to a queue twice");
        // A cancel() between here and the push finds nothing in waiting_ to take out; the
        // isCancelled() check at the end of this method catches it.
        operation->state_ = Operation::State::waiting;
        operation->queue_ = shared_from_this();
    }
    Ops toStart, toDrop;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(operation);
        takeStartable(toStart, toDrop);
    }
    dispatch(toStart, toDrop, true);
    // Cancelled before it was added: it leaves at once, like one cancelled while waiting.
    if (operation->isCancelled()) operationCancelled(operation.get());
}

// Stops at the first live operation that finds no free place, which keeps the starting order. With
// width 2, nothing running and A, B, C waiting, A and B move to executing_ and C stays. A
// cancelled one needs no place, so it leaves even when the width is full.
void OperationQueue::takeStartable(Ops& toStart, Ops& toDrop) {
    while (!waiting_.empty()) {
        std::shared_ptr<Operation>& front = waiting_.front();
        if (front->isCancelled()) {
            toDrop.push_back(std::move(front));
        } else if (executing_.size() < static_cast<std::size_t>(width_)) {
            {
                std::lock_guard lock(front->mutex_);
                front->state_ = Operation::State::executing;
            }
            executing_.push_back(front);
            toStart.push_back(std::move(front));
        } else {
            break;
        }
        waiting_.pop_front();
    }
    for (auto& dropped : toDrop) {
        std::lock_guard lock(dropped->mutex_);
        dropped->state_ = Operation::State::finished;
        // Never the last reference: every caller holds the queue.
        dropped->queue_.reset();
    }
    if (waiting_.empty() && executing_.empty()) idle_.notify_all();
}

void OperationQueue::dispatch(Ops& toStart, Ops& toDrop, bool countDidChange) {
    for (auto& op : toStart) {
        DispatchQueue::global()->async([op = std::move(op)] { op->start(); });
    }
    if (countDidChange || !toDrop.empty()) countChanged();
    toDrop.clear();  // the operations' last references may go here, outside the lock
}

void OperationQueue::operationCancelled(Operation* operation) {
    Ops toStart, toDrop;
    {
        std::lock_guard lock(mutex_);
        std::shared_ptr<Operation> cancelled = takeOut(waiting_, operation);
        if (!cancelled) return;  // started meanwhile, or already dropped
        waiting_.push_front(std::move(cancelled));  // takeStartable drops it from the front
        takeStartable(toStart, toDrop);
    }
    dispatch(toStart, toDrop, true);
}

void OperationQueue::operationFinished(Operation* operation) {
    Ops toStart, toDrop;
    // Holds the reference taken from executing_ until the method returns, so the operation is not
    // destroyed under the lock.
    std::shared_ptr<Operation> finished;
    {
        std::lock_guard lock(mutex_);
        finished = takeOut(executing_, operation);
        takeStartable(toStart, toDrop);
    }
    dispatch(toStart, toDrop, finished != nullptr);
}

void OperationQueue::countChanged() {
    // Capturing self keeps the queue alive until an observer's executor gets round to the call.
    observers_.notify([self = shared_from_this()](OperationQueueObserver& observer) {
        observer.operationCountDidChange(self->operationCount());
    });
}

void OperationQueue::cancelAllOperations() {
    // Works on a copy, since cancel() comes back for mutex_. Waiting operations go first: were a
    // running one cancelled before them, its finish could free a place and start one that is about
    // to be cancelled.
    Ops all;
    {
        std::lock_guard lock(mutex_);
        all.assign(waiting_.begin(), waiting_.end());
        all.insert(all.end(), executing_.begin(), executing_.end());
    }
    for (const auto& op : all) op->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    ScopedBlockingCall blocking;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return waiting_.empty() && executing_.empty(); });
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::milliseconds timeout) {
    ScopedBlockingCall blocking;
    std::unique_lock lock(mutex_);
    // wait_for returns the predicate's last value, so a queue that empties right at the time-out
    // still gives true, and an empty one returns at once.
    return idle_.wait_for(lock, timeout, [&] { return waiting_.empty() && executing_.empty(); });
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return waiting_.size() + executing_.size();
}

void OperationQueue::addObserver(const std::shared_ptr<OperationQueueObserver>& observer,
                                 std::shared_ptr<shared::Executor> executor) {
    observers_.addObserver(observer, std::move(executor));
}

void OperationQueue::removeObserver(const OperationQueueObserver* observer) { observers_.removeObserver(observer); }

}  // namespace platform
