#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/executor.h"

namespace platform {

// A queue of work in the shape of the system's dispatch queues:
// - main(): the Qt main thread's event loop. Work posted after the QCoreApplication is gone is
//   dropped (with a debug log): nothing would ever run it.
// - global(): a process-wide pool of worker threads, work runs concurrently. The pool keeps
//   max(4, CPUs) workers able to run; a worker waiting inside a ScopedBlockingCall (every wait of
//   this layer opens one) does not count, so the pool starts another while work is waiting, up to
//   64 workers in all. Workers beyond max(4, CPUs) leave after a few idle seconds.
// - serial(label): one worker thread, work runs one at a time in submission order.
// A serial queue lives until its last pending work has run, even when released earlier.
class DispatchQueue : public shared::Executor, public std::enable_shared_from_this<DispatchQueue> {
public:
    static std::shared_ptr<DispatchQueue> main();
    static std::shared_ptr<DispatchQueue> global();
    static std::shared_ptr<DispatchQueue> serial(std::string label);

    // The serial or main queue whose work is running on this thread, or nullptr
    // (global-queue workers report the global queue).
    static DispatchQueue* current();

    ~DispatchQueue() override = default;

    // Runs work later on this queue.
    void async(std::function<void()> work) override = 0;
    // Runs work on this queue and waits for it (and, on a serial queue, everything before it).
    // Called from the queue's own thread it runs the work inline instead of deadlocking.
    // On the global queue the work runs on the calling thread. Sent to the main queue from
    // another thread once the QCoreApplication is gone, the work is dropped like async work.
    virtual void sync(const std::function<void()>& work) = 0;
    // Runs work once on this queue after the delay: a one-shot DispatchTimer nobody can cancel.
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work);
    // Waits until the work submitted to this serial or main queue before the call has run, for
    // hosts that flush a queue before exit. True when it has; false when the time-out passed
    // first, or at once when called on the queue itself (it would wait for itself). Once the
    // QCoreApplication is gone the main queue has nothing left to run and this returns true.
    // The global queue has no order to wait on: draining it is a programming error and stops
    // the process.
    virtual bool drain(std::chrono::milliseconds timeout) = 0;

    bool isCurrent() const { return current() == this; }
    const std::string& label() const { return label_; }

protected:
    explicit DispatchQueue(std::string label) : label_(std::move(label)) {}

private:
    std::string label_;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

// True on the Qt main thread (or, while no QCoreApplication exists, on the process's initial thread).
bool isMainThread();

}  // namespace platform
