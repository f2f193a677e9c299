#include "ovrel/events_queue.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <cctype>

#include "common/constants.h"
#include "platform/core/fatal.h"
#include "platform/core/log.h"

namespace ovrel {

namespace {

std::string queueLabel(const char* name) { return std::string(shared::kCorvaneBaseBundleID) + ".ovrel." + name; }

// An HTTP-date in any of its three forms, always GMT:
//   IMF-fixdate "Sun, 06 Nov 1994 08:49:37 GMT", RFC 850 "Sunday, 06-Nov-94 08:49:37 GMT",
//   asctime "Sun Nov  6 08:49:37 1994".
// The weekday is skipped: it adds nothing, and Qt would check it against a two-digit year's
// 20th-century reading.
std::optional<std::chrono::system_clock::time_point> parseHttpDate(const QByteArray& text,
                                                                   std::chrono::system_clock::time_point now) {
    const QString value = QString::fromLatin1(text).simplified();
    const qsizetype comma = value.indexOf(QLatin1Char(','));
    const qsizetype space = value.indexOf(QLatin1Char(' '));
    if (space < 0) return std::nullopt;
    const QString withoutWeekday = comma >= 0 ? value.mid(comma + 1).trimmed() : value.mid(space + 1);
    struct Form {
        const char* format;
        bool afterComma;
        bool twoDigitYear;
    };
    static const Form kForms[] = {
        {"dd MMM yyyy hh:mm:ss 'GMT'", true, false},
        {"dd-MMM-yy hh:mm:ss 'GMT'", true, true},
        {"MMM d hh:mm:ss yyyy", false, false},
    };
    const QLocale c = QLocale::c();
    for (const Form& form : kForms) {
        if (form.afterComma != (comma >= 0)) continue;
        const QDateTime parsed = c.toDateTime(withoutWeekday, QString::fromLatin1(form.format));
        if (!parsed.isValid()) continue;
        QDate date = parsed.date();
        if (form.twoDigitYear) {
            // A two-digit year is the latest year with those digits not more than 50 years ahead.
            const int currentYear =
                QDateTime::fromSecsSinceEpoch(std::chrono::system_clock::to_time_t(now), Qt::UTC).date().year();
            int year = currentYear - currentYear % 100 + date.year() % 100;
            if (year > currentYear + 50) year -= 100;
            date.setDate(year, date.month(), date.day());
        }
        const QDateTime utc(date, parsed.time(), Qt::UTC);
        if (!utc.isValid()) continue;
        return std::chrono::system_clock::time_point(std::chrono::milliseconds(utc.toMSecsSinceEpoch()));
    }
    return std::nullopt;
}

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
    if (!env_.timers) env_.timers = OVTimerScheduler::mainRunLoop();
    if (!env_.clock) env_.clock = systemClock();
    if (!env_.delayer) env_.delayer = std::make_shared<OVExponentialDelayer>(kBackoffMinDelay, kBackoffMaxDelay);
}

OVEventsQueue::~OVEventsQueue() {
    reachability_->removeReachableObserver(reachabilityToken_);
    invalidateNotifyingTimer();
}

void OVEventsQueue::observeReachability() {
    std::weak_ptr<OVEventsQueue> weak = weak_from_this();
    reachabilityToken_ = reachability_->addReachableObserver([weak](bool reachable) {
        if (!reachable) return;
        if (auto self = weak.lock()) self->notifyEventsIfReachedLimit(1);
    });
}

void OVEventsQueue::startNotifying() {
    std::lock_guard lock(notifyingMutex_);
    if (notifying_.load()) return;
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
        self->notifyEventsIfReachedLimit(self->maxNotifyLimit());
    });
}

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
    statisticEventsQueue_->async([self = shared_from_this(), limit] {
        std::optional<std::uint64_t> count;
        self->storageQueue_->sync([&] { count = self->storage_->eventsCount(); });
        if (count && *count >= limit && self->reachability_->isReachable()) {
            self->notifyEvents();
            return;
        }
        if (count && *count == 0) return;
        // Events wait (or the count could not be read): the timer tries again.
        if (self->hasPendingTimer()) return;
        self->scheduleNotifyingTimer();
    });
}

void OVEventsQueue::notifyEvents() {
    std::optional<platform::Expected<std::vector<OVStatisticEvent>, std::string>> fetched;
    storageQueue_->sync([&] { fetched.emplace(storage_->fetchEvents(maxNotifyLimit())); });
    if (!fetched->hasValue()) {
        platform::log("statistics: cannot read stored events: " + fetched->error());
        scheduleNotifyingTimer();
        return;
    }
    notifyEvents(fetched->value());
}

void OVEventsQueue::notifyEvents(const std::vector<OVStatisticEvent>& events) {
    const OVEventNotifierResult result = eventNotifier_->notifyEvents(events);

    // An empty batch says nothing about event sizes; and a limit of 0 would make every new
    // event start an upload of the whole store.
    const bool emptyBatch = result.error && result.error->code == OVEventNotifierError::emptyBatch;
    if (!emptyBatch) maxNotifyLimit_.store(std::max<std::uint64_t>(1, result.recommendedNextEventsCount));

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
        auto retryAfter = retryAfterDelay(*result.response);
        delay = retryAfter ? *retryAfter : env_.delayer->nextDelay();
    } else if (status == 4) {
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

std::optional<double> OVEventsQueue::retryAfterDelay(const platform::HttpResponse& response) const {
    const auto header = response.header("Retry-After");
    if (!header) return std::nullopt;
    const QByteArray value = header->trimmed();
    const bool digitsOnly = !value.isEmpty() && std::all_of(value.begin(), value.end(), [](char ch) {
        return std::isdigit(static_cast<unsigned char>(ch)) != 0;
    });
    if (digitsOnly) {
        bool ok = false;
        const double seconds = value.toDouble(&ok);
        if (ok && seconds > 0) return seconds;
        return std::nullopt;
    }
    const auto now = env_.clock();
    if (auto date = parseHttpDate(value, now); date && *date > now) {
        return std::chrono::duration<double>(*date - now).count();
    }
    return std::nullopt;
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
    const std::uint64_t generation = ++timerGeneration_;
    timer_ = env_.timers->schedule(seconds, [weak, generation] {
        if (auto self = weak.lock()) self->notifyingTimerDidFire(generation);
    });
}

void OVEventsQueue::invalidateNotifyingTimer() {
    std::lock_guard lock(timerMutex_);
    if (timer_) timer_->invalidate();
    timer_.reset();
    ++timerGeneration_;
}

void OVEventsQueue::notifyingTimerDidFire(std::uint64_t generation) {
    {
        std::lock_guard lock(timerMutex_);
        if (generation != timerGeneration_) return;  // replaced or cancelled meanwhile
        timer_.reset();
    }
    notifyEventsIfReachedLimit(1);
}

}  // namespace ovrel
