#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/observer.h"
#include "platform/dispatch/dispatch_queue.h"

namespace platform {

class OperationQueue;

// A unit of work for an OperationQueue that is finished when it says so: the queue calls
// start() on a global-queue worker and counts the operation as running, against the queue's
// width, until finish() is called, from any thread, possibly long after start() returned.
// An operation can be added to one queue, once. Thread-safe.
class Operation : public std::enable_shared_from_this<Operation> {
public:
    virtual ~Operation() = default;

    // Marks the operation cancelled. One still waiting in its queue leaves it at once, finished
    // without being started; a running one keeps running until it calls finish() (start() should
    // check isCancelled() and finish early). Safe any number of times.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    // Started and not yet finished.
    bool isExecuting() const;
    bool isFinished() const;

protected:
    Operation() = default;

    // Called once, on a global-queue worker, when the queue starts the operation; never for an
    // operation cancelled while waiting. It may return before the work is done.
    virtual void start() = 0;
    // Ends the operation and frees its place in the queue. Only the first call of a started
    // operation counts; calls before start() or after the first do nothing.
    void finish();

private:
    friend class OperationQueue;
    enum class State { created, waiting, executing, finished };

    mutable std::mutex mutex_;
    State state_ = State::created;
    // The queue holding this operation, until it finishes: pending operations keep their queue
    // alive, as queued work keeps a serial queue alive.
    std::shared_ptr<OperationQueue> queue_;
    std::atomic<bool> cancelled_{false};
};

class OperationQueueObserver : public shared::Observer {
public:
    // The number of operations in the queue (waiting or running) changed. count is read when the
    // call is delivered, so the last call always carries the current number even when changes on
    // several threads are delivered out of order.
    virtual void operationCountDidChange(std::size_t count) = 0;
};

// Runs operations on the global queue, at most maxConcurrentOperationCount at a time,
// starting them in the order they were added. Thread-safe.
class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    static std::shared_ptr<OperationQueue> create(int maxConcurrentOperationCount = 1) {
        return std::shared_ptr<OperationQueue>(new OperationQueue(maxConcurrentOperationCount));
    }

    // Adds an operation that is finished when the closure returns; the returned operation can be
    // cancelled while it waits.
    std::shared_ptr<Operation> addOperation(std::function<void()> operation);
    // Adds an operation object. Adding one that was already added somewhere stops the process.
    void addOperation(const std::shared_ptr<Operation>& operation);
    // Cancels every operation in the queue: waiting ones leave it without starting, running ones
    // see isCancelled(). Operations added afterwards run as usual.
    void cancelAllOperations();
    // Waits until the queue holds no operation. Never call it from an operation of this queue.
    void waitUntilAllOperationsAreFinished();
    // The same with a bound; false when the time-out passed first.
    bool waitUntilAllOperationsAreFinished(std::chrono::milliseconds timeout);
    int maxConcurrentOperationCount() const { return width_; }
    // Operations added and not yet finished, waiting or running.
    std::size_t operationCount() const;

    // Observers of operationCount(), held weakly; each is called on its executor, or on the
    // thread that changed the count when it has none.
    void addObserver(const std::shared_ptr<OperationQueueObserver>& observer,
                     std::shared_ptr<shared::Executor> executor = nullptr);
    void removeObserver(const OperationQueueObserver* observer);

private:
    friend class Operation;
    using Ops = std::vector<std::shared_ptr<Operation>>;

    explicit OperationQueue(int width) : width_(width < 1 ? 1 : width) {}
    // Takes operations to start, within the width, and the cancelled ones at the front. Lock held.
    void takeStartable(Ops& toStart, Ops& toDrop);
    // Starts and drops what takeStartable took, then tells the observers. No lock held.
    void dispatch(Ops& toStart, Ops& toDrop, bool countChanged);
    void operationCancelled(Operation* operation);
    void operationFinished(Operation* operation);
    void countChanged();

    const int width_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::shared_ptr<Operation>> waiting_;
    Ops executing_;
    shared::ObservationHandler<OperationQueueObserver> observers_;
};

}  // namespace platform
