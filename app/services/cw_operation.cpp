/*
 * Keeps both flags under one mutex and passes each real change to the observers, then, when
 * finished turns true, to the queue through finish().
 */
#include "app/services/cw_operation.h"

namespace app {

bool CWOperation::isExecuting() const {
    std::lock_guard lock(flagsMutex_);
    return executing_;
}

bool CWOperation::isFinished() const {
    std::lock_guard lock(flagsMutex_);
    return finished_;
}

void CWOperation::setExecuting(bool executing) {
    {
        // The inner scope releases the non-recursive mutex before notify(), so an observer can
        // read the flags without deadlocking.
        std::lock_guard lock(flagsMutex_);
        if (executing_ == executing) return;
        executing_ = executing;
    }
    flagObservers_.notify(Flag::executing, executing);
}

void CWOperation::setFinished(bool finished) {
    {
        std::lock_guard lock(flagsMutex_);
        // A repeated true stops here, so finish() is not called again.
        if (finished_ == finished) return;
        finished_ = finished;
    }
    flagObservers_.notify(Flag::finished, finished);
    if (finished) finish();
}

void CWOperation::cancel() {
    // Ending it may release the queue's reference.
    auto keep = shared_from_this();
    setExecuting(false);
    setFinished(true);
    platform::Operation::cancel();
}

platform::ObservationToken CWOperation::observeFlags(FlagHandler handler) { return flagObservers_.add(std::move(handler)); }

}  // namespace app
