#pragma once

#include <functional>
#include <mutex>

#include "platform/core/observable.h"
#include "platform/dispatch/operation_queue.h"

namespace app {

// Base of asynchronous operations that report their own progress through two flags, executing
// and finished. A subclass implements start() (and checks isCancelled() where it can stop early)
// and reports through the setters; setting finished to true also ends the operation in its
// platform::OperationQueue, which then starts the next one. The flags are guarded by the
// operation's own lock, so they may be set on any thread (a network callback, for example) while
// the queue or an observer reads them.
//
// isExecuting() and isFinished() read the flags as the subclass set them. They hide
// platform::Operation's getters of the same name, which report the queue's view (an operation
// cancelled while waiting is finished there, though it never set its flag).
class CWOperation : public platform::Operation {
public:
    enum class Flag { executing, finished };
    // Called after a flag changed value, on the thread that changed it, with no lock held; setting
    // a flag to the value it has reports nothing.
    using FlagHandler = std::function<void(Flag flag, bool value)>;

    // The queue waits for finished, not for start() to return.
    bool isAsynchronous() const { return true; }
    bool isExecuting() const;
    bool isFinished() const;

    void setExecuting(bool executing);
    // Setting true ends the operation in its queue, which may release the last reference to it:
    // a caller that goes on using the operation afterwards holds a reference of its own
    // (shared_from_this()) across the call.
    void setFinished(bool finished);

    // Gives the operation up: clears executing and sets finished, so a running one frees its place
    // in the queue at once instead of when its work answers, then marks it cancelled (one still
    // waiting leaves the queue without starting). A late answer of the work changes no flag.
    // Hides platform::Operation::cancel(), which leaves a running operation in its queue; the
    // queue's cancelAllOperations() calls that one.
    void cancel();

    [[nodiscard]] platform::ObservationToken observeFlags(FlagHandler handler);

private:
    mutable std::mutex flagsMutex_;
    bool executing_ = false;
    bool finished_ = false;
    platform::ObserverList<Flag, bool> flagObservers_;
};

}  // namespace app
