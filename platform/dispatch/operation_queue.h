#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/dispatch_queue.h"

namespace platform {

// Runs operations on the global queue, at most maxConcurrentOperationCount at a time,
// starting them in the order they were added.
class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    static std::shared_ptr<OperationQueue> create(int maxConcurrentOperationCount = 1) {
        return std::shared_ptr<OperationQueue>(new OperationQueue(maxConcurrentOperationCount));
    }

    void addOperation(std::function<void()> operation);
    // Drops the operations that have not started yet.
    void cancelAllOperations();
    // Waits until every added operation has finished; false on time-out.
    bool waitUntilAllOperationsAreFinished(std::chrono::milliseconds timeout);
    int maxConcurrentOperationCount() const { return width_; }
    std::size_t operationCount() const;

private:
    explicit OperationQueue(int width) : width_(width < 1 ? 1 : width) {}
    void startMore(std::unique_lock<std::mutex>& lock);

    const int width_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> pending_;
    int running_ = 0;
};

}  // namespace platform
