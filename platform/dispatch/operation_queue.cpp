#include "platform/dispatch/operation_queue.h"

namespace platform {

void OperationQueue::addOperation(std::function<void()> operation) {
    std::unique_lock lock(mutex_);
    pending_.push_back(std::move(operation));
    startMore(lock);
}

void OperationQueue::startMore(std::unique_lock<std::mutex>& lock) {
    (void)lock;
    while (running_ < width_ && !pending_.empty()) {
        auto op = std::move(pending_.front());
        pending_.pop_front();
        ++running_;
        DispatchQueue::global()->async([self = shared_from_this(), op = std::move(op)] {
            op();
            std::unique_lock inner(self->mutex_);
            --self->running_;
            self->startMore(inner);
            if (self->running_ == 0 && self->pending_.empty()) self->idle_.notify_all();
        });
    }
}

void OperationQueue::cancelAllOperations() {
    std::lock_guard lock(mutex_);
    pending_.clear();
    if (running_ == 0) idle_.notify_all();
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, timeout, [&] { return running_ == 0 && pending_.empty(); });
}

std::size_t OperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size() + static_cast<std::size_t>(running_);
}

}  // namespace platform
