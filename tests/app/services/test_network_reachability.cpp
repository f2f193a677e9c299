/*
 * Checks an object that works out network reachability from two inputs: flags reported by the
 * system and a probe that sends a request to a URL. Most tests replace the flags, the probe and
 * the timers with fakes, so nothing moves until the test says so. Starting the notifier launches a
 * probe, finishLatest ends it, and a flags change or a fired timer launches the next. Outcomes are
 * read from the object, from the statuses its change handler saw and from two kinds of
 * notification. The tests about real connections use the HTTP probe against local sockets.
 */
#include <QTcpServer>

#include <gtest/gtest.h>

#include <vector>

#include "app/services/network_reachability.h"
#include "platform/http/http_transport.h"
#include "platform/notifications/notification_center.h"
#include "tests/app/support/manual_timers.h"
#include "tests/support/loopback_http_server.h"
#include "tests/support/qt_wait.h"

using namespace app;
using app_testing::ManualTimers;
using NetworkStatus = CWNetworkStatus;
namespace flags = reachability_flags;

namespace {

// Assigning current alone changes the flags silently, as needed before an object is created;
// change also tells the observers.
class FakeFlags final : public ReachabilityFlagsSource {
public:
    // No value stands for flags that cannot be read, which is not the same as flags of 0.
    std::optional<std::uint32_t> current;
    std::optional<std::uint32_t> currentFlags() const override { return current; }
    platform::ObservationToken observe(Handler handler) override { return observers_.add(std::move(handler)); }
    // The value is stored before the observers run, so one that reads currentFlags in its handler
    // gets the new flags.
    void change(std::uint32_t value) {
        current = value;
        observers_.notify(value);
    }

private:
    platform::ObserverList<std::uint32_t> observers_;
};

// Probes that end when the test says so.
class FakeProbe final : public ReachabilityProbe {
public:
    // One started probe. The entry stays in the list after it has ended or been cancelled, so the
    // size of the list is the number of probes started so far.
    struct Pending {
        QUrl url;
        double timeout;
        Completion completion;
        bool cancelled = false;
    };
    // Records the probe and returns without completing it. The entry is shared with the returned
    // cancel function, which therefore stays valid when the vector grows.
    Cancel start(const QUrl& url, double timeoutSeconds, Completion completion) override {
        probes.push_back(std::make_shared<Pending>(Pending{url, timeoutSeconds, std::move(completion)}));
        auto probe = probes.back();
        // Cancelling just sets the mark; the completion runs when the test calls it.
        return [probe] { probe->cancelled = true; };
    }
    // Ends the newest probe, as the real one does: cancelled probes report cancelled.
    void finishLatest(Result result) {
        // A failed ASSERT leaves this function but not the calling test.
        ASSERT_FALSE(probes.empty());
        // This copy keeps the entry alive during the completion, even if that starts another probe
        // and the vector reallocates.
        auto probe = probes.back();
        probe->completion(probe->cancelled ? Result::cancelled : result);
    }
    std::vector<std::shared_ptr<Pending>> probes;
};

// Holds the three fakes and counts what the object under test reports. Tests create the object
// through make once the notification observers are in place.
class Reachability : public ::testing::Test {
protected:
    // The flags are set before the object is created, because its first status is taken from them.
    std::shared_ptr<CWNetworkReachability> make(std::optional<std::uint32_t> initialFlags) {
        flagsSource->current = initialFlags;
        auto reachability = CWNetworkReachability::create(
            QUrl(QStringLiteral("https://probe.example.org/")), CWNetworkReachability::kDefaultRequestTimeout,
            [this](CWNetworkReachability& r) { statuses.push_back(r.networkStatus()); }, {flagsSource, probe, timers});
        reachabilityPosts = 0;
        // The notification centre is shared by the whole process, so posts are matched to the
        // object by its address.
        observed = reachability.get();
        return reachability;
    }

    void SetUp() override {
        auto& center = platform::NotificationCenter::defaultCenter();
        tokens.push_back(center.addObserver(kCWNetworkReachabilityDidChangeNotification, [this](const platform::Notification& n) {
            if (n.object == observed) ++reachabilityPosts;
        }));
        tokens.push_back(center.addObserver(kCWNetworkStatusDidChangeNotification, [this](const platform::Notification& n) {
            if (n.object == observed) ++statusPosts;
        }));
    }
    // The observers capture this fixture and the centre outlives it, so they have to be removed
    // before the fixture is destroyed.
    void TearDown() override {
        for (auto token : tokens) platform::NotificationCenter::defaultCenter().removeObserver(token);
    }

    std::shared_ptr<FakeFlags> flagsSource = std::make_shared<FakeFlags>();
    std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>();
    std::shared_ptr<ManualTimers> timers = std::make_shared<ManualTimers>();
    std::vector<NetworkStatus> statuses;  // as the change handler saw them
    // Counts changes between reachable and unreachable. The status count next to it also rises for
    // steps such as checking, so the two can differ.
    int reachabilityPosts = 0;
    int statusPosts = 0;
    const void* observed = nullptr;
    std::vector<platform::NotificationCenter::Token> tokens;
};

// Without the reachable bit the answer is no. With it, the answer is yes unless a connection is
// required; then it must be able to come up on traffic or on demand, and without the user's
// intervention. So reachable, required and on-traffic together pass, and adding the intervention
// bit to them fails.
TEST(ReachabilityFlags, StatusTable) {
    using namespace flags;
    struct Case {
        std::uint32_t flags;
        NetworkStatus status;
    } cases[] = {
        {0, NetworkStatus::notReachable},
        {kConnectionRequired | kConnectionOnTraffic, NetworkStatus::notReachable},  // Reachable clear
        {kReachable, NetworkStatus::reachable},
        {kReachable | kInterventionRequired, NetworkStatus::reachable},  // not required: the rest is not read
        {kReachable | kConnectionRequired, NetworkStatus::notReachable},
        {kReachable | kConnectionRequired | kConnectionOnTraffic, NetworkStatus::reachable},
        {kReachable | kConnectionRequired | kConnectionOnDemand, NetworkStatus::reachable},
        {kReachable | kConnectionRequired | kConnectionOnDemand | kInterventionRequired, NetworkStatus::notReachable},
        {kReachable | kConnectionRequired | kConnectionOnTraffic | kInterventionRequired, NetworkStatus::notReachable},
        {kReachable | kConnectionRequired | kInterventionRequired, NetworkStatus::notReachable},
        {kReachable | (1u << 18) | (1u << 16) | 1u, NetworkStatus::reachable},  // other bits are ignored
    };
    for (const auto& c : cases)
        EXPECT_EQ(CWNetworkReachability::reachabilityNetworkStatusForFlags(c.flags), c.status) << c.flags;
}

// The flags already say reachable and the probe confirms it. The status passes through checking on
// the way, but the object counts as reachable before and after.
TEST_F(Reachability, FlagsReachableThenAWorkingProbe) {
    auto reachability = make(flags::kReachable);
    // Set from the flags, silently.
    EXPECT_EQ(reachability->networkStatus(), NetworkStatus::reachable);
    EXPECT_TRUE(reachability->isReachable());
    EXPECT_EQ(statusPosts, 0);
    ASSERT_TRUE(reachability->startNotifier());
    // The first probe starts together with the notifier and does not wait for a timer.
    ASSERT_EQ(probe->probes.size(), 1u);
    EXPECT_EQ(probe->probes[0]->url, QUrl(QStringLiteral("https://probe.example.org/")));
    // The default timeout given to create reaches the probe unchanged, in seconds.
    EXPECT_EQ(probe->probes[0]->timeout, 10.0);
    probe->finishLatest(ReachabilityProbe::Result::answered);
    EXPECT_EQ(statuses, (std::vector<NetworkStatus>{NetworkStatus::checking, NetworkStatus::reachable}));
    // One post for each of the two statuses above.
    EXPECT_EQ(statusPosts, 2);
    EXPECT_EQ(reachabilityPosts, 0);  // it was reachable all along
    // A successful probe schedules no further one.
    EXPECT_TRUE(timers->pending().empty());
}

// An answer despite flags of 0 gives a status of its own, reachableByProbe. It counts as
// reachable, so going from unreachable to this is worth one reachability post.
TEST_F(Reachability, NoRouteButTheProbeAnswers) {
    auto reachability = make(0u);
    EXPECT_EQ(reachability->networkStatus(), NetworkStatus::notReachable);
    EXPECT_FALSE(reachability->isReachable());
    reachability->startNotifier();
    probe->finishLatest(ReachabilityProbe::Result::answered);  // an HTTP error status counts too
    EXPECT_EQ(statuses, (std::vector<NetworkStatus>{NetworkStatus::checking, NetworkStatus::reachableByProbe}));
    EXPECT_TRUE(reachability->isReachable());
    EXPECT_EQ(reachabilityPosts, 1);
}

// Unreadable flags start out as not reachable, like flags of 0, and an answered probe leads to the
// same status as it does for those.
TEST_F(Reachability, UnreadableFlagsLeaveTheProbeToDecide) {
    auto reachability = make(std::nullopt);
    EXPECT_EQ(reachability->networkStatus(), NetworkStatus::notReachable);
    EXPECT_EQ(reachability->callbackNetworkStatus(), NetworkStatus::notReachable);
    reachability->startNotifier();
    probe->finishLatest(ReachabilityProbe::Result::answered);
    EXPECT_EQ(reachability->networkStatus(), NetworkStatus::reachableByProbe);
}

// Whether the system has a network is the flags' word alone: a probe of a service that does not
// answer fails over a working network too.
TEST_F(Reachability, TheSystemsNetworkIsToldApartFromTheProbesAnswer) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> flags;
        // Flags that arrive after the start, while the first probe is in flight; no value means
        // that they stay as they were.
        std::optional<std::uint32_t> laterFlags;
        bool hasNetwork;
    } cases[] = {
        {"the service alone is down", flags::kReachable, std::nullopt, true},
        {"the system cannot tell", std::nullopt, std::nullopt, true},
        {"no network", 0u, std::nullopt, false},
        {"the network goes", flags::kReachable, 0u, false},
        {"the network comes", 0u, flags::kReachable, true},
        {"a connection that needs the user", flags::kReachable | flags::kConnectionRequired, std::nullopt, false},
    };
    // Each case ends with a failed probe, so isReachable is false throughout while hasNetwork
    // follows the latest flags. Unreadable flags count as having a network.
    for (const auto& c : cases) {
        auto reachability = make(c.flags);
        reachability->startNotifier();
        // Tests whether a value is present, not the value itself, since 0 is one of the changes to
        // deliver.
        if (c.laterFlags) flagsSource->change(*c.laterFlags);
        // After a flags change the newest probe is the replacement for the first one, and its
        // result is the one that counts.
        probe->finishLatest(ReachabilityProbe::Result::failed);
        EXPECT_FALSE(reachability->isReachable()) << c.what;
        EXPECT_EQ(reachability->hasNetwork(), c.hasNetwork) << c.what;
    }
}

// Follows one object through failure, timed retry, flags change and recovery. The post count rises
// when reachability flips and stays put when a retry ends like the one before.
TEST_F(Reachability, AFailingProbeRetriesEveryTenSecondsAndAFlagsChangeProbesAtOnce) {
    auto reachability = make(flags::kReachable);
    reachability->startNotifier();
    probe->finishLatest(ReachabilityProbe::Result::failed);
    // Starting reachable, so the failure is news.
    EXPECT_FALSE(reachability->isReachable());
    EXPECT_EQ(reachabilityPosts, 1);
    EXPECT_EQ(reachability->networkStatus(), NetworkStatus::notReachable);
    // The failure schedules a single restart ten seconds later.
    EXPECT_EQ(timers->pending(), std::vector<double>{10.0});

    // The restart probes again, and fails again: one restart pending at a time.
    ASSERT_TRUE(timers->fireOldest());
    // The fired timer launched the second probe.
    ASSERT_EQ(probe->probes.size(), 2u);
    EXPECT_EQ(reachability->networkStatus(), NetworkStatus::checking);
    probe->finishLatest(ReachabilityProbe::Result::failed);
    // The fired entry is gone and the new failure added one, so the list does not grow with each
    // retry.
    EXPECT_EQ(timers->pending(), std::vector<double>{10.0});
    EXPECT_EQ(reachabilityPosts, 1);  // still unreachable: no news

    // A flags change during the wait probes at once and drops the pending restart.
    flagsSource->change(0);
    ASSERT_EQ(probe->probes.size(), 3u);
    // Had the old restart stayed pending, it would later launch a probe that nobody needs.
    EXPECT_TRUE(timers->pending().empty());
    probe->finishLatest(ReachabilityProbe::Result::answered);
    // The flags are now 0, so the answer counts as reachable by probe and not as fully reachable.
    EXPECT_EQ(reachability->networkStatus(), NetworkStatus::reachableByProbe);
    EXPECT_EQ(reachabilityPosts, 2);

    // The flags come back: a new probe, and with its answer the full status.
    flagsSource->change(flags::kReachable);
    probe->finishLatest(ReachabilityProbe::Result::answered);
    EXPECT_EQ(reachability->networkStatus(), NetworkStatus::reachable);
    // Moving from reachableByProbe to reachable changes the status but not whether the site can be
    // reached, so the count stays at 2.
    EXPECT_EQ(reachabilityPosts, 2);
}

// A flags change while a probe is in flight cancels that probe and starts another. The old
// completion is then called directly with a failure, since finishLatest would end the newer one;
// the object has to recognise the result as stale.
TEST_F(Reachability, ANewProbeReplacesTheOneInFlight) {
    auto reachability = make(0u);
    reachability->startNotifier();
    flagsSource->change(flags::kReachable);
    ASSERT_EQ(probe->probes.size(), 2u);
    EXPECT_TRUE(probe->probes[0]->cancelled);
    // The replaced probe's late answer changes nothing.
    probe->probes[0]->completion(ReachabilityProbe::Result::failed);
    EXPECT_EQ(reachability->networkStatus(), NetworkStatus::checking);
    // A stale failure that was taken seriously would have scheduled a restart here.
    EXPECT_TRUE(timers->pending().empty());
}

// The result of stopNotifier tells whether there was anything to stop: false before the start,
// true once, then false again. Stopping also drops the pending restart.
TEST_F(Reachability, StartAndStop) {
    auto reachability = make(flags::kReachable);
    EXPECT_FALSE(reachability->stopNotifier());  // never started
    EXPECT_TRUE(probe->probes.empty());
    reachability->startNotifier();
    probe->finishLatest(ReachabilityProbe::Result::failed);
    EXPECT_EQ(timers->pending().size(), 1u);
    EXPECT_TRUE(reachability->stopNotifier());
    EXPECT_TRUE(timers->pending().empty());
    flagsSource->change(0);  // no longer followed
    EXPECT_EQ(probe->probes.size(), 1u);
    EXPECT_FALSE(reachability->stopNotifier());

    // A file URL cannot be probed, so create returns null and no object comes to exist.
    EXPECT_EQ(CWNetworkReachability::create(QUrl(QStringLiteral("file:///tmp/x")), 10.0, {}, {flagsSource, probe, timers}),
              nullptr);
}

// Shutting down releases what owns a thread (the probe's transport) at once, even with a probe
// in flight, keeps the last values and never probes again.
TEST_F(Reachability, ShutdownReleasesTheTransportAndStaysDown) {
    QTcpServer silent;  // never answers: the probe stays in flight
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    auto transport = std::make_shared<platform::QtHttpTransport>();
    // Watches the transport without owning it. The test moves its own pointer into the probe and
    // the probe into the object, so whether this expires depends on the object letting go.
    std::weak_ptr<platform::HttpTransport> weakTransport = transport;
    CWNetworkReachability::Dependencies dependencies{flagsSource, ReachabilityProbe::http(std::move(transport)), timers};
    // Set by hand because this test does not use make, which would install the fake probe.
    flagsSource->current = flags::kReachable;
    auto reachability = CWNetworkReachability::create(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort())),
                                                      10.0, {}, std::move(dependencies));
    ASSERT_TRUE(reachability->startNotifier());
    // Shutting down before the connection arrives would not cover a probe in flight. The zero wait
    // lets the server take in a connection without blocking between polls.
    ASSERT_TRUE(testing_support::waitFor([&] { return silent.hasPendingConnections() || silent.waitForNewConnection(0); }));
    EXPECT_FALSE(weakTransport.expired());

    reachability->shutdown();
    EXPECT_TRUE(weakTransport.expired());
    // The probe had not ended, so the last status is checking, and shutting down leaves it at
    // that.
    EXPECT_EQ(reachability->networkStatus(), NetworkStatus::checking);
    // After a shutdown the notifier cannot be started again, and with nothing running there is
    // nothing to stop.
    EXPECT_FALSE(reachability->startNotifier());
    EXPECT_FALSE(reachability->stopNotifier());
    reachability->shutdown();  // again: nothing
}

// The real probe, against a loopback server: any HTTP answer counts, a refused connection not.
TEST(HttpReachabilityProbe, AnyAnswerCounts) {
    app_testing::LoopbackHttpServer server;
    server.route("/up", {200, "text/plain", "ok"});
    auto probe = ReachabilityProbe::http();
    // Starts a probe and waits for its result. The completion writes to a local variable, which is
    // why the wait has to come before the return.
    auto ask = [&](const QUrl& url) {
        std::optional<ReachabilityProbe::Result> result;
        probe->start(url, 10.0, [&](ReachabilityProbe::Result r) { result = r; });
        EXPECT_TRUE(testing_support::waitFor([&] { return result.has_value(); }));
        return result;
    };
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.port());
    EXPECT_EQ(ask(QUrl(base + "/up")), ReachabilityProbe::Result::answered);
    EXPECT_EQ(ask(QUrl(base + "/missing")), ReachabilityProbe::Result::answered);  // 404
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    // Read before the close, because a server that no longer listens reports port 0.
    const quint16 port = closed.serverPort();
    closed.close();
    EXPECT_EQ(ask(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port))), ReachabilityProbe::Result::failed);

    // A server that never answers: the probe waits until it is cancelled.
    QTcpServer silent;
    // The system accepts connections for a listening socket, so the probe can connect, but nothing
    // here reads the request or answers it.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    std::optional<ReachabilityProbe::Result> cancelled;
    auto cancel = probe->start(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort())), 10.0,
                               [&](ReachabilityProbe::Result r) { cancelled = r; });
    cancel();
    // The completion may run after cancel has returned, so the result is awaited. A cancelled
    // probe must report cancelled and not failed, which would look like a network problem.
    ASSERT_TRUE(testing_support::waitFor([&] { return cancelled.has_value(); }));
    EXPECT_EQ(cancelled, ReachabilityProbe::Result::cancelled);
}

}  // namespace
