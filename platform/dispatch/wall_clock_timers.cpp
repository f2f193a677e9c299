#include "platform/dispatch/wall_clock_timers.h"

#include <QDBusConnection>

#include <algorithm>
#include <atomic>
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

}  // namespace

// A one-shot platform timer on the main queue with its wall-clock due date; releasing it cancels
// it. Its action runs at most once, whichever of the platform timer and resync() comes first.
class WallClockTimerScheduler::Timer final : public ScheduledTimer {
public:
    Timer(std::chrono::system_clock::time_point due, std::function<void()> action)
        : due_(due), done_(std::make_shared<std::atomic<bool>>(false)),
          timer_(DispatchQueue::main(), [done = done_, action = std::move(action)] {
              if (!done->exchange(true)) action();
          }) {}

    void arm(std::chrono::milliseconds delay) { timer_.schedule(delay); }
    void invalidate() override {
        done_->store(true);
        timer_.cancel();
    }
    bool isPending() const { return !done_->load(); }

    // Runs the action now when the due date has passed, else re-arms for the time that remains.
    void resync(std::chrono::system_clock::time_point now) {
        if (!isPending()) return;
        if (now >= due_) {
            timer_.fire();
        } else {
            arm(std::chrono::ceil<std::chrono::milliseconds>(due_ - now));
        }
    }

private:
    const std::chrono::system_clock::time_point due_;
    const std::shared_ptr<std::atomic<bool>> done_;
    DispatchTimer timer_;
};

WallClockTimerScheduler::WallClockTimerScheduler(Clock now)
    : now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })) {}

std::shared_ptr<ScheduledTimer> WallClockTimerScheduler::schedule(double seconds, std::function<void()> action) {
    const std::chrono::milliseconds delay = schedulerDelay(seconds);
    auto timer = std::make_shared<Timer>(now_() + delay, std::move(action));
    timer->arm(delay);
    std::lock_guard lock(mutex_);
    // Released and finished timers are dropped as new ones come.
    std::erase_if(timers_, [](const std::weak_ptr<Timer>& weak) {
        auto live = weak.lock();
        return !live || !live->isPending();
    });
    timers_.push_back(timer);
    return timer;
}

void WallClockTimerScheduler::resync() {
    std::vector<std::shared_ptr<Timer>> live;
    {
        std::lock_guard lock(mutex_);
        for (const auto& weak : timers_) {
            if (auto timer = weak.lock()) live.push_back(std::move(timer));
        }
    }
    const auto now = now_();
    for (const auto& timer : live) timer->resync(now);
}

std::shared_ptr<WallClockTimerScheduler> wallClockMainQueueTimers() {
    static auto scheduler = std::make_shared<WallClockTimerScheduler>();
    return scheduler;
}

SleepWatcher::SleepWatcher(const QDBusConnection& bus, std::function<void()> resumed, QObject* parent)
    : QObject(parent), resumed_(std::move(resumed)) {
    QDBusConnection connection = bus;
    if (!connection.isConnected()) return;
    connection.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                       QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                       SLOT(prepareForSleep(bool)));
}

void SleepWatcher::prepareForSleep(bool start) {
    if (!start && resumed_) resumed_();
}

}  // namespace platform
