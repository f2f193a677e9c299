#pragma once

#include <QJsonArray>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ovrel/events_queue.h"
#include "ovrel/reachability.h"
#include "ovrel/statistic_event.h"
#include "ovrel/timer.h"

namespace ovrel_testing {

// One-shot timers that fire only when the test says so, on the test's thread.
class ManualTimerScheduler final : public ovrel::OVTimerScheduler {
public:
    std::shared_ptr<ovrel::OVScheduledTimer> schedule(double seconds, std::function<void()> action) override;

    // Intervals of the timers neither fired nor invalidated, oldest first.
    std::vector<double> pendingIntervals() const;
    // The one pending interval; a test failure unless exactly one timer is pending.
    std::optional<double> onlyPendingInterval() const;
    // How many timers were armed so far.
    std::size_t armedCount() const;
    // Fires the newest pending timer on this thread; false when none is pending.
    bool fireLatest();

private:
    struct Entry;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

// Reachability the test switches by hand.
class FakeReachability final : public ovrel::OVStatisticEndpointReachability {
public:
    explicit FakeReachability(bool reachable) { setReachableValue(reachable); }
    void set(bool reachable) { setReachableValue(reachable); }
};

// A clock that stands still until the test moves it.
class FakeClock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point now) : now_(now) {}
    ovrel::OVClock clock() {
        return [this] { return now_.load(); };
    }
    std::atomic<std::chrono::system_clock::time_point> now_;
};

// Waits until every store call and decision the queue has been given so far is done.
void drain(const ovrel::OVEventsQueue& queue);

// An event with a fixed identifier and name, dated seconds after a fixed moment.
ovrel::OVStatisticEvent makeEvent(const std::string& identifier, const std::string& name, int secondsAfter = 0);
// n events with fresh ULID identifiers, dated one second apart in order.
std::vector<ovrel::OVStatisticEvent> makeEvents(int n, const std::string& name = "test_event");

// The stand-in statistics collector, reached over HTTP.
class Collector {
public:
    explicit Collector(QUrl baseUrl) : baseUrl_(std::move(baseUrl)) {}
    QUrl endpoint() const;  // <base>/event
    // Answers the next count uploads with status (and the Retry-After text when given).
    void fail(int status, int count, const QString& retryAfter = {}) const;
    QJsonArray events() const;    // stored event objects, oldest first
    QJsonArray requests() const;  // one entry per upload
    std::vector<std::string> eventIds() const;

private:
    QJsonArray getArray(const QString& path) const;
    QUrl baseUrl_;
};

// A loopback TCP port on which nothing listens.
quint16 unusedPort();

// A loopback server that answers every connection with the same bytes and closes it.
class RawAnswerServer {
public:
    explicit RawAnswerServer(QByteArray answer);
    ~RawAnswerServer();
    QUrl url(const QString& path) const;

private:
    QByteArray answer_;
    int listenFd_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace ovrel_testing
