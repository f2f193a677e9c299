#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "ovrel/event_notifier.h"
#include "platform/compression/gzip.h"
#include "platform/http/http_transport.h"
#include "tests/ovrel/support/ovrel_test_support.h"
#include "tests/support/standin_process.h"

using namespace ovrel_testing;

namespace {

// Blocks until the exchange ends. An empty contentType or encoding leaves that header out
// altogether, which is how a row can send a body with no Content-Encoding. The result can come
// without a response, so callers assert on it before they read a status.
platform::HttpResult post(const QUrl& url, const QByteArray& body, const QByteArray& contentType = "application/json",
                          const QByteArray& encoding = "gzip") {
    platform::HttpRequest request;
    request.url = url;
    request.method = "POST";
    request.body = body;
    if (!contentType.isEmpty()) request.setHeader("Content-Type", contentType);
    if (!encoding.isEmpty()) request.setHeader("Content-Encoding", encoding);
    return platform::HttpTransport::shared()->sendAndWait(request);
}

// The control request carries plain JSON, so the encoding is passed as "" to switch off the gzip
// default. setPath() swaps only the path and keeps the server's host and port.
platform::HttpResult postFault(const QUrl& baseUrl, const QJsonObject& fault) {
    QUrl url = baseUrl;
    url.setPath(QStringLiteral("/standin/statistics/fail"));
    return post(url, QJsonDocument(fault).toJson(QJsonDocument::Compact), "application/json", "");
}

// A failed compression yields an empty body instead of ending the test here.
QByteArray gz(const QByteArray& text) { return platform::gzipCompress(text).value_or(QByteArray()); }

// The payload is JSON text inside a string, the same shape in which the client sends it.
const QByteArray kGoodEvent = R"({"event_id":"01HZY0000000000000000000AB","event_name":"e","payload":"{\"a\":1}"})";

}  // namespace

// Anything that is not a batch of event objects is refused; a batch is kept whatever its
// events hold.
TEST(StatisticsCollector, RefusesOnlyBodiesThatAreNoBatch) {
    testing_support::StandinProcess standin;
    ASSERT_TRUE(standin.isRunning());
    Collector collector(standin.baseUrl());
    struct Case {
        const char* what;
        QByteArray body;
        QByteArray contentType;
        QByteArray encoding;
        int status;
    };
    // The wrong content type is the one refusal answered with 415; the other bad rows get 400. In
    // the truncated row, left(20) keeps the fixed 10-byte gzip header and 10 more bytes, so the
    // stream begins correctly and then breaks off.
    const Case cases[] = {
        {"a good batch", gz("{\"events\":[" + kGoodEvent + "]}"), "application/json", "gzip", 200},
        {"not gzip-encoded", "{\"events\":[" + kGoodEvent + "]}", "application/json", "", 400},
        {"gzip announced, plain body", "{\"events\":[" + kGoodEvent + "]}", "application/json", "gzip", 400},
        {"a truncated gzip stream", gz("{\"events\":[" + kGoodEvent + "]}").left(20), "application/json", "gzip", 400},
        {"not JSON", gz("events"), "application/json", "gzip", 400},
        {"another content type", gz("{\"events\":[" + kGoodEvent + "]}"), "text/plain", "gzip", 415},
        {"no events key", gz("{\"event\":[" + kGoodEvent + "]}"), "application/json", "gzip", 400},
        {"events that are no list", gz("{\"events\":" + kGoodEvent + "}"), "application/json", "gzip", 400},
        {"no events", gz("{\"events\":[]}"), "application/json", "gzip", 400},
        {"an event that is not an object", gz("{\"events\":[1]}"), "application/json", "gzip", 400},
    };
    for (const auto& c : cases) {
        const auto result = post(collector.endpoint(), c.body, c.contentType, c.encoding);
        ASSERT_TRUE(result.response) << c.what;
        EXPECT_EQ(result.response->statusCode, c.status) << c.what;
    }
    // All ten posts count as requests, refused ones included, while eventIds() lists only events
    // that were kept.
    EXPECT_EQ(collector.requests().size(), static_cast<qsizetype>(std::size(cases)));
    EXPECT_EQ(collector.eventIds(), std::vector<std::string>{"01HZY0000000000000000000AB"}) << "only the good batch is kept";

    ASSERT_TRUE(standin.restart());
    // A new Collector is built from the base URL as it stands after the restart, so nothing
    // depends on the old address still holding.
    EXPECT_EQ(Collector(standin.baseUrl()).events().size(), 1) << "events survive a restart";
}

// Every event object the client can write is taken: a 4xx answer would delete the whole batch.
TEST(StatisticsCollector, AcceptsEveryEventTheClientCanWrite) {
    testing_support::StandinProcess standin;
    ASSERT_TRUE(standin.isRunning());
    Collector collector(standin.baseUrl());

    std::vector<ovrel::OVStatisticEvent> events;
    events.emplace_back();  // no identifier, name, date, parameters or payload: "{}"
    events.emplace_back("not a ULID", "");
    ovrel::OVStatisticEvent fromParameters;  // parameters stand in for the keys the event lacks
    // The keys get values of unexpected types: a number as identifier, an object as name, text as
    // time difference and an array as payload. "big" is 2^64 - 1, the largest unsigned 64-bit
    // integer, which does not fit a signed one.
    fromParameters.parameters = nlohmann::json{{"event_id", 5}, {"event_name", {{"x", 1}}},
                                               {"event_time_diff", "soon"}, {"payload", {1, 2}},
                                               {"big", 18446744073709551615ull}, {"nothing", nullptr}};
    events.push_back(fromParameters);
    // The byte 0xFF never occurs in valid UTF-8, and nlohmann's dump() throws on such text by
    // default. The notifier must still turn this name into JSON that the server can parse.
    ovrel::OVStatisticEvent odd = makeEvent("01HZY0000000000000000000AB", std::string("bad\xff name"), 1);
    odd.payload = nlohmann::json::array({"payload", "that is", "no object"});
    events.push_back(odd);
    ovrel::OVStatisticEvent scalarPayload("01HZY0000000000000000000AC", "scalar");
    scalarPayload.payload = 42;
    events.push_back(scalarPayload);

    ovrel::OVHTTPEventNotifier notifier(collector.endpoint());
    const auto result = notifier.notifyEvents(events);
    ASSERT_FALSE(result.error);
    // Without this check a 200 could belong to a smaller batch from which the notifier had dropped
    // an odd event.
    ASSERT_EQ(result.packagedEvents.size(), events.size());
    EXPECT_EQ(result.response->statusCode, 200) << result.response->body.toStdString();
    const QJsonArray stored = collector.events();
    ASSERT_EQ(stored.size(), static_cast<qsizetype>(events.size()));
    // The stored order follows the sending order, so index 0 is the empty event, which arrives
    // without filler keys. Index 4 is the scalar payload, where the number 42 has become the text
    // "42".
    EXPECT_TRUE(stored[0].toObject().isEmpty());
    EXPECT_EQ(stored[2].toObject().value(QStringLiteral("event_id")).toInt(), 5);
    EXPECT_EQ(stored[4].toObject().value(QStringLiteral("payload")).toString(), QStringLiteral("42"));
}

TEST(StatisticsCollector, InjectsFailuresFromTheCommandLine) {
    // The option holds status, number of requests and Retry-After value: "429:2:120" fails two
    // posts with 429 and "120", and the third gets 200.
    testing_support::StandinProcess standin({QStringLiteral("--statistics-fail"), QStringLiteral("429:2:120")});
    ASSERT_TRUE(standin.isRunning());
    Collector collector(standin.baseUrl());
    const QByteArray batch = gz("{\"events\":[" + kGoodEvent + "]}");
    for (int i = 0; i < 2; ++i) {
        const auto result = post(collector.endpoint(), batch);
        ASSERT_TRUE(result.response);
        EXPECT_EQ(result.response->statusCode, 429);
        EXPECT_EQ(result.response->header("Retry-After"), std::optional<QByteArray>("120"));
    }
    const auto result = post(collector.endpoint(), batch);
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode, 200);

    platform::HttpRequest get;
    get.url = collector.endpoint();
    const auto reachable = platform::HttpTransport::shared()->sendAndWait(get);
    ASSERT_TRUE(reachable.response);
    EXPECT_EQ(reachable.response->statusCode, 200);

    // The first value lacks the three-part form; the other two hide a line break in the last part.
    for (const char* option : {"often", "503:1:12\r\nX-Injected: 1", "503:1:12\n0"}) {
        QProcess bad;
        QTemporaryDir dir;
        // Started directly and not through StandinProcess, because here the process is meant to
        // exit and its exit code is the result. If an option were accepted, the server would keep
        // running and the wait would give up after 60 seconds.
        bad.start(qEnvironmentVariable("QUILLON_STANDINS"), {QStringLiteral("--data"), dir.path(),
                                                             QStringLiteral("--statistics-fail"), QString::fromLatin1(option)});
        ASSERT_TRUE(bad.waitForFinished(60000));
        EXPECT_EQ(bad.exitCode(), 2) << "a malformed option is refused: " << option;
    }
}

// A "retryAfter" that would break the answer's header apart is refused; the fault is not set.
TEST(StatisticsCollector, RefusesLineBreaksInTheInjectedRetryAfter) {
    testing_support::StandinProcess standin;
    ASSERT_TRUE(standin.isRunning());
    Collector collector(standin.baseUrl());
    // Covers CR LF followed by a header, a lone LF, a lone CR, and a CR at the very end.
    for (const char* retryAfter : {"120\r\nX-Injected: 1", "12\n0", "\r", "120\r"}) {
        const auto refused = postFault(standin.baseUrl(),
                                       {{"status", 429}, {"count", 1}, {"retryAfter", QString::fromLatin1(retryAfter)}});
        ASSERT_TRUE(refused.response);
        EXPECT_EQ(refused.response->statusCode, 400) << retryAfter;
    }
    // Had one of the four faults been set, its count of 1 would turn this post into a 429.
    const auto result = post(collector.endpoint(), gz("{\"events\":[" + kGoodEvent + "]}"));
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode, 200);
    EXPECT_FALSE(result.response->header("X-Injected"));
}
