#pragma once

namespace platform {

class WorkerPool;

// Marks the enclosing scope as a wait that may block for a long time (a semaphore, a group, a
// synchronous call into another queue, a blocking network or generation call). On a worker of
// the global queue the pool stops counting the worker as able to run while the scope lasts, and
// starts another worker when work is waiting, so blocked work cannot starve the rest of the
// process. Elsewhere it does nothing. Scopes nest; only the outermost one counts.
// DispatchSemaphore::wait, DispatchGroup::wait, DispatchQueue::sync and drain, and
// OperationQueue::waitUntilAllOperationsAreFinished already open one.
class ScopedBlockingCall {
public:
    ScopedBlockingCall();
    ~ScopedBlockingCall();
    ScopedBlockingCall(const ScopedBlockingCall&) = delete;
    ScopedBlockingCall& operator=(const ScopedBlockingCall&) = delete;

private:
    WorkerPool* pool_;  // the pool this thread works for, or nullptr
};

}  // namespace platform
