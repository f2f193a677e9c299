#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "ovrel/timer.h"

namespace app {

class Settings;

// Sends one heartbeat per 24 hours of running time, counted across launches from the setting
// "LastHeartbeat": startBeating() sends at once when the last heartbeat is a day old or there is
// none, else arms a one-shot timer for the rest of the day; each heartbeat records the time and
// arms the timer for the next day, replacing (never doubling) the one held. The timer's action
// runs on the timers' thread (the main queue in the application). Safe from any thread.
class Heartbeat {
public:
    static constexpr std::chrono::seconds kPulse{86400};

    // send is called for each heartbeat, on the thread of startBeating() or of the timer.
    Heartbeat(std::function<void()> send, Settings& settings, ovrel::OVClock clock,
              std::shared_ptr<ovrel::OVTimerScheduler> timers);
    ~Heartbeat();  // stops beating
    Heartbeat(const Heartbeat&) = delete;
    Heartbeat& operator=(const Heartbeat&) = delete;

    void startBeating();
    // Invalidates the timer, if any; a timer action already under way may still send once.
    void stopBeating();

private:
    struct Core;
    std::shared_ptr<Core> core_;
};

}  // namespace app
