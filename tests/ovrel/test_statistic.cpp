#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <set>

#include "ovrel/sqlite_storage.h"
#include "ovrel/statistic.h"
#include "ovrel/ulid.h"
#include "tests/ovrel/support/ovrel_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"

using namespace ovrel;
using namespace ovrel_testing;
using testing_support::waitFor;

namespace {

class StatisticTest : public ::testing::Test {
protected:
    // Googletest builds a new fixture for each test, so the path lies in a fresh directory and one
    // test's events never enter another's counts.
    QString storePath() const { return dir_.filePath(kOVEventStoreFileName); }
    std::shared_ptr<OVStorage> store() {
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void. A failed open is recorded and the null pointer is still returned.
        auto storage = OVSQLiteStorage::open(storePath());
        EXPECT_TRUE(storage);
        return storage;
    }
    // An instance that never reaches a server.
    std::unique_ptr<OVStatistic> offline(nlohmann::json parameters = nullptr) {
        return std::make_unique<OVStatistic>(
            std::make_shared<OVHTTPEventNotifier>(QUrl(QStringLiteral("http://127.0.0.1:9/event"))), store(),
            std::make_shared<FakeReachability>(false), std::move(parameters));
    }
    // Called before a test reads eventsCount(), which asks the storage directly and not the queue.
    static void drainQueue(OVStatistic& statistic) { drain(*statistic.eventsQueue()); }

    QTemporaryDir dir_;
};

}  // namespace

TEST_F(StatisticTest, EventsCarryBaseParametersOverlaidWithTheirOwn) {
    auto statistic = offline({{"uuid", "base-device"}, {"platform", "macOS"}, {"shared", "base"}});
    statistic->setProductVersion("3.1");
    EXPECT_EQ(statistic->deviceID(), "base-device");
    EXPECT_EQ(statistic->parameters()["platform"], "Linux") << "the platform is always this system's";

    // Clock readings on both sides bracket the event's date, so no tolerance has to be guessed.
    const auto before = std::chrono::system_clock::now();
    const OVStatisticEvent own = statistic->createStatisticEvent("e", {{"shared", "mine"}, {"platform", "other"}},
                                                                 {{"answer", 42}});
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(own.name, "e");
    // The base went in with "macOS" and reports "Linux", yet the event's own "other" wins here. So
    // only the base refuses a foreign platform, while an event may override any of these keys. The
    // product version comes from the setter.
    EXPECT_EQ(*own.parameters, (nlohmann::json{{"uuid", "base-device"}, {"platform", "other"}, {"shared", "mine"},
                                               {"product_version", "3.1"}}));
    EXPECT_EQ(own.payload, std::optional<nlohmann::json>(nlohmann::json{{"answer", 42}}));
    ASSERT_TRUE(own.date);
    EXPECT_GE(*own.date, before);
    EXPECT_LE(*own.date, after);
    EXPECT_TRUE(ulid::Unmarshal(own.identifier).has_value());
    EXPECT_EQ(statistic->parameters()["shared"], "base") << "an event's own value never changes the base";

    // Clearing the device ID drops the "uuid" key from later events instead of leaving a null
    // value in it.
    statistic->setDeviceID(std::nullopt);
    const OVStatisticEvent plain = statistic->createStatisticEvent("e");
    EXPECT_FALSE(plain.parameters->contains("uuid"));
    EXPECT_FALSE(plain.payload.has_value());
    EXPECT_EQ((*own.parameters)["uuid"], "base-device") << "events made before keep their copy";

    // Not objects: refused and ignored, the event is still made.
    const OVStatisticEvent odd = statistic->createStatisticEvent("e", nlohmann::json::array({1, 2}));
    EXPECT_EQ((*odd.parameters)["shared"], "base");

    // The loop runs well within a second or two, so the time parts hardly differ and uniqueness
    // rests on the random part. The set swallows repeats, so one duplicate would give 99.
    std::set<std::string> ids;
    for (int i = 0; i < 100; ++i) ids.insert(statistic->createStatisticEvent("same second").identifier);
    EXPECT_EQ(ids.size(), 100u);
}

TEST_F(StatisticTest, UploadsThroughTheCollector) {
    testing_support::StandinProcess standin;
    ASSERT_TRUE(standin.isRunning());
    Collector collector(standin.baseUrl());

    OVStatistic statistic(collector.endpoint(), store(), {{"uuid", "device-1"}});
    statistic.setProductVersion("1.0");
    statistic.startNotifying();
    statistic.notifyStatisticEvent("with_payload", {{"event_source", "user"}}, {{"step", "one"}});
    // The loop starts at 1 because the event with a payload already counts: 1 + 24 = 25 events,
    // enough for an upload without waiting longer.
    for (int i = 1; i < 25; ++i) statistic.notifyStatisticEvent("plain");

    ASSERT_TRUE(waitFor([&] { return collector.events().size() == 25; }));
    const QJsonObject first = collector.events()[0].toObject();
    EXPECT_EQ(first["event_name"].toString(), "with_payload");
    EXPECT_EQ(first["event_source"].toString(), "user");
    EXPECT_EQ(first["uuid"].toString(), "device-1");
    EXPECT_EQ(first["platform"].toString(), "Linux");
    EXPECT_EQ(first["product_version"].toString(), "1.0");
    // 26 characters is the length of a ULID in text form.
    EXPECT_EQ(first["event_id"].toString().size(), 26);
    EXPECT_LE(first["event_time_diff"].toDouble(), 0.0);
    // The payload travels as JSON text inside a string field, so it has to be parsed a second
    // time.
    EXPECT_EQ(QJsonDocument::fromJson(first["payload"].toString().toUtf8()).object()["step"].toString(), "one");
    // The collector can hold the batch before the client has dealt with the answer, hence the
    // drain before the count. Zero shows that uploaded events leave the storage.
    drainQueue(statistic);
    EXPECT_EQ(statistic.eventsQueue()->storage()->eventsCount(), std::optional<std::uint64_t>(0));
    statistic.stopNotifying();
}

TEST_F(StatisticTest, StoredEventsSurviveANewInstance) {
    testing_support::StandinProcess standin;
    ASSERT_TRUE(standin.isRunning());
    Collector collector(standin.baseUrl());

    std::vector<std::string> earlier;
    {
        OVStatistic first(collector.endpoint(), store());  // never started: events only wait
        for (int i = 0; i < 3; ++i) {
            const auto event = first.createStatisticEvent("earlier");
            earlier.push_back(event.identifier);
            first.eventsQueue()->addEvent(event);
        }
        // Draining inside the block lets the three added events be processed before this instance
        // goes away and the next one opens the same file.
        drainQueue(first);
    }
    OVStatistic second(collector.endpoint(), store());
    second.startNotifying();
    for (int i = 0; i < 22; ++i) second.notifyStatisticEvent("later");  // 25 stored: uploaded at once

    ASSERT_TRUE(waitFor([&] { return collector.events().size() == 25; }));
    const auto ids = collector.eventIds();
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 3), earlier) << "the oldest go first";
    second.stopNotifying();
}

TEST_F(StatisticTest, ImmediateSendsAreNeverStored) {
    testing_support::StandinProcess standin;
    ASSERT_TRUE(standin.isRunning());
    Collector collector(standin.baseUrl());
    OVStatistic statistic(collector.endpoint(), store());
    auto unreachable = offline();

    struct Case {
        const char* what;
        OVStatistic* statistic;
        int faultStatus;
        bool delivered;
        int requests;  // at the collector afterwards
    };
    // The collector lives through all rows and "requests" is a running total, so the order
    // matters: 1 after the first send, 2 after the failed one, still 2 when nothing goes out.
    const Case cases[] = {
        {"reachable, 2xx", &statistic, 0, true, 1},
        {"reachable, 503", &statistic, 503, false, 2},
        {"unreachable: nothing sent", unreachable.get(), 0, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fault covers one request, so this row uses it up. A faultStatus of 0 sets none.
        if (c.faultStatus) collector.fail(c.faultStatus, 1);
        std::atomic<int> calls{0};
        std::atomic<bool> delivered{false};
        // The result is stored before the counter goes up, so a wait that sees the counter move
        // can read the result.
        c.statistic->immediatelyNotifyStatisticEvent("now", nullptr, nullptr, [&](bool ok) {
            delivered = ok;
            ++calls;
        });
        ASSERT_TRUE(waitFor([&] { return calls.load() > 0; }));
        // The extra 20 ms leave room for a second callback, so the check below means exactly once
        // and not at least once.
        testing_support::spinFor(std::chrono::milliseconds(20));
        EXPECT_EQ(calls.load(), 1);
        EXPECT_EQ(delivered.load(), c.delivered);
        EXPECT_EQ(collector.requests().size(), c.requests);
        drainQueue(*c.statistic);
        EXPECT_EQ(c.statistic->eventsQueue()->storage()->eventsCount(), std::optional<std::uint64_t>(0));
    }
    // The request answered with 503 counts as a request but leaves no event, so only the first
    // row's event is here.
    EXPECT_EQ(collector.events().size(), 1);
}

TEST_F(StatisticTest, WithoutAUsableEndpointEventsAreKept) {
    OVStatistic statistic(QUrl(), store());
    statistic.startNotifying();
    // 30 is above the 25 that trigger an upload elsewhere in these tests, so the events stay
    // because the empty URL gives them nowhere to go, not because too few are waiting.
    for (int i = 0; i < 30; ++i) statistic.notifyStatisticEvent("kept");
    drainQueue(statistic);
    EXPECT_EQ(statistic.eventsQueue()->storage()->eventsCount(), std::optional<std::uint64_t>(30));
    statistic.stopNotifying();
}
