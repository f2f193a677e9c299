#include "ovrel/timer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/dispatch/dispatch_timer.h"

namespace ovrel {

OVClock systemClock() {
    return [] { return std::chrono::system_clock::now(); };
}

namespace {

// Seconds as the platform timer's milliseconds, rounded up so a timer never fires early.
// NaN and negative values mean "as soon as possible"; the upper clamp only keeps the conversion
// defined (the platform timer bounds long delays itself).
std::chrono::milliseconds toMilliseconds(double seconds) {
    if (std::isnan(seconds) || seconds <= 0.0) return std::chrono::milliseconds::zero();
    constexpr double kMaxMilliseconds = 1e15;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(std::ceil(seconds * 1000.0), kMaxMilliseconds)));
}

// A one-shot platform timer on the main queue; releasing it cancels it.
class MainQueueTimer final : public OVScheduledTimer {
public:
    MainQueueTimer(double seconds, std::function<void()> action)
        : timer_(platform::DispatchQueue::main(), std::move(action)) {
        timer_.schedule(toMilliseconds(seconds));
    }

    void invalidate() override { timer_.cancel(); }

private:
    platform::DispatchTimer timer_;
};

class MainQueueScheduler final : public OVTimerScheduler {
public:
    std::shared_ptr<OVScheduledTimer> schedule(double seconds, std::function<void()> action) override {
        return std::make_shared<MainQueueTimer>(seconds, std::move(action));
    }
};

}  // namespace

std::shared_ptr<OVTimerScheduler> OVTimerScheduler::mainRunLoop() {
    static auto scheduler = std::make_shared<MainQueueScheduler>();
    return scheduler;
}

}  // namespace ovrel
