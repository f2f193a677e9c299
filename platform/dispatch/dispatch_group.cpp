#include "platform/dispatch/dispatch_group.h"

#include "platform/core/fatal.h"
#include "platform/dispatch/scoped_blocking_call.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace platform {

void DispatchGroup::enter() {
    std::lock_guard lock(mutex_);
    ++count_;
}

void DispatchGroup::leave() {
    std::vector<std::pair<DispatchQueuePtr, std::function<void()>>> ready;
    {
        std::lock_guard lock(mutex_);
        if (count_ <= 0) fatalError("DispatchGroup::leave() without a matching enter()");
        if (--count_ == 0) ready.swap(waiting_);
        // Notified under the lock, like the semaphore: a waiter may release the group at once.
        cv_.notify_all();
    }
    for (auto& [queue, work] : ready) queue->async(std::move(work));
}

void DispatchGroup::async(const DispatchQueuePtr& queue, std::function<void()> work) {
    enter();
    queue->async([self = shared_from_this(), w = std::move(work)] {
        w();
        self->leave();
    });
}

void DispatchGroup::notify(const DispatchQueuePtr& queue, std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (count_ > 0) {
            waiting_.emplace_back(queue, std::move(work));
            return;
        }
    }
    queue->async(std::move(work));
}

bool DispatchGroup::wait(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(mutex_);
        if (count_ == 0) return true;
        if (timeout <= std::chrono::milliseconds::zero()) return false;
    }
    ScopedBlockingCall blocking;
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return count_ == 0; });
}

void DispatchSemaphore::signal() {
    // Notified under the lock: a waiter that sees the unit may return and destroy the semaphore
    // at once, so nothing here may touch it after the unlock.
    std::lock_guard lock(mutex_);
    ++value_;
    cv_.notify_one();
}

bool DispatchSemaphore::wait(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(mutex_);
        if (value_ > 0) {
            --value_;
            return true;
        }
        if (timeout <= std::chrono::milliseconds::zero()) return false;
    }
    ScopedBlockingCall blocking;
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [&] { return value_ > 0; })) return false;
    --value_;
    return true;
}

void concurrentPerform(std::size_t iterations, std::function<void(std::size_t)> work) {
    if (iterations == 0) return;
    // Shared with the helpers: one that starts after every call was taken finds nothing to do,
    // so the caller waits only for calls in progress, never for a helper to start.
    struct State {
        std::function<void(std::size_t)> work;
        std::size_t iterations = 0;
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable finishedAll;
        std::size_t finished = 0;

        void run() {
            for (std::size_t i = next++; i < iterations; i = next++) {
                work(i);
                std::lock_guard lock(mutex);
                if (++finished == iterations) finishedAll.notify_all();
            }
        }
    };
    auto state = std::make_shared<State>();
    state->work = std::move(work);
    state->iterations = iterations;
    const std::size_t threads = std::min<std::size_t>(iterations, std::max(1u, std::thread::hardware_concurrency()));
    for (std::size_t helper = 1; helper < threads; ++helper) DispatchQueue::global()->async([state] { state->run(); });
    state->run();
    ScopedBlockingCall blocking;
    std::unique_lock lock(state->mutex);
    state->finishedAll.wait(lock, [&] { return state->finished == iterations; });
}

}  // namespace platform
