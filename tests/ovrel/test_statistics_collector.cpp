#include <gtest/gtest.h>

#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/compression/gzip.h"
#include "platform/http/http_transport.h"
#include "tests/ovrel/support/ovrel_test_support.h"
#include "tests/support/standin_process.h"

using namespace ovrel_testing;

namespace {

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

QByteArray gz(const QByteArray& text) { return platform::gzipCompress(text).value_or(QByteArray()); }

const QByteArray kGoodEvent = R"({"event_id":"01HZY0000000000000000000AB","event_name":"e","payload":"{\"a\":1}"})";

}  // namespace

TEST(StatisticsCollector, AcceptsWellFormedBatchesOnly) {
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
    const Case cases[] = {
        {"a good batch", gz("{\"events\":[" + kGoodEvent + "]}"), "application/json", "gzip", 200},
        {"not gzip-encoded", "{\"events\":[" + kGoodEvent + "]}", "application/json", "", 400},
        {"gzip announced, plain body", "{\"events\":[" + kGoodEvent + "]}", "application/json", "gzip", 400},
        {"a truncated gzip stream", gz("{\"events\":[" + kGoodEvent + "]}").left(20), "application/json", "gzip", 400},
        {"not JSON", gz("events"), "application/json", "gzip", 400},
        {"another content type", gz("{\"events\":[" + kGoodEvent + "]}"), "text/plain", "gzip", 415},
        {"no events", gz("{\"events\":[]}"), "application/json", "gzip", 400},
        {"an event that is not an object", gz("{\"events\":[1]}"), "application/json", "gzip", 400},
        {"a short event_id", gz(R"({"events":[{"event_id":"01","event_name":"e"}]})"), "application/json", "gzip", 400},
        {"a payload that is not JSON text",
         gz(R"({"events":[{"event_id":"01HZY0000000000000000000AB","event_name":"e","payload":{"a":1}}]})"),
         "application/json", "gzip", 400},
    };
    for (const auto& c : cases) {
        const auto result = post(collector.endpoint(), c.body, c.contentType, c.encoding);
        ASSERT_TRUE(result.response) << c.what;
        EXPECT_EQ(result.response->statusCode, c.status) << c.what;
    }
    EXPECT_EQ(collector.requests().size(), static_cast<qsizetype>(std::size(cases)));
    EXPECT_EQ(collector.eventIds(), std::vector<std::string>{"01HZY0000000000000000000AB"}) << "only the good batch is kept";

    ASSERT_TRUE(standin.restart());
    EXPECT_EQ(Collector(standin.baseUrl()).events().size(), 1) << "events survive a restart";
}

TEST(StatisticsCollector, InjectsFailuresFromTheCommandLine) {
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

    QProcess bad;
    QTemporaryDir dir;
    bad.start(qEnvironmentVariable("QUILLON_STANDINS"),
              {QStringLiteral("--data"), dir.path(), QStringLiteral("--statistics-fail"), QStringLiteral("often")});
    ASSERT_TRUE(bad.waitForFinished(10000));
    EXPECT_EQ(bad.exitCode(), 2) << "a malformed option is refused";
}
