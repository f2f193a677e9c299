/*
 * Stores events and uploads them in batches, driven by additions, a timer and the endpoint
 * becoming reachable. Store calls run on storageQueue_; counting, fetching and uploading run on
 * statisticEventsQueue_, which stays blocked during an upload, so stored batches go out one at a
 * time. The decision queue waits for the storage queue with sync, while the storage queue hands
 * work back only with async; a sync in that direction could deadlock. Each upload sets the next
 * batch limit and arms the timer for the next attempt.
 */
#include "ovrel/events_queue.h"

#include <algorithm>
#include <condition_variable>

#include "common/constants.h"
#include "ovrel/retry_after.h"
#include "platform/core/fatal.h"
#include "platform/core/log.h"
#include "platform/dispatch/thread_check.h"

namespace ovrel {

namespace {

std::string queueLabel(const char* name) { return std::string(shared::kCorvaneBaseBundleID) + ".ovrel." + name; }

}  // namespace

std::shared_ptr<OVEventsQueue> OVEventsQueue::create(std::shared_ptr<OVEventNotifier> eventNotifier,
                                                     std::shared_ptr<OVStatisticEndpointReachability> endpointReachability,
                                                     std::shared_ptr<OVStorage> storage,
                                                     OVEventsQueueConfiguration configuration, Environment environment) {
    if (!eventNotifier || !endpointReachability || !storage) {
        platform::fatalError("OVEventsQueue needs a notifier, a reachability and a store");
    }
    std::shared_ptr<OVEventsQueue> queue(new OVEventsQueue(std::move(eventNotifier), std::move(endpointReachability),
                                                           std::move(storage), configuration, std::move(environment)));
    // Must follow construction: weak_from_this() is empty until a shared_ptr owns the object.
    queue->observeReachability();
    return queue;
}

OVEventsQueue::OVEventsQueue(std::shared_ptr<OVEventNotifier> eventNotifier,
                             std::shared_ptr<OVStatisticEndpointReachability> endpointReachability,
                             std::shared_ptr<OVStorage> storage, OVEventsQueueConfiguration configuration,
                             Environment environment)
    : storage_(std::move(storage)),
      eventNotifier_(std::move(eventNotifier)),
      reachability_(std::move(endpointReachability)),
      configuration_(configuration),
      env_(std::move(environment)),
      statisticEventsQueue_(platform::DispatchQueue::serial(queueLabel("OVStatisticEventsQueue"))),
      storageQueue_(platform::DispatchQueue::serial(queueLabel("OVStorageQueue"))),
      maxNotifyLimit_(configuration.initialMaxNotifyLimit) {
    if (!env_.timers) env_.timers = OVTimerScheduler::mainQueue();
    if (!env_.clock) env_.clock = systemClock();
    if (!env_.delayer) env_.delayer = std::make_shared<OVExponentialDelayer>(kBackoffMinDelay, kBackoffMaxDelay);
}

OVEventsQueue::~OVEventsQueue() {
    reachability_->removeReachableObserver(reachabilityToken_);
    invalidateNotifyingTimer();
}

void OVEventsQueue::observeReachability() {
    std::weak_ptr<OVEventsQueue> weak = weak_from_this();
    // The queue owns a reference to the reachability object, so a strong capture here would form a
    // cycle. Limit 1 means a single waiting event is enough to upload.
    reachabilityToken_ = reachability_->addReachableObserver([weak](bool reachable) {
        if (!reachable) return;
        if (auto self = weak.lock()) self->notifyEventsIfReachedLimit(1);
    });
}

void OVEventsQueue::startNotifying() {
    std::lock_guard lock(notifyingMutex_);
    if (notifying_.load()) return;
    // Set before the timer is armed, because a firing that finds the flag clear does nothing.
    notifying_.store(true);
    scheduleNotifyingTimer();
}

void OVEventsQueue::stopNotifying() {
    std::lock_guard lock(notifyingMutex_);
    if (!notifying_.load()) return;
    invalidateNotifyingTimer();
    notifying_.store(false);
}

void OVEventsQueue::addEvent(OVStatisticEvent event) {
    storageQueue_->async([self = shared_from_this(), event = std::move(event)] {
        if (!self->storage_->addEvent(event)) return;
        self->checkThresholdAfterAdding();
    });
}

void OVEventsQueue::checkThresholdAfterAdding() {
    QUILLON_ASSERT_ON_QUEUE(storageQueue_);
    if (!notifying_.load()) return;
    // Most additions change nothing: the batch is not full (or the endpoint is away) and the
    // timer is already armed. The count is read here, on the storage queue, so such an
    // addition costs no hand-off to the decision queue and no wait for the store from there.
    const std::optional<std::uint64_t> count = storage_->eventsCount();
    // An unreadable count is not treated as due. Without a pending timer the decision queue is
    // still asked, since decideOnThreshold arms one for waiting events: 10 events under a limit of
    // 25 need it only if no timer is set.
    const bool uploadDue = count && *count >= maxNotifyLimit() && reachability_->isReachable();
    if (!uploadDue && hasPendingTimer()) return;
    // One decision waits at a time for the additions: it counts again when it runs, after
    // every addition that queued or skipped it.
    if (additionCheckQueued_.exchange(true)) return;
    statisticEventsQueue_->async([self = shared_from_this()] {
        // Cleared before counting, so an addition that lands during the count can queue another
        // decision instead of going unnoticed.
        self->additionCheckQueued_.store(false);
        self->decideOnThreshold(self->maxNotifyLimit());
    });
}

bool OVEventsQueue::flush(std::chrono::milliseconds timeout) {
    // Waiting for its own queue would only run into the time-out.
    assert(!storageQueue_->isCurrent() && "flush() waits for the storage queue");
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<bool> flushed;
    };
    // Shared with the storage queue, which may run the flush after this call gave up waiting.
    auto outcome = std::make_shared<Outcome>();
    // The queue is serial, so additions queued before this call reach the store before it is
    // flushed.
    storageQueue_->async([self = shared_from_this(), outcome] {
        const bool flushed = self->storage_->flush();
        {
            std::lock_guard lock(outcome->mutex);
            outcome->flushed = flushed;
        }
        outcome->done.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    if (!outcome->done.wait_for(lock, timeout, [&] { return outcome->flushed.has_value(); })) {
        platform::log("statistics: the store was not flushed in time; unsaved events may be lost");
        return false;
    }
    return *outcome->flushed;
}

// Bypasses the store: an event that is not delivered is neither saved nor retried here. The
// completion runs on the global queue and gets true only for a 2xx answer, false at once when the
// endpoint is unreachable.
void OVEventsQueue::notifyEvent(OVStatisticEvent event, std::function<void(bool)> completion) {
    platform::DispatchQueue::global()->async(
        [self = shared_from_this(), event = std::move(event), completion = std::move(completion)] {
            bool delivered = false;
            if (self->reachability_->isReachable()) {
                OVEventNotifierResult result = self->eventNotifier_->notifyEvents({event});
                delivered = !result.error && result.status() == 2;
            }
            if (completion) completion(delivered);
        });
}

void OVEventsQueue::notifyEventsIfReachedLimit(std::uint64_t limit) {
    if (!notifying_.load()) return;
    statisticEventsQueue_->async([self = shared_from_this(), limit] { self->decideOnThreshold(limit); });
}

// With a limit of 25, 30 stored events upload now if the endpoint is reachable; 10 wait for the
// timer. At 0 no timer is armed, because the next successful addition finds none pending and comes
// back here.
void OVEventsQueue::decideOnThreshold(std::uint64_t limit) {
    QUILLON_ASSERT_ON_QUEUE(statisticEventsQueue_);
    std::optional<std::uint64_t> count;
    storageQueue_->sync([&] { count = storage_->eventsCount(); });
    if (count && *count >= limit && reachability_->isReachable()) {
        notifyEvents();
        return;
    }
    if (count && *count == 0) return;
    // Events wait (or the count could not be read): the timer tries again.
    if (hasPendingTimer()) return;
    scheduleNotifyingTimer();
}

void OVEventsQueue::notifyEvents() {
    QUILLON_ASSERT_ON_QUEUE(statisticEventsQueue_);
    std::optional<platform::Expected<std::vector<OVStatisticEvent>, std::string>> fetched;
    storageQueue_->sync([&] { fetched.emplace(storage_->fetchEvents(maxNotifyLimit())); });
    if (!fetched->hasValue()) {
        platform::log("statistics: cannot read stored events: " + fetched->error());
        scheduleNotifyingTimer();
        return;
    }
    notifyEvents(fetched->value());
}

// Errors, 5xx, 429 and the 1xx and 3xx classes keep the events; 2xx and the other 4xx remove them.
// The delay is the configured interval unless a 5xx or 429 answer replaces it.
void OVEventsQueue::notifyEvents(const std::vector<OVStatisticEvent>& events) {
    QUILLON_ASSERT_ON_QUEUE(statisticEventsQueue_);
    const OVEventNotifierResult result = eventNotifier_->notifyEvents(events);

    // An empty batch says nothing about event sizes; and a limit of 0 would make every new
    // event start an upload of the whole store.
    const bool emptyBatch = result.error && result.error->code == OVEventNotifierError::emptyBatch;
    if (!emptyBatch) maxNotifyLimit_.store(std::max<std::uint64_t>(1, result.recommendedNextEventsCount));

    // Removes what was written into the body, not what was fetched: if 18 of 25 events fit, 7 stay
    // stored. The sync finishes the removal before the next decision can count or fetch, so those
    // events are not sent again.
    auto removePackaged = [&] { storageQueue_->sync([&] { storage_->removeEvents(result.packagedEvents); }); };

    double delay = configuration_.notifyTimeInterval;
    const int status = result.status();
    if (result.error) {
        platform::debugLog("statistics: upload of " + std::to_string(result.packagedEvents.size()) +
                           " events failed (error " + std::to_string(result.error->code) + "); kept");
    } else if (status == 5) {
        delay = env_.delayer->nextDelay();
    } else if (status == 4 && result.response->statusCode == kOVHTTPURLResponseStatusCodeTooManyRequests) {
        // "Too many requests" asks to come back later: the batch always stays.
        const auto header = result.response->header("Retry-After");
        // Retry-After can be seconds or an HTTP date, hence the clock. A missing or unreadable
        // header falls back to the backoff delay.
        const auto retryAfter = header ? retryAfterDelay(*header, env_.clock()) : std::nullopt;
        delay = retryAfter ? *retryAfter : env_.delayer->nextDelay();
    } else if (status == 4) {
        // A refused batch is dropped so it cannot hold up later ones; the backoff is not reset,
        // which only a 2xx does.
        removePackaged();
    } else if (status == 2) {
        removePackaged();
        env_.delayer->reset();
    }
    if (!result.error) {
        platform::debugLog("statistics: uploaded " + std::to_string(result.packagedEvents.size()) + " events, status " +
                           std::to_string(result.response->statusCode));
    }
    // Armed after every upload, even when stopped meanwhile: its firing then does nothing.
    scheduleNotifyingTimer(delay);
}

bool OVEventsQueue::hasPendingTimer() const {
    std::lock_guard lock(timerMutex_);
    return timer_ != nullptr;
}

void OVEventsQueue::scheduleNotifyingTimer() { scheduleNotifyingTimer(configuration_.notifyTimeInterval); }

void OVEventsQueue::scheduleNotifyingTimer(double seconds) {
    std::weak_ptr<OVEventsQueue> weak = weak_from_this();
    std::lock_guard lock(timerMutex_);
    if (timer_) timer_->invalidate();
    // Tells a late firing from the current one: if timer 4 is replaced by timer 5 while its
    // callback is already on the way, the callback finds 5 and returns.
    const std::uint64_t generation = ++timerGeneration_;
    timer_ = env_.timers->schedule(seconds, [weak, generation] {
        if (auto self = weak.lock()) self->notifyingTimerDidFire(generation);
    });
}

void OVEventsQueue::invalidateNotifyingTimer() {
    std::lock_guard lock(timerMutex_);
    if (timer_) timer_->invalidate();
    timer_.reset();
    // Invalidating may come too late for a callback already under way; the new number makes it
    // return without effect.
    ++timerGeneration_;
}

void OVEventsQueue::notifyingTimerDidFire(std::uint64_t generation) {
    {
        std::lock_guard lock(timerMutex_);
        if (generation != timerGeneration_) return;  // replaced or cancelled meanwhile
        // Clears the pending state, so that decideOnThreshold can arm a new timer if events still
        // wait.
        timer_.reset();
    }
    notifyEventsIfReachedLimit(1);
}

}  // namespace ovrel
