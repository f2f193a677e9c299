#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "ovrel/event_notifier.h"
#include "tests/ovrel/support/ovrel_test_support.h"
#include "tests/support/standin_process.h"

using namespace ovrel;
using ovrel_testing::Collector;
using ovrel_testing::makeEvent;
using ovrel_testing::makeEvents;

namespace {

// This is 100 seconds after the moment makeEvent() counts from, and it stays fixed so that
// repeated serialisations have the same length.
const TimePoint kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1700000100));

// An event whose JSON object is exactly `size` bytes long.
OVStatisticEvent eventOfSize(const std::string& id, std::size_t size) {
    // The length is first measured with an empty field "f", then the field is filled with the
    // missing number of bytes. Each 'x' takes one byte in JSON, so the sum is exact. The size must
    // not be below the measured length, or the unsigned subtraction would wrap around.
    OVStatisticEvent event(id, "n");
    const std::size_t bare = serializeStatisticEvent(event, kNow).size();
    event.parameters = nlohmann::json{{"f", ""}};
    const std::size_t withField = serializeStatisticEvent(event, kNow).size();
    (*event.parameters)["f"] = std::string(size - withField, 'x');
    EXPECT_GT(size, bare);
    EXPECT_EQ(serializeStatisticEvent(event, kNow).size(), size);
    return event;
}

// Throws on malformed text, which the EXPECT_NO_THROW check below relies on.
nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text); }

}  // namespace

TEST(EventSerialization, EventObjectKeys) {
    OVStatisticEvent event = makeEvent("01HZY0000000000000000000AB", "app_launch", 10);
    // Two of these keys collide with the event's own: event_id, which the event sets, and payload,
    // which it does not set yet.
    event.parameters = nlohmann::json{{"uuid", "dev"}, {"event_id", "from parameters"}, {"payload", "param payload"},
                                      {"count", 3}};
    // The current time is 90 seconds after the event, and the difference is event time minus
    // current time, hence -90.
    auto object = parsed(serializeStatisticEvent(event, *event.date + std::chrono::seconds(90)));
    EXPECT_EQ(object["uuid"], "dev");
    EXPECT_EQ(object["count"], 3);
    EXPECT_EQ(object["event_id"], "01HZY0000000000000000000AB");  // the event's own value wins
    EXPECT_EQ(object["event_name"], "app_launch");
    EXPECT_NEAR(object["event_time_diff"].get<double>(), -90.0, 1e-9);
    EXPECT_EQ(object["payload"], "param payload");  // kept while the event has no payload

    event.payload = nlohmann::json{{"answer", 9}, {"text", "a\"b"}};
    object = parsed(serializeStatisticEvent(event, kNow));
    ASSERT_TRUE(object["payload"].is_string());  // JSON text inside JSON text
    // The payload has to be parsed a second time, which shows that the quote inside "a\"b"
    // survives both levels of escaping.
    EXPECT_EQ(parsed(object["payload"].get<std::string>()), *event.payload);

    OVStatisticEvent empty;  // no identifier, name, date, parameters or payload
    EXPECT_EQ(serializeStatisticEvent(empty, kNow), "{}");

    OVStatisticEvent badText("id", std::string("bad\xff utf-8"));  // replaced, never refused
    EXPECT_NO_THROW(parsed(serializeStatisticEvent(badText, kNow)));
}

TEST(EventSerialization, BatchBodyStaysUnderTheCap) {
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;
        std::size_t packaged;
    };
    // The running total starts with the 11 bytes of {"events":[ and adds each event plus one comma
    // from the second on. It must stay below 8192: 11 + 4000 + 1 + 4180 = 8192 is refused, while
    // an event of 4179 bytes gives 8191 and is taken. The first event is exempt, since otherwise
    // an oversized one could never leave.
    const Case cases[] = {
        {"one event: no comma", {500}, 1},
        {"three of 3000 bytes: 11 + 3000, + 3001 = 6012, + 3001 = 9013 is not below 8192", {3000, 3000, 3000}, 2},
        {"a first event above the cap goes alone", {10000, 100}, 1},
        {"exactly at the cap is too much", {4000, 8192 - 11 - 4000 - 1}, 1},
        {"one byte below the cap fits", {4000, 8192 - 11 - 4000 - 2}, 2},
    };
    for (const auto& c : cases) {
        std::vector<OVStatisticEvent> events;
        std::string expected = "{\"events\":[";
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            events.push_back(eventOfSize("id" + std::to_string(i), c.sizes[i]));
            // Only the events expected to be packaged enter the expected text, so the comparison
            // also proves their order and the commas.
            if (i < c.packaged) {
                if (i > 0) expected += ",";
                expected += serializeStatisticEvent(events.back(), kNow);
            }
        }
        expected += "]}";
        std::size_t packaged = 0;
        const QByteArray body = serializeEvents(events, 8192, &packaged, kNow);
        EXPECT_EQ(packaged, c.packaged) << c.what;
        EXPECT_EQ(body.toStdString(), expected) << c.what;
    }
}


class EventNotifierTest : public ::testing::Test {
protected:
    testing_support::StandinProcess standin_;
    // Must be declared after standin_, whose address it reads during initialisation.
    Collector collector_{standin_.baseUrl()};
};

TEST_F(EventNotifierTest, PostsAGzipBatchAndRecommendsTheNextSize) {
    ASSERT_TRUE(standin_.isRunning());
    auto estimator = std::make_shared<OVMovingAverageEstimator>();
    OVHTTPEventNotifier notifier(collector_.endpoint(), estimator);
    auto events = makeEvents(3);
    events[1].payload = nlohmann::json{{"k", "v"}};

    std::size_t packaged = 0;
    // Measures the body before compression, because that size, not the gzip size, goes into the
    // estimate.
    const auto bodySize = serializeEvents(events, 8192, &packaged).size();
    OVEventNotifierResult result = notifier.notifyEvents(events);
    ASSERT_FALSE(result.error);
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode, 200);
    EXPECT_EQ(result.status(), 2);
    EXPECT_EQ(result.packagedEvents, events);
    // The same formula as in the estimator, from its starting count of 25. A body of 300 bytes for
    // three events would give 0.25 x 81.92 + 18.75 = 39.23, so 39.
    const auto expectedNext = static_cast<std::uint64_t>(0.25 * 8192.0 / (double(bodySize) / 3) + 0.75 * 25);
    EXPECT_EQ(result.recommendedNextEventsCount, expectedNext);
    EXPECT_EQ(estimator->currentEventsCount(), expectedNext);

    const QJsonArray requests = collector_.requests();
    ASSERT_EQ(requests.size(), 1);
    const QJsonObject request = requests[0].toObject();
    EXPECT_EQ(request["status"].toInt(), 200);
    EXPECT_TRUE(request["gzip"].toBool());
    EXPECT_EQ(request["contentType"].toString(), "application/json");
    EXPECT_EQ(request["contentEncoding"].toString(), "gzip");
    // The header arrives as text and the measured size as a number, so the header is converted
    // before comparing.
    EXPECT_EQ(request["contentLength"].toString().toLongLong(), request["bodySize"].toInteger());

    const QJsonArray stored = collector_.events();
    ASSERT_EQ(stored.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject object = stored[i].toObject();
        EXPECT_EQ(object["event_id"].toString().toStdString(), events[i].identifier);
        EXPECT_EQ(object["uuid"].toString(), "device");
        // makeEvents() dates its events before now, so each difference is negative.
        EXPECT_LT(object["event_time_diff"].toDouble(), 0.0);
    }
    EXPECT_EQ(QJsonDocument::fromJson(stored[1].toObject()["payload"].toString().toUtf8()).object()["k"].toString(), "v");
}

TEST_F(EventNotifierTest, ReportsEveryKindOfFailure) {
    ASSERT_TRUE(standin_.isRunning());
    // Must live as long as the cases that use its address, since its destructor stops the server.
    ovrel_testing::RawAnswerServer garbage("this is not HTTP\r\n\r\n");
    const QUrl closed(QStringLiteral("http://127.0.0.1:%1/event").arg(ovrel_testing::unusedPort()));
    struct Case {
        const char* what;
        QUrl url;
        OVHTTPEventNotifier::Compressor compressor;
        int eventCount;
        OVEventNotifierError::Code code;
        bool consultsEstimator;
    };
    // Only the empty batch leaves the estimator alone and recommends 0. The other failures still
    // have a serialised size to learn from, even when nothing was sent.
    const Case cases[] = {
        {"empty batch", collector_.endpoint(), {}, 0, OVEventNotifierError::emptyBatch, false},
        {"nothing listens", closed, {}, 2, OVEventNotifierError::transferFailed, true},
        {"an answer that is not HTTP", garbage.url("/event"), {}, 2, OVEventNotifierError::transferFailed, true},
        {"compression fails: not sent",
         collector_.endpoint(),
         [](const QByteArray&) { return std::optional<QByteArray>(); },
         2,
         OVEventNotifierError::compressionFailed,
         true},
    };
    for (const auto& c : cases) {
        // No estimator is passed in, yet the failed tries below still recommend a count, so the
        // notifier does not depend on the caller for one.
        OVHTTPEventNotifier notifier(c.url, nullptr, {nullptr, c.compressor});
        const OVEventNotifierResult result = notifier.notifyEvents(makeEvents(c.eventCount));
        ASSERT_TRUE(result.error) << c.what;
        EXPECT_EQ(result.error->code, c.code) << c.what;
        EXPECT_FALSE(result.response) << c.what;
        EXPECT_EQ(result.status(), 0) << c.what;
        if (c.code == OVEventNotifierError::transferFailed) {
            EXPECT_TRUE(result.error->underlying) << c.what;
        }
        EXPECT_EQ(result.recommendedNextEventsCount != 0, c.consultsEstimator) << c.what;
        // A failed batch is still listed in packagedEvents, so the caller can tell which events
        // the error concerns.
        EXPECT_EQ(result.packagedEvents.size(), static_cast<std::size_t>(c.eventCount)) << c.what;
    }
    EXPECT_EQ(collector_.requests().size(), 0) << "neither the empty nor the uncompressible batch may be sent";
}

// The hundreds digit is the class only for codes from 100 to 599. Anything else gives 0, the same
// value status() has without a response, so 99 and 600 count as no known class.
TEST(StatusClass, DividesByAHundredWithinOneToFive) {
    const std::pair<int, int> cases[] = {{200, 2}, {204, 2}, {299, 2}, {302, 3}, {404, 4}, {429, 4},
                                         {503, 5}, {599, 5}, {100, 1}, {99, 0},  {600, 0}, {0, 0}};
    for (auto [code, expected] : cases) EXPECT_EQ(statusClass(code), expected) << code;
}
