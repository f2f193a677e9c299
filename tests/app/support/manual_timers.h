#pragma once

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ovrel/timer.h"

namespace app_testing {

// One-shot timers that fire only when the test says so, on the test's thread.
class ManualTimers final : public platform::TimerScheduler {
public:
    std::shared_ptr<platform::ScheduledTimer> schedule(double seconds, std::function<void()> action) override;

    // Intervals of the timers neither fired nor invalidated, oldest first.
    std::vector<double> pending() const;
    // Fires the newest pending timer; false when none is pending.
    bool fireLatest();
    // Fires the oldest pending timer and forgets it (its action and captures are released after
    // it ran); false when none is pending.
    bool fireOldest();

private:
    struct Entry;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

// A clock that stands still until the test moves it.
class ManualClock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) : now_(now) {}
    ovrel::OVClock clock() {
        return [this] { return now_.load(); };
    }
    std::chrono::system_clock::time_point now() const { return now_.load(); }
    void advance(std::chrono::seconds by) { now_.store(now_.load() + by); }

private:
    std::atomic<std::chrono::system_clock::time_point> now_;
};

// A clock's time as a date in UTC, to the millisecond.
inline QDateTime dateOf(std::chrono::system_clock::time_point time) {
    return QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count(),
                                          Qt::UTC);
}

}  // namespace app_testing
