#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/timer_scheduler.h"

class QDBusConnection;

namespace platform {

// Timers on the main queue that keep to the wall clock. The platform timer counts on a monotonic
// clock, which stands still while the machine sleeps, so a day's delay armed before a night's
// suspend would fall due a night late. Each timer keeps its wall-clock due date; resync() (after
// a resume) runs at once every pending timer whose date has passed and re-arms the others for the
// wall-clock time that remains. Safe from any thread.
class WallClockTimerScheduler final : public TimerScheduler {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    // now: the wall clock; empty: the system clock.
    explicit WallClockTimerScheduler(Clock now = {});

    std::shared_ptr<ScheduledTimer> schedule(double seconds, std::function<void()> action) override;
    void resync();

private:
    class Timer;
    const Clock now_;
    std::mutex mutex_;  // guards timers_
    std::vector<std::weak_ptr<Timer>> timers_;
};

// The process's one scheduler of main-queue timers (TimerScheduler::mainQueue()): the
// application resynchronises it after every resume.
std::shared_ptr<WallClockTimerScheduler> wallClockMainQueueTimers();

// Calls resumed() on the watcher's thread each time the machine wakes from sleep, as logind
// announces it (org.freedesktop.login1.Manager.PrepareForSleep with false) on the given bus,
// normally the system bus. Without logind or a bus it never calls.
class SleepWatcher final : public QObject {
    Q_OBJECT

public:
    SleepWatcher(const QDBusConnection& bus, std::function<void()> resumed, QObject* parent = nullptr);

private slots:
    void prepareForSleep(bool start);

private:
    const std::function<void()> resumed_;
};

}  // namespace platform
