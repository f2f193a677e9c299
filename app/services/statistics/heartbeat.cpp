/*
 * Core holds the state that a beat needs: the send callback, the settings, the clock and the one
 * timer held. A beat sends, records the time and arms the next timer, whose firing leads to
 * another beat, so the chain runs itself once started. The mutex guards the timer and its
 * generation number, while sending and invalidating happen outside it.
 */
#include "app/services/statistics/heartbeat.h"

#include <QDateTime>

#include <mutex>

#include "app/services/settings.h"

namespace app {

namespace {

QDateTime dateOf(std::chrono::system_clock::time_point time) {
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count(), Qt::UTC);
}

}  // namespace

// Shared with the timer's action, which may run while the heartbeat goes.
struct Heartbeat::Core : std::enable_shared_from_this<Core> {
    std::function<void()> send;
    // Held by reference, so the settings must outlive Core, which a running timer action can keep
    // alive a little longer than its Heartbeat.
    Settings& settings;
    ovrel::OVClock clock;
    std::shared_ptr<ovrel::OVTimerScheduler> timers;

    std::mutex mutex;
    std::shared_ptr<ovrel::OVScheduledTimer> timer;
    std::uint64_t generation = 0;  // a firing counts only for the timer armed last

    Core(std::function<void()> s, Settings& st, ovrel::OVClock c, std::shared_ptr<ovrel::OVTimerScheduler> t)
        : send(std::move(s)), settings(st), clock(std::move(c)), timers(std::move(t)) {}

    void schedule(double seconds) {
        std::shared_ptr<ovrel::OVScheduledTimer> replaced;
        {
            std::lock_guard lock(mutex);
            const std::uint64_t armed = ++generation;
            // The action holds Core weakly because Core owns the timer; a strong pointer could
            // form a cycle. Arming under the lock makes an immediate firing on another thread wait
            // until the timer is stored.
            replaced = std::exchange(timer, timers->schedule(seconds, [weak = weak_from_this(), armed] {
                if (auto core = weak.lock()) core->fired(armed);
            }));
        }
        if (replaced) replaced->invalidate();
    }

    void fired(std::uint64_t armed) {
        {
            std::lock_guard lock(mutex);
            // If timer 1 fires just as timer 2 is armed, generation is already 2, so the late
            // firing returns without sending.
            if (armed != generation) return;
            timer.reset();
        }
        sendHeartbeat();
    }

    void cancel() {
        std::shared_ptr<ovrel::OVScheduledTimer> cancelled;
        {
            std::lock_guard lock(mutex);
            ++generation;
            cancelled = std::move(timer);
            timer.reset();
        }
        if (cancelled) cancelled->invalidate();
    }

    void sendHeartbeat() {
        send();
        settings.setLastHartbeatDate(dateOf(clock()));
        schedule(static_cast<double>(kPulse.count()));
    }
};

Heartbeat::Heartbeat(std::function<void()> send, Settings& settings, ovrel::OVClock clock,
                     std::shared_ptr<ovrel::OVTimerScheduler> timers)
    : core_(std::make_shared<Core>(std::move(send), settings, std::move(clock), std::move(timers))) {}

Heartbeat::~Heartbeat() { core_->cancel(); }

void Heartbeat::startBeating() {
    const auto last = core_->settings.lastHartbeatDate();
    const QDateTime now = dateOf(core_->clock());
    // With a last beat 20 hours ago, elapsed is 72000 and the timer is armed for 86400 - 72000 =
    // 14400 seconds.
    const double elapsed = last ? static_cast<double>(last->msecsTo(now)) / 1000.0 : 0.0;
    const double pulse = static_cast<double>(kPulse.count());
    if (!last || elapsed >= pulse) {
        core_->sendHeartbeat();
    } else {
        core_->schedule(pulse - elapsed);
    }
}

void Heartbeat::stopBeating() { core_->cancel(); }

}  // namespace app
