#include <gtest/gtest.h>

#include <atomic>

#include <QTemporaryDir>

#include "ovrel/reachability.h"
#include "platform/notifications/notification_center.h"
#include "tests/ovrel/support/ovrel_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"

using namespace ovrel;
using namespace ovrel_testing;
using testing_support::waitFor;

namespace {

// System flags the test sets; observers are called at once on the test's thread.
class FakeFlags final : public OVReachabilityFlagsSource {
public:
    explicit FakeFlags(Flags flags) : flags_(flags) {}
    Flags currentFlags() const override { return flags_; }
    Token addFlagsObserver(Observer observer) override {
        observer_ = std::move(observer);
        return 1;
    }
    void removeFlagsObserver(Token) override { observer_ = nullptr; }
    void set(Flags flags) {
        flags_ = flags;
        if (observer_) observer_(flags);
    }

private:
    Flags flags_;
    Observer observer_;
};

// Records every change an observer sees.
struct Recorder {
    explicit Recorder(OVStatisticEndpointReachability& reachability) : reachability_(reachability) {
        token_ = reachability.addReachableObserver([this](bool value) {
            std::lock_guard lock(mutex_);
            values_.push_back(value);
        });
    }
    ~Recorder() { reachability_.removeReachableObserver(token_); }
    std::vector<bool> values() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

private:
    OVStatisticEndpointReachability& reachability_;
    OVStatisticEndpointReachability::Token token_;
    mutable std::mutex mutex_;
    std::vector<bool> values_;
};

}  // namespace

TEST(NetworkReachability, LoopbackIsReachableAtOnceAndBadURLsAreRefused) {
    auto reachability = OVNetworkReachability::create(QUrl(QStringLiteral("http://127.0.0.1:9/event")));
    ASSERT_TRUE(reachability);
    EXPECT_TRUE(reachability->isReachable());
    EXPECT_EQ(OVNetworkReachability::create(QUrl()), nullptr);
    EXPECT_EQ(OVNetworkReachability::create(QUrl(QStringLiteral("not a url"))), nullptr);
    // Another host goes through the system's network information; its answer depends on the
    // machine, but making and dropping it must be safe.
    EXPECT_TRUE(OVNetworkReachability::create(QUrl(QStringLiteral("https://collector.invalid/event"))));
    testing_support::spinFor(std::chrono::milliseconds(20));
}

TEST(NetworkReachability, WithoutSystemKnowledgeTheEndpointAnswersForItself) {
    const quint16 port = unusedPort();
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/event").arg(port));
    auto flags = std::make_shared<FakeFlags>(OVReachabilityFlagsSource::Flags::unknown);
    auto timers = std::make_shared<ManualTimerScheduler>();
    auto reachability = OVNetworkReachability::create(url, {flags, nullptr, timers});
    ASSERT_TRUE(reachability);
    Recorder recorder(*reachability);
    // The change is posted after the state flips, from the thread that saw it: wait for it.
    std::atomic<int> posted{0};
    platform::NotificationObservation observation(
        platform::NotificationCenter::defaultCenter(),
        platform::NotificationCenter::defaultCenter().addObserver(
            kOVNetworkReachabilityChangedNotification, [&](const platform::Notification&) { ++posted; }, nullptr,
            reachability.get()));

    // Nothing listens: the probe fails and is tried again 10 s later.
    ASSERT_TRUE(waitFor([&] { return !timers->pendingIntervals().empty(); }));
    EXPECT_EQ(timers->onlyPendingInterval(), 10.0);
    EXPECT_FALSE(reachability->isReachable());

    testing_support::StandinProcess standin({QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(standin.isRunning());
    ASSERT_TRUE(timers->fireLatest());
    ASSERT_TRUE(waitFor([&] { return reachability->isReachable(); }));
    ASSERT_TRUE(waitFor([&] { return posted == 1; }));
    EXPECT_EQ(recorder.values(), std::vector<bool>{true});
    EXPECT_TRUE(timers->pendingIntervals().empty());

    // The flags turn unreachable: unreachable at once, and a probe asks the endpoint, which
    // answers (any HTTP answer counts).
    flags->set(OVReachabilityFlagsSource::Flags::unreachable);
    // The probe may already have answered, so look at the recorded change rather than the value.
    ASSERT_GE(recorder.values().size(), 2u);
    EXPECT_FALSE(recorder.values()[1]);
    ASSERT_TRUE(waitFor([&] { return reachability->isReachable(); }));
    ASSERT_TRUE(waitFor([&] { return posted == 3; }));
    EXPECT_EQ(recorder.values(), (std::vector<bool>{true, false, true}));

    // Flags turning reachable while reachable change nothing.
    flags->set(OVReachabilityFlagsSource::Flags::reachable);
    EXPECT_EQ(recorder.values().size(), 3u);
}

TEST(NetworkReachability, UnreachableFlagsAtTheStartWaitForAChange) {
    auto flags = std::make_shared<FakeFlags>(OVReachabilityFlagsSource::Flags::unreachable);
    auto timers = std::make_shared<ManualTimerScheduler>();
    auto reachability =
        OVNetworkReachability::create(QUrl(QStringLiteral("http://127.0.0.1:9/event")), {flags, nullptr, timers});
    ASSERT_TRUE(reachability);
    testing_support::spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(reachability->isReachable());
    EXPECT_EQ(timers->armedCount(), 0u) << "no probe without a change";
    flags->set(OVReachabilityFlagsSource::Flags::reachable);
    EXPECT_TRUE(reachability->isReachable());
}

// Flags that turn unknown while the endpoint counts as unreachable leave the answer to the
// endpoint, as unknown flags at the start do.
TEST(NetworkReachability, FlagsTurningUnknownWhileUnreachableAskTheEndpoint) {
    const quint16 port = unusedPort();
    testing_support::StandinProcess standin({QStringLiteral("--port"), QString::number(port)});
    ASSERT_TRUE(standin.isRunning());
    auto flags = std::make_shared<FakeFlags>(OVReachabilityFlagsSource::Flags::unreachable);
    auto timers = std::make_shared<ManualTimerScheduler>();
    auto reachability = OVNetworkReachability::create(QUrl(QStringLiteral("http://127.0.0.1:%1/event").arg(port)),
                                                      {flags, nullptr, timers});
    ASSERT_TRUE(reachability);
    EXPECT_FALSE(reachability->isReachable());
    flags->set(OVReachabilityFlagsSource::Flags::unknown);
    EXPECT_TRUE(waitFor([&] { return reachability->isReachable(); }));
}
