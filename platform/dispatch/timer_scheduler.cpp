#include "platform/dispatch/timer_scheduler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/dispatch_timer.h"

namespace platform {

namespace {

// Seconds as the platform timer's milliseconds, rounded up so a timer never fires early.
// NaN and negative values mean "as soon as possible"; the upper clamp only keeps the conversion
// defined (the platform timer bounds long delays itself).
std::chrono::milliseconds schedulerDelay(double seconds) {
    if (std::isnan(seconds) || seconds <= 0.0) return std::chrono::milliseconds::zero();
    constexpr double kMaxMilliseconds = 1e15;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(std::ceil(seconds * 1000.0), kMaxMilliseconds)));
}

// A one-shot platform timer on the main queue; releasing it cancels it.
class MainQueueScheduledTimer final : public ScheduledTimer {
public:
    MainQueueScheduledTimer(double seconds, std::function<void()> action)
        : timer_(DispatchQueue::main(), std::move(action)) {
        timer_.schedule(schedulerDelay(seconds));
    }

    void invalidate() override { timer_.cancel(); }

private:
    DispatchTimer timer_;
};

class MainQueueTimerScheduler final : public TimerScheduler {
public:
    std::shared_ptr<ScheduledTimer> schedule(double seconds, std::function<void()> action) override {
        return std::make_shared<MainQueueScheduledTimer>(seconds, std::move(action));
    }
};

}  // namespace

std::shared_ptr<TimerScheduler> TimerScheduler::mainQueue() {
    static auto scheduler = std::make_shared<MainQueueTimerScheduler>();
    return scheduler;
}

}  // namespace platform
