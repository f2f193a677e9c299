#pragma once

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/dispatch_queue.h"

namespace platform {

// Counts outstanding work; notify() runs its closure on the given queue once the count
// falls to zero (at once, through the queue, when nothing is outstanding).
class DispatchGroup : public std::enable_shared_from_this<DispatchGroup> {
public:
    static std::shared_ptr<DispatchGroup> create() { return std::shared_ptr<DispatchGroup>(new DispatchGroup()); }

    void enter();
    // Leaving more often than entering is a programming error and stops the process.
    void leave();
    // Runs work on the queue and counts it as part of the group until it returns.
    void async(const DispatchQueuePtr& queue, std::function<void()> work);
    void notify(const DispatchQueuePtr& queue, std::function<void()> work);
    // Waits until nothing is outstanding; false when the time-out passed first.
    bool wait(std::chrono::milliseconds timeout);

private:
    DispatchGroup() = default;

    std::mutex mutex_;
    std::condition_variable cv_;
    long count_ = 0;
    std::vector<std::pair<DispatchQueuePtr, std::function<void()>>> waiting_;
};

// Counting semaphore with a bounded wait.
class DispatchSemaphore {
public:
    explicit DispatchSemaphore(long value = 0) : value_(value) {}
    void signal();
    // Takes one unit; false when the time-out passed first.
    bool wait(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    long value_;
};

// Runs work(0) to work(iterations - 1) on the calling thread and, beside it, on workers of the
// global queue, and returns once every call has returned. The calls run in no set order, several
// at a time. It waits for the others' calls to end: never on the main thread.
void concurrentPerform(std::size_t iterations, std::function<void(std::size_t)> work);

}  // namespace platform
