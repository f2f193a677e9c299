/*
 * Gives the tests control over timers, event data and the network. The manual scheduler holds each
 * timer's action until a test fires it, and drain() then blocks until the queue's work has run, so
 * firing and checking can follow each other on one thread. Event builders supply dated events, the
 * collector client sets up faults and reads uploads back over HTTP, and a loopback server sends
 * fixed bytes. The collector client and the server report their own trouble as test failures.
 */
#include "tests/ovrel/support/ovrel_test_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ovrel/ulid.h"
#include "platform/http/http_transport.h"

namespace ovrel_testing {

// Firing and invalidating both set done, so an entry leaves the pending state once and never
// returns to it. The mutex guards action and done; seconds is written before the entry is shared
// and stays fixed afterwards.
struct ManualTimerScheduler::Entry final : ovrel::OVScheduledTimer {
    double seconds = 0;
    std::function<void()> action;
    std::mutex mutex;
    bool done = false;

    void invalidate() override {
        std::lock_guard lock(mutex);
        done = true;
        action = nullptr;
    }
    bool pending() {
        std::lock_guard lock(mutex);
        return !done;
    }
};

// The caller and entries_ share one entry, so invalidate() on the returned handle is seen here
// too. Finished entries stay in the list, which makes armedCount() a running total.
std::shared_ptr<ovrel::OVScheduledTimer> ManualTimerScheduler::schedule(double seconds, std::function<void()> action) {
    auto entry = std::make_shared<Entry>();
    entry->seconds = seconds;
    entry->action = std::move(action);
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    return entry;
}

std::vector<double> ManualTimerScheduler::pendingIntervals() const {
    std::lock_guard lock(mutex_);
    std::vector<double> intervals;
    for (const auto& entry : entries_) {
        if (entry->pending()) intervals.push_back(entry->seconds);
    }
    return intervals;
}

std::optional<double> ManualTimerScheduler::onlyPendingInterval() const {
    auto intervals = pendingIntervals();
    // EXPECT records the failure without returning, as a function with a result needs; the size
    // check below then keeps front() off an empty list.
    EXPECT_EQ(intervals.size(), 1u) << "expected exactly one pending timer";
    if (intervals.size() != 1) return std::nullopt;
    return intervals.front();
}

std::size_t ManualTimerScheduler::armedCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

bool ManualTimerScheduler::fireLatest() {
    std::shared_ptr<Entry> latest;
    {
        std::lock_guard lock(mutex_);
        // Locks are taken in the order mutex_, then the entry's mutex, as in pendingIntervals().
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if ((*it)->pending()) {
                latest = *it;
                break;
            }
        }
    }
    if (!latest) return false;
    std::function<void()> action;
    {
        // Marking the entry done and taking its action out together lets it fire only once. The
        // action then runs with no lock held, because it may schedule a new timer or invalidate
        // this one, and both need these mutexes.
        std::lock_guard lock(latest->mutex);
        latest->done = true;
        std::swap(action, latest->action);
    }
    // The action is empty if another thread invalidated the entry after the search; the result is
    // still true.
    if (action) action();
    return true;
}

void drain(const ovrel::OVEventsQueue& queue) {
    // Store calls may hand decisions on; decisions only wait on the store.
    for (int round = 0; round < 2; ++round) {
        queue.storageQueue()->sync([] {});
        queue.statisticEventsQueue()->sync([] {});
    }
}

ovrel::OVStatisticEvent makeEvent(const std::string& identifier, const std::string& name, int secondsAfter) {
    ovrel::OVStatisticEvent event(identifier, name);
    event.date = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000 + secondsAfter));
    return event;
}

std::vector<ovrel::OVStatisticEvent> makeEvents(int n, const std::string& name) {
    std::vector<ovrel::OVStatisticEvent> events;
    const auto start = std::chrono::system_clock::now() - std::chrono::seconds(n);
    for (int i = 0; i < n; ++i) {
        ovrel::OVStatisticEvent event(ovrel::ULID().ulidString(), name);
        // For n = 3 the dates lie 3, 2 and 1 seconds before now, so none is in the future.
        event.date = start + std::chrono::seconds(i);
        event.parameters = nlohmann::json{{"uuid", "device"}, {"index", i}};
        events.push_back(std::move(event));
    }
    return events;
}

QUrl Collector::endpoint() const {
    QUrl url = baseUrl_;
    url.setPath(QStringLiteral("/event"));
    return url;
}

void Collector::fail(int status, int count, const QString& retryAfter) const {
    QJsonObject body{{QStringLiteral("status"), status}, {QStringLiteral("count"), count}};
    // Only a null string leaves the field out; an empty but non-null one is still sent.
    if (!retryAfter.isNull()) body.insert(QStringLiteral("retryAfter"), retryAfter);
    platform::HttpRequest request;
    request.url = baseUrl_;
    request.url.setPath(QStringLiteral("/standin/statistics/fail"));
    request.method = "POST";
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.setHeader("Content-Type", "application/json");
    auto result = platform::HttpTransport::shared()->sendAndWait(request);
    ASSERT_TRUE(result.response) << "cannot reach the stand-in";
    ASSERT_EQ(result.response->statusCode, 200) << result.response->body.toStdString();
}

QJsonArray Collector::getArray(const QString& path) const {
    platform::HttpRequest request;
    request.url = baseUrl_;
    request.url.setPath(path);
    auto result = platform::HttpTransport::shared()->sendAndWait(request);
    // An empty array alone could satisfy a check for zero entries, so the failure is recorded here
    // as well.
    if (!result.response || result.response->statusCode != 200) {
        ADD_FAILURE() << "GET " << path.toStdString() << " failed";
        return {};
    }
    return QJsonDocument::fromJson(result.response->body).array();
}

QJsonArray Collector::events() const { return getArray(QStringLiteral("/standin/statistics/events")); }

QJsonArray Collector::requests() const { return getArray(QStringLiteral("/standin/statistics/requests")); }

std::vector<std::string> Collector::eventIds() const {
    std::vector<std::string> ids;
    for (const auto& value : events()) ids.push_back(value.toObject().value(QStringLiteral("event_id")).toString().toStdString());
    return ids;
}

quint16 unusedPort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) return 0;
    return server.serverPort();  // closed again when server goes
}

RawAnswerServer::RawAnswerServer(QByteArray answer) : answer_(std::move(answer)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port is still 0 at bind(), so the system picks the port and getsockname() reads it back.
    // On failure no thread starts and port_ stays 0.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot listen on a loopback port";
        return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
        while (!stopping_.load()) {
            pollfd poller{listenFd_, POLLIN, 0};
            // The 50 ms limit brings the thread back to stopping_ even when nobody connects.
            if (::poll(&poller, 1, 50) <= 0) continue;
            const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // Read what the request sent so far, answer, close.
            char buffer[65536];
            pollfd reader{client, POLLIN, 0};
            // Closing a socket with unread input can reset the connection and lose the answer, so
            // the request is read first, waiting at most a second for it.
            if (::poll(&reader, 1, 1000) > 0) (void)::read(client, buffer, sizeof buffer);
            (void)::write(client, answer_.constData(), static_cast<size_t>(answer_.size()));
            ::shutdown(client, SHUT_RDWR);
            ::close(client);
        }
    });
}

RawAnswerServer::~RawAnswerServer() {
    stopping_.store(true);
    // The thread still polls listenFd_, so it must have ended before the descriptor is closed.
    // After a failed constructor there is no thread to join.
    if (thread_.joinable()) thread_.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

QUrl RawAnswerServer::url(const QString& path) const {
    QUrl url(QStringLiteral("http://127.0.0.1:%1").arg(port_));
    url.setPath(path);
    return url;
}

}  // namespace ovrel_testing
