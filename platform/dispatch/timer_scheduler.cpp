/*
 * Hands out the process-wide wall-clock scheduler as a plain TimerScheduler.
 */
#include "platform/dispatch/timer_scheduler.h"

#include "platform/dispatch/wall_clock_timers.h"

namespace platform {

std::shared_ptr<TimerScheduler> TimerScheduler::mainQueue() { return wallClockMainQueueTimers(); }

}  // namespace platform
