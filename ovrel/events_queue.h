#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "ovrel/event_notifier.h"
#include "ovrel/exponential_delayer.h"
#include "ovrel/reachability.h"
#include "ovrel/statistic_event.h"
#include "ovrel/storage.h"
#include "ovrel/timer.h"
#include "platform/dispatch/dispatch_queue.h"

namespace ovrel {

inline constexpr int kOVHTTPURLResponseStatusCodeTooManyRequests = 429;

struct OVEventsQueueConfiguration {
    std::uint64_t initialMaxNotifyLimit = 25;  // batch size in events before the first upload
    double notifyTimeInterval = 30.0;          // seconds: the fallback timer and the usual wait

    static OVEventsQueueConfiguration defaultConfiguration() { return {}; }
};

// Decides when stored events go to the server and what happens to them afterwards.
//
// Every new event is stored; once at least maxNotifyLimit events wait and the endpoint is
// reachable, the oldest of them are uploaded as one batch. Otherwise a one-shot timer
// (notifyTimeInterval) uploads whatever waits, and so does the endpoint becoming reachable.
// After each upload:
//   error (transport, empty batch, not compressible)  keep the batch   wait notifyTimeInterval
//   5xx                                               keep             back off exponentially
//   429                                               keep             Retry-After seconds, else its
//                                                                      HTTP date (at most a day),
//                                                                      else back off
//   other 4xx                                         delete           wait notifyTimeInterval
//   2xx                                               delete, reset back-off, wait notifyTimeInterval
//   1xx, 3xx, anything else                           keep             wait notifyTimeInterval
// The batch size follows the uploader's estimate (never below 1).
//
// Threads: store calls run on the storage queue; every decision and the blocking upload run on
// the decision queue, so at most one batch is in flight. The timer runs on the scheduler's
// thread (the main queue by default) and only dispatches to the decision queue.
class OVEventsQueue : public std::enable_shared_from_this<OVEventsQueue> {
public:
    // What the queue takes from its surroundings; tests replace the clock and the timers.
    struct Environment {
        std::shared_ptr<OVTimerScheduler> timers;  // default: timers on the main queue
        OVClock clock;                             // default: the system clock
        // Back-off delays; default: 0.5 s to 600 s with the default growth and jitter.
        std::shared_ptr<OVExponentialDelayer> delayer;
    };

    static constexpr double kBackoffMinDelay = 0.5;
    static constexpr double kBackoffMaxDelay = 600.0;

    static std::shared_ptr<OVEventsQueue> create(std::shared_ptr<OVEventNotifier> eventNotifier,
                                                 std::shared_ptr<OVStatisticEndpointReachability> endpointReachability,
                                                 std::shared_ptr<OVStorage> storage,
                                                 OVEventsQueueConfiguration configuration = {},
                                                 Environment environment = {});
    ~OVEventsQueue();

    OVEventsQueue(const OVEventsQueue&) = delete;
    OVEventsQueue& operator=(const OVEventsQueue&) = delete;

    // Starts or stops uploading. While stopped, events are still stored.
    void startNotifying();
    void stopNotifying();
    bool isNotifying() const { return notifying_.load(); }

    // Stores the event on the storage queue, then checks the threshold. Returns at once. An
    // event the store cannot save now stays with the store until its next successful save.
    void addEvent(OVStatisticEvent event);
    // For a host about to quit (the main thread may call it): saves what the store still holds
    // unsaved, after every event added before this call, and waits at most timeout for it. True
    // when everything is saved; false when something could not be saved or the wait ran out (the
    // save still runs later). Not on the storage queue.
    bool flush(std::chrono::milliseconds timeout);
    // Uploads the event alone, at once, without storing it, when the endpoint is reachable.
    // The completion (optional) runs once on a global-queue thread with true exactly when the
    // server answered 2xx.
    void notifyEvent(OVStatisticEvent event, std::function<void(bool)> completion);

    // The threshold check: uploads when at least limit events wait and the endpoint is
    // reachable, else arms the timer when events wait. Nothing while stopped.
    void notifyEventsIfReachedLimit(std::uint64_t limit);

    std::uint64_t maxNotifyLimit() const { return maxNotifyLimit_.load(); }
    const OVEventsQueueConfiguration& configuration() const { return configuration_; }
    const std::shared_ptr<OVStorage>& storage() const { return storage_; }
    const std::shared_ptr<OVEventNotifier>& eventNotifier() const { return eventNotifier_; }
    const std::shared_ptr<OVStatisticEndpointReachability>& endpointReachability() const { return reachability_; }
    const platform::DispatchQueuePtr& statisticEventsQueue() const { return statisticEventsQueue_; }
    const platform::DispatchQueuePtr& storageQueue() const { return storageQueue_; }
    // Whether a timer is armed.
    bool hasPendingTimer() const;

private:
    OVEventsQueue(std::shared_ptr<OVEventNotifier> eventNotifier,
                  std::shared_ptr<OVStatisticEndpointReachability> endpointReachability,
                  std::shared_ptr<OVStorage> storage, OVEventsQueueConfiguration configuration, Environment environment);

    void observeReachability();
    void checkThresholdAfterAdding();           // storage queue
    void decideOnThreshold(std::uint64_t limit);  // decision queue
    void notifyEvents();                                          // decision queue
    void notifyEvents(const std::vector<OVStatisticEvent>& events);  // decision queue
    void scheduleNotifyingTimer();
    void scheduleNotifyingTimer(double seconds);
    void invalidateNotifyingTimer();
    void notifyingTimerDidFire(std::uint64_t generation);

    const std::shared_ptr<OVStorage> storage_;
    const std::shared_ptr<OVEventNotifier> eventNotifier_;
    const std::shared_ptr<OVStatisticEndpointReachability> reachability_;
    const OVEventsQueueConfiguration configuration_;
    Environment env_;
    platform::DispatchQueuePtr statisticEventsQueue_;
    platform::DispatchQueuePtr storageQueue_;
    OVStatisticEndpointReachability::Token reachabilityToken_ = 0;

    std::atomic<bool> notifying_{false};
    std::atomic<bool> additionCheckQueued_{false};  // a decision for new additions waits to run
    std::atomic<std::uint64_t> maxNotifyLimit_;
    std::mutex notifyingMutex_;  // start and stop

    mutable std::mutex timerMutex_;
    std::shared_ptr<OVScheduledTimer> timer_;
    std::uint64_t timerGeneration_ = 0;  // a firing counts only for the timer armed last
};

}  // namespace ovrel
