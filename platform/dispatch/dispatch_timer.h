#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/dispatch/dispatch_queue.h"

namespace platform {

// A cancellable timer whose handler runs on a queue (serial, global or main).
// Every member is safe from any thread. A new timer does nothing until schedule() or fire().
// The handler never runs inside a call to this class: each firing is posted to the queue.
// Destroying the timer cancels it.
class DispatchTimer {
public:
    DispatchTimer(DispatchQueuePtr queue, std::function<void()> handler);
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    // Arms the timer: the handler runs once after delay, then, when interval is positive, every
    // interval until cancelled. Replaces the previous schedule (a firing of it that has not
    // started yet is dropped). A negative delay counts as zero. Repeats that fall due while the
    // previous firing still waits for its queue are merged into it, and repeats missed while the
    // process was busy are skipped, keeping the timer's phase.
    void schedule(std::chrono::milliseconds delay, std::chrono::milliseconds interval = std::chrono::milliseconds::zero());
    // Runs the handler once on the queue as soon as possible, as if the timer were due now.
    // A one-shot schedule is used up by it (the handler does not also run at the scheduled time);
    // a repeating schedule goes on unchanged. Does nothing once cancelled.
    void fire();
    // Stops the timer for good: once this returns, the handler does not start again. A firing
    // that had already begun on another thread may still be running; cancel() does not wait for
    // it, so it may be called from the handler itself or while holding a lock the handler takes.
    // The handler is released here (or, when a firing still runs it, right after that firing).
    void cancel();
    bool isCancelled() const;

private:
    struct Core;
    friend class DispatchQueue;  // asyncAfter uses a core without a handle
    std::shared_ptr<Core> core_;
};

}  // namespace platform
