#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/executor.h"

namespace platform {

// A queue of work in the shape of the system's dispatch queues:
// - main(): the Qt main thread's event loop (a QCoreApplication must exist);
// - global(): a process-wide pool of worker threads, work runs concurrently;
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
    // On the global queue the work runs on the calling thread.
    virtual void sync(const std::function<void()>& work) = 0;
    // Runs work once on this queue after the delay.
    void asyncAfter(std::chrono::milliseconds delay, std::function<void()> work);

    bool isCurrent() const { return current() == this; }
    const std::string& label() const { return label_; }

protected:
    explicit DispatchQueue(std::string label) : label_(std::move(label)) {}

private:
    std::string label_;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

// True on the Qt main thread (or, before a QCoreApplication exists, on the first thread that asked).
bool isMainThread();

}  // namespace platform
