#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace ovrel {

// The current time; injectable so tests can fix "now".
using OVClock = std::function<std::chrono::system_clock::time_point()>;
OVClock systemClock();

// A pending one-shot timer.
class OVScheduledTimer {
public:
    virtual ~OVScheduledTimer() = default;
    // After this returns the action will not start (it may be running on another thread).
    // Safe from any thread, any number of times.
    virtual void invalidate() = 0;
};

// Makes one-shot timers. Implementations never call the action from inside schedule().
class OVTimerScheduler {
public:
    virtual ~OVTimerScheduler() = default;
    // Runs action once, seconds from now (negative or NaN: as soon as possible), unless the
    // returned timer is invalidated or released first.
    virtual std::shared_ptr<OVScheduledTimer> schedule(double seconds, std::function<void()> action) = 0;

    // Timers whose actions run on the main queue (platform::DispatchTimer); they may be armed and
    // invalidated from any thread.
    static std::shared_ptr<OVTimerScheduler> mainRunLoop();
};

}  // namespace ovrel
