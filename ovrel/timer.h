#pragma once

#include <chrono>
#include <functional>

#include "platform/dispatch/timer_scheduler.h"

namespace ovrel {

// The current time; injectable so tests can fix "now".
using OVClock = std::function<std::chrono::system_clock::time_point()>;
OVClock systemClock();

// The statistics library's timers are the platform's injectable one-shot timers.
using OVScheduledTimer = platform::ScheduledTimer;
using OVTimerScheduler = platform::TimerScheduler;

}  // namespace ovrel
