/*
 * Follows the server list from the raw answer to the ordered list of servers: decoding the body,
 * keeping the servers with the wanted protocol and region, sorting them by distance, and stepping
 * from one to the next. Decoding is tested alone with a table of bodies, and the provider through
 * a scripted transport whose answers must be queued before the refresh that uses them. A last test
 * fetches a list over HTTP from a local process. The refresh helper turns the provider's callback
 * into a blocking call, so the tests can read the list right after it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "app/secure_connection/servers_provider.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/http_transport.h"
#include "platform/http/scripted_transport.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"

using namespace app;

namespace {

const QUrl kListUrl(QStringLiteral("https://servers.example/serverlist/v2/"));

// The outcome of one refresh. done is kept apart from error because a missing error means success,
// and so can't show whether the completion has run.
struct Refresh {
    bool done = false;
    std::optional<ConnectionError> error;
};

// Refreshes provider and waits for its completion.
Refresh refresh(ServersProvider& provider) {
    // Shared with the callback because the wait below can time out: a completion that arrives
    // after this function has returned still writes to living memory.
    auto outcome = std::make_shared<Refresh>();
    provider.retrieveServers(SecureConnectionProtocolType::ikev2, SecureConnectionRegion::us,
                             [outcome](std::optional<ConnectionError> error) {
                                 // The list is written and read on the interface thread only.
                                 EXPECT_TRUE(platform::isMainThread());
                                 outcome->done = true;
                                 outcome->error = std::move(error);
                             });
    // EXPECT_ and not ASSERT_, because the function returns a value. After a timeout the test is
    // marked as failed, but the caller still gets a result without an error.
    EXPECT_TRUE(testing_support::waitFor([&] { return outcome->done; }));
    return *outcome;
}

// Keeps the provider's order, so comparing the result with a list of addresses checks the sorting
// as well as the selection.
std::vector<QString> addresses(const ServersProvider& provider) {
    std::vector<QString> result;
    for (const auto& server : provider.servers()) result.push_back(server.address);
    return result;
}

// GoogleTest builds a new fixture object for each test, so a test begins with an empty list and no
// recorded requests.
class ServerListTest : public ::testing::Test {
protected:
    // Must stay declared before provider: members are initialised in the order of declaration, and
    // the provider's initialiser takes this pointer. Sharing it lets a test queue answers and read
    // requests while the provider uses it.
    std::shared_ptr<platform::ScriptedHttpTransport> transport = std::make_shared<platform::ScriptedHttpTransport>();
    ServersProvider provider{std::make_unique<TrevixEndpointCommunication>(kListUrl, transport)};
};

}  // namespace

TEST(ServerListDecoding, RefusesEveryAnswerThatIsNotAnObjectOfCompleteRecords) {
    // The inside of a valid record without its braces, so that cases can put it under a key of
    // their own.
    const char* good = R"("hostname": "h", "country": "US", "protocols": {"ikev2": true}, "distance": 1)";
    struct Case {
        const char* name;
        QByteArray body;
        // Concerns the form of the answer only. An empty object and a record with no protocols
        // both decode, though neither gives the provider a server to use.
        bool decodes;
    };
    const Case cases[] = {
        {"complete record", QByteArray("{\"1.2.3.4\": {") + good + "}}", true},
        {"integer and fractional distances", R"({"a": {"hostname": "h", "country": "US", "protocols": {}, "distance": 2.5}})", true},
        {"empty object", "{}", true},
        {"array", "[]", false},
        {"not JSON", "servers", false},
        {"record not an object", R"({"a": 1})", false},
        {"no distance", R"({"a": {"hostname": "h", "country": "US", "protocols": {"ikev2": true}}})", false},
        {"no hostname", R"({"a": {"country": "US", "protocols": {"ikev2": true}, "distance": 1}})", false},
        {"no country", R"({"a": {"hostname": "h", "protocols": {"ikev2": true}, "distance": 1}})", false},
        {"no protocols", R"({"a": {"hostname": "h", "country": "US", "distance": 1}})", false},
        {"distance as text", R"({"a": {"hostname": "h", "country": "US", "protocols": {}, "distance": "1"}})", false},
        {"hostname as number", R"({"a": {"hostname": 7, "country": "US", "protocols": {}, "distance": 1}})", false},
        {"protocol flag as text", R"({"a": {"hostname": "h", "country": "US", "protocols": {"ikev2": "yes"}, "distance": 1}})", false},
        {"protocols as array", R"({"a": {"hostname": "h", "country": "US", "protocols": ["ikev2"], "distance": 1}})", false},
        {"one bad record among good ones",
         QByteArray("{\"b\": {") + good + "}, \"a\": {\"hostname\": \"h\", \"country\": \"US\", \"protocols\": {}}}", false},
    };
    // Decoding is all or nothing: in the last case the record "b" is complete, but "a" has no
    // distance, and the whole answer is refused.
    for (const Case& c : cases) {
        const auto decoded = decodeServerList(c.body);
        EXPECT_EQ(bool(decoded), c.decodes) << c.name;
        if (!decoded) {
            EXPECT_FALSE(decoded.error().isEmpty()) << c.name;
        }
    }
    const auto decoded = decodeServerList(QByteArray("{\"1.2.3.4\": {") + good + "}}");
    ASSERT_TRUE(decoded);
    // The key of each record is the server's address; it does not appear inside the record itself.
    const ServerData& record = decoded->at(QStringLiteral("1.2.3.4"));
    EXPECT_EQ(record.host, "h");
    EXPECT_EQ(record.region, "US");
    EXPECT_EQ(record.availableProtocols.at(QStringLiteral("ikev2")), true);
    EXPECT_FLOAT_EQ(record.distance, 1.0f);
}

TEST_F(ServerListTest, KeepsUsIkev2ServersNearestFirstAndWalksThemInOrder) {
    // The records are out of order, and the four that must drop out have the smallest distances, 1
    // to 4, so one let through by mistake would head the list. They fail by a flag set to false, a
    // missing ikev2 entry, "us" in lower case (the region is compared with case) and another
    // country. What is left sorts as 10, 20.5 and 30.
    transport->enqueueResponse(200, R"({
        "10.0.0.3": {"hostname": "far.example", "country": "US", "protocols": {"ikev2": true}, "distance": 30},
        "10.0.0.1": {"hostname": "near.example", "country": "US", "protocols": {"ikev2": true, "openvpn": false}, "distance": 10},
        "10.0.0.2": {"hostname": "mid.example", "country": "US", "protocols": {"ikev2": true}, "distance": 20.5},
        "10.0.0.9": {"hostname": "off.example", "country": "US", "protocols": {"ikev2": false}, "distance": 1},
        "10.0.0.8": {"hostname": "none.example", "country": "US", "protocols": {"openvpn": true}, "distance": 2},
        "10.0.0.7": {"hostname": "lower.example", "country": "us", "protocols": {"ikev2": true}, "distance": 3},
        "10.0.0.6": {"hostname": "ca.example", "country": "CA", "protocols": {"ikev2": true}, "distance": 4}
    })");
    const Refresh outcome = refresh(provider);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(addresses(provider), (std::vector<QString>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
    EXPECT_EQ(provider.servers().front().host, "near.example");

    // One refresh makes one request: a POST with neither body nor headers. The protocol and region
    // are therefore applied to the answer here and not sent to the server.
    ASSERT_EQ(transport->requests().size(), 1u);
    const platform::HttpRequest request = transport->requests().front();
    EXPECT_EQ(request.url, kListUrl);
    EXPECT_EQ(request.method, "POST");
    EXPECT_TRUE(request.body.isEmpty());
    EXPECT_TRUE(request.headers.isEmpty());

    const ServerConfiguration near{"10.0.0.1", "near.example"};
    const ServerConfiguration mid{"10.0.0.2", "mid.example"};
    const ServerConfiguration far{"10.0.0.3", "far.example"};
    EXPECT_EQ(provider.closest(), near);
    EXPECT_EQ(provider.next(near), mid);
    EXPECT_EQ(provider.next(mid), far);
    // The last server and an unknown server both give nullopt, so a caller can't tell the end of
    // the list from a server that is not on it.
    EXPECT_EQ(provider.next(far), std::nullopt);
    EXPECT_EQ(provider.next(ServerConfiguration{"10.0.0.1", "other.example"}), std::nullopt);
    EXPECT_EQ(far.description(), "10.0.0.3; far.example");

    // A refresh replaces the list: a server that left it has no next one.
    transport->enqueueResponse(200, R"({"10.0.0.5": {"hostname": "new.example", "country": "US", "protocols": {"ikev2": true}, "distance": 1}})");
    refresh(provider);
    EXPECT_EQ(addresses(provider), (std::vector<QString>{"10.0.0.5"}));
    EXPECT_EQ(provider.next(near), std::nullopt);
}

TEST_F(ServerListTest, FailedAnswersEmptyTheListWithTheirOwnError) {
    const QByteArray oneServer =
        R"({"10.0.0.1": {"hostname": "near.example", "country": "US", "protocols": {"ikev2": true}, "distance": 1}})";
    // One answer that must leave the list empty, and whether it also counts as an error.
    struct Case {
        const char* name;
        std::optional<platform::HttpResult> answer;  // none: the transport refuses the connection
        // An unsuccessful HTTP status, an empty body and a list without a fitting server give an
        // empty list and no error. Only a body that can't be decoded or a failed transport reports
        // one.
        bool error;
        QString domain;
    };
    // The 404 carries a body that would decode to one good server. The empty list expected for it
    // shows that the status decides before the body is looked at.
    const Case cases[] = {
        {"404 with a body", platform::HttpResult::fromResponse({404, {}, oneServer, {}}), false, {}},
        {"500 without a body", platform::HttpResult::fromResponse({500, {}, {}, {}}), false, {}},
        {"200 without a body", platform::HttpResult::fromResponse({200, {}, {}, {}}), false, {}},
        {"200 with no qualifying server",
         platform::HttpResult::fromResponse({200, {}, R"({"a": {"hostname": "h", "country": "DE", "protocols": {"ikev2": true}, "distance": 1}})", {}}),
         false, {}},
        {"array body", platform::HttpResult::fromResponse({200, {}, "[]", {}}), true, "ServerListDecodingErrorDomain"},
        {"record without distance",
         platform::HttpResult::fromResponse({200, {}, R"({"a": {"hostname": "h", "country": "US", "protocols": {"ikev2": true}}})", {}}),
         true, "ServerListDecodingErrorDomain"},
        {"transport failure", std::nullopt, true, "ServerListTransportErrorDomain"},
    };
    for (const Case& c : cases) {
        // Fills the list first, since an empty list afterwards proves something only if there was
        // a server to remove. The provider and transport serve all cases, so each case queues two
        // answers and uses both up with its two refreshes.
        transport->enqueueResponse(200, oneServer);
        refresh(provider);
        ASSERT_EQ(provider.servers().size(), 1u) << c.name;
        if (c.answer) {
            transport->enqueue(*c.answer);
        } else {
            transport->enqueue(platform::HttpResult::fromError(platform::HttpError::Code::connectionRefused, QStringLiteral("refused")));
        }
        const Refresh outcome = refresh(provider);
        EXPECT_TRUE(provider.servers().empty()) << c.name;
        EXPECT_EQ(provider.closest(), std::nullopt) << c.name;
        EXPECT_EQ(outcome.error.has_value(), c.error) << c.name;
        if (outcome.error) {
            EXPECT_EQ(outcome.error->domain, c.domain) << c.name;
            EXPECT_FALSE(outcome.error->localizedDescription.isEmpty()) << c.name;
        }
    }
}

TEST(ServerListStandin, TheStandinServesItsListOverHttp) {
    testing_support::StandinProcess standin;
    // Without the running process there is no address to ask, so the test ends here with the
    // reason the process gave.
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    // No transport is passed, unlike in the fixture, so the endpoint uses its default one and the
    // request really travels over HTTP.
    ServersProvider provider(std::make_unique<TrevixEndpointCommunication>(standin.url(QStringLiteral("/serverlist/v2/"))));
    const Refresh outcome = refresh(provider);
    EXPECT_FALSE(outcome.error);
    // The built-in list: three IKEv2 servers in the US, nearest first; the nearer servers that do
    // not offer IKEv2 or are elsewhere are left out.
    EXPECT_EQ(addresses(provider), (std::vector<QString>{"198.51.100.10", "198.51.100.11", "198.51.100.12"}));
}
