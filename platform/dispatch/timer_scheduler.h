#pragma once

#include <functional>
#include <memory>

namespace platform {

// A pending one-shot timer.
class ScheduledTimer {
public:
    virtual ~ScheduledTimer() = default;
    // After this returns the action will not start (it may be running on another thread).
    // Safe from any thread, any number of times.
    virtual void invalidate() = 0;
};

// Makes one-shot timers; what a class takes when tests must fire its timers by hand.
// Implementations never call the action from inside schedule().
class TimerScheduler {
public:
    virtual ~TimerScheduler() = default;
    // Runs action once, seconds from now (negative or NaN: as soon as possible), unless the
    // returned timer is invalidated or released first.
    virtual std::shared_ptr<ScheduledTimer> schedule(double seconds, std::function<void()> action) = 0;

    // Timers whose actions run on the main queue (DispatchTimer), kept to the wall clock across
    // a suspend (wall_clock_timers.h); they may be armed and invalidated from any thread.
    static std::shared_ptr<TimerScheduler> mainQueue();
};

}  // namespace platform
