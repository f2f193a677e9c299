// The secrets REST client over a scripted transport: the bytes on the wire, how answers decode,
// and that exactly one handler runs, later, on the network thread.
#include <gtest/gtest.h>

#include "engine/networking/secrets/secrets_network_manager.h"
#include "platform/core/deployment.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/scripted_transport.h"
#include "tests/engine/support/rest_client_testing.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using nlohmann::json;
using FetchedSecret = SecretsNetworkManager::FetchedSecret;

namespace {

using rest_client_testing::HeldTokens;
using rest_client_testing::Outcome;

using FetchOutcome = Outcome<std::vector<FetchedSecret>>;
using CreatedSecret = SecretsNetworkManager::CreatedSecret;
using CreateOutcome = Outcome<CreatedSecret>;
using RevisionOutcome = Outcome<std::int64_t>;

// Each helper below starts one request and returns at once with an outcome the test waits on, so
// several requests can be under way together. The completion lambda holds its own shared_ptr to
// the outcome, so an answer that arrives after the test has let go of it still has somewhere to
// go.
class SecretsRestClientTest : public rest_client_testing::ScriptedClientTest {
protected:
    // The base class comes first, since the transport passed to the manager is not set up here.
    // The tokens are made before the provider that is built from them.
    void SetUp() override {
        ScriptedClientTest::SetUp();
        tokens = std::make_shared<HeldTokens>();
        manager = SecretsNetworkManager::create(std::make_shared<DefaultNetworkConfigurationProvider>(tokens, "api.example.com"),
                                                transport);
    }

    std::shared_ptr<FetchOutcome> fetch(std::int64_t revision) {
        auto outcome = std::make_shared<FetchOutcome>();
        manager->fetchSecrets(revision, [outcome](auto result) { outcome->complete(std::move(result)); });
        return outcome;
    }
    std::shared_ptr<CreateOutcome> create(std::int64_t revision, shared::Bytes data) {
        auto outcome = std::make_shared<CreateOutcome>();
        manager->createSecret(revision, std::move(data), [outcome](auto result) { outcome->complete(std::move(result)); });
        return outcome;
    }
    // The id goes to the manager as it is, with no escaping here, so the tests see what the client
    // itself makes of awkward ids. A success carries just the new revision, where create gives an
    // id as well.
    std::shared_ptr<RevisionOutcome> update(std::int64_t revision, std::string id, shared::Bytes data) {
        auto outcome = std::make_shared<RevisionOutcome>();
        manager->updateSecret(revision, std::move(id), std::move(data),
                              [outcome](auto result) { outcome->complete(std::move(result)); });
        return outcome;
    }
    std::shared_ptr<RevisionOutcome> remove(std::int64_t revision, std::string id) {
        auto outcome = std::make_shared<RevisionOutcome>();
        manager->deleteSecret(revision, std::move(id), [outcome](auto result) { outcome->complete(std::move(result)); });
        return outcome;
    }

    // Shared with the configuration provider, so a test can still hold back or release tokens
    // after the manager has been built.
    std::shared_ptr<HeldTokens> tokens;
    // A test may reset this while requests are pending to see what their completions then report.
    std::shared_ptr<SecretsNetworkManager> manager;
};

std::string headerOf(const platform::HttpRequest& request, const char* name) {
    auto value = request.header(name);
    return value ? value->toStdString() : "<none>";
}

}  // namespace

TEST_F(SecretsRestClientTest, RequestsOnTheWire) {
    // One answer suits all four calls: create needs the id and the revision, update and delete
    // need the revision, and fetch reads the single item as a list of one.
    for (int i = 0; i < 4; ++i) transport->enqueueResponse(200, R"({"status":"ok","item":{"id":"s","revision_id":1}})");
    // Chosen to show the Base64 variant: 00 01 02 gives "AAEC" and fe ff gives "/v8=", so the
    // expected text contains both a "/" of the standard alphabet and padding.
    const shared::Bytes sealed{0x00, 0x01, 0x02, 0xfe, 0xff};
    auto fetched = fetch(0);
    auto created = create(5, sealed);
    // The slash and the space must be escaped to keep the id within one path segment: "s/1 .."
    // becomes "s%2F1%20..". The dots may stay, as they are not the whole segment.
    auto updated = update(6, "s/1 ..", sealed);
    auto removed = remove(9, "s1");
    ASSERT_TRUE(fetched->wait() && created->wait() && updated->wait() && removed->wait());

    struct Expected {
        const char* method;
        const char* url;
        // Without a value the request must have an empty body, as for GET. Otherwise the bodies
        // are compared as parsed JSON, so key order and spacing do not matter.
        std::optional<json> body;
        const char* contentType;
    };
    const std::vector<Expected> expected = {
        {"GET", "https://api.example.com/api/v1/secrets?since=0", std::nullopt, "application/x-www-form-urlencoded; charset=utf-8"},
        {"POST", "https://api.example.com/api/v1/secrets", json{{"cur_revision_id", 5}, {"data", "AAEC/v8="}}, "application/json"},
        {"PATCH", "https://api.example.com/api/v1/secrets/s%2F1%20..", json{{"cur_revision_id", 6}, {"data", "AAEC/v8="}},
         "application/json"},
        {"DELETE", "https://api.example.com/api/v1/secrets/s1", json{{"cur_revision_id", 9}}, "application/json"},
    };
    auto requests = transport->requests();
    // Must stop the test on a mismatch, because the loop indexes requests by the positions of
    // expected. It also relies on the transport listing the requests in the order of the calls
    // above.
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& request = requests[i];
        const auto& e = expected[i];
        EXPECT_EQ(request.method.toStdString(), e.method);
        // The encoded form is compared because a decoded one could show %20 as a plain space and
        // hide a missing escape.
        EXPECT_EQ(request.url.toEncoded().toStdString(), e.url);
        if (e.body) {
            EXPECT_EQ(json::parse(request.body.toStdString()), *e.body) << e.method;
        } else {
            EXPECT_TRUE(request.body.isEmpty()) << e.method;
        }
        EXPECT_EQ(headerOf(request, "Content-Type"), e.contentType) << e.method;
        EXPECT_EQ(headerOf(request, "Authorization"), "Bearer access-token") << e.method;
        // Only the presence of this header is checked, while the next one must be absent.
        EXPECT_NE(headerOf(request, "X-Client-Version"), "<none>") << e.method;
        EXPECT_EQ(headerOf(request, "X-User-Identity"), "<none>") << e.method;
        EXPECT_EQ(request.timeoutMs, 60000);
    }
}

// Each case queues one answer, fetches once and waits, so answers and requests pair up. Unusable
// data costs an entry only its data, but an unusable id or revision fails the whole answer: a bad
// revision as decodingFailed, a missing or non-text id as invalidResponse.
TEST_F(SecretsRestClientTest, FetchAnswersDecodeLenientlyButNeverAsAShorterList) {
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        std::optional<std::vector<FetchedSecret>> entries;  // nullopt: the error below
        // Has to be set whenever entries is not, as the loop then dereferences it without a check.
        std::optional<NetworkError> error;
    };
    const shared::Bytes b01{0x00, 0x01};
    // The large revision is 2^53 + 1, which a double cannot hold: read through one, it would come
    // out as 9007199254740992. In the Base64 cases "AAE=" decodes to 00 01, while the same text
    // without its padding counts as no data. A "status" of "error" under HTTP 200 still yields the
    // list, whereas HTTP 409 fails whatever the body says.
    const std::vector<Case> cases = {
        {"item wins over items", 200,
         R"({"status":"ok","item":{"id":"a","revision_id":1},"items":[{"id":"b","revision_id":2}]})",
         std::vector<FetchedSecret>{{"a", std::nullopt, 1}}, std::nullopt},
        {"an item without revision falls back to items", 200,
         R"({"status":"ok","item":{"id":"a"},"items":[{"id":"b","data":"AAE=","revision_id":2},{"id":"c","revision_id":3}]})",
         std::vector<FetchedSecret>{{"b", b01, 2}, {"c", std::nullopt, 3}}, std::nullopt},
        {"null, missing, bad Base64 and unpadded data read as absent", 200,
         R"({"status":"ok","items":[{"id":"a","data":null,"revision_id":1},{"id":"b","revision_id":2},)"
         R"({"id":"c","data":"!!","revision_id":3},{"id":"d","data":"AAE","revision_id":4},{"id":"e","data":5,"revision_id":5}]})",
         std::vector<FetchedSecret>{{"a", std::nullopt, 1}, {"b", std::nullopt, 2}, {"c", std::nullopt, 3}, {"d", std::nullopt, 4},
                                    {"e", std::nullopt, 5}},
         std::nullopt},
        // A list that lost an entry is no list: the sync must not take it for "nothing new".
        {"one undecodable element fails the answer", 200,
         R"({"status":"ok","items":[{"id":"a","revision_id":1},{"id":"b"}]})", std::nullopt, ResponseError::decodingFailed()},
        {"a revision that is not an integer fails the answer", 200,
         R"({"status":"ok","items":[{"id":"a","revision_id":"7"}]})", std::nullopt, ResponseError::decodingFailed()},
        {"a real revision fails the answer", 200, R"({"status":"ok","items":[{"id":"a","revision_id":7.5}]})", std::nullopt,
         ResponseError::decodingFailed()},
        {"64-bit revisions are exact", 200, R"({"status":"ok","items":[{"id":"a","revision_id":9007199254740993}]})",
         std::vector<FetchedSecret>{{"a", std::nullopt, 9007199254740993LL}}, std::nullopt},
        {"only a status is no list", 200, R"({"status":"ok"})", std::nullopt, ResponseError::decodingFailed()},
        {"items that are no list", 200, R"({"status":"ok","items":{}})", std::nullopt, ResponseError::decodingFailed()},
        {"an empty status with an empty list", 200, R"({"status":"","items":[]})", std::vector<FetchedSecret>{}, std::nullopt},
        {"a failing status is not an error here", 200, R"({"status":"error","message":"nope","items":[]})",
         std::vector<FetchedSecret>{}, std::nullopt},
        {"the second of three items without an id", 200,
         R"({"status":"ok","items":[{"id":"a","revision_id":1},{"revision_id":2},{"id":"c","revision_id":3}]})", std::nullopt,
         ResponseError::invalidResponse()},
        {"an id that is not text reads as absent", 200, R"({"status":"ok","items":[{"id":5,"revision_id":1}]})", std::nullopt,
         ResponseError::invalidResponse()},
        {"{} lacks the status", 200, "{}", std::nullopt, ResponseError::decodingFailed()},
        {"not JSON", 200, "<html>oops</html>", std::nullopt, ResponseError::decodingFailed()},
        {"a stale revision", 409, R"({"status":"error"})", std::nullopt, ResponseError::badStatusCode(409)},
        {"no body", 204, "", std::nullopt, ResponseError::invalidData()},
    };
    for (const auto& c : cases) {
        transport->enqueueResponse(c.status, c.body);
        // The revision asked for does not filter the answer: the cases expect entries with
        // revisions 1 and 2 back although the fetch asks since 3.
        auto outcome = fetch(3);
        ASSERT_TRUE(outcome->wait()) << c.name;
        EXPECT_EQ(outcome->calls(), 1) << c.name;
        EXPECT_TRUE(outcome->onNetworkThread()) << c.name;
        if (c.entries) {
            // The message reads error(), which is there to read only when the value is missing;
            // gtest evaluates the streamed text on failure alone.
            ASSERT_TRUE(outcome->value()) << c.name << ": " << outcome->error()->description();
            EXPECT_EQ(*outcome->value(), *c.entries) << c.name;
        } else {
            ASSERT_TRUE(outcome->error()) << c.name;
            EXPECT_EQ(*outcome->error(), *c.error) << c.name << ": got " << outcome->error()->description();
        }
    }
}

// Create needs both id and revision, while update and delete read the revision and accept an item
// without an id. An answer with no item at all is invalidResponse here, where a fetch reports
// decodingFailed for a bare status.
TEST_F(SecretsRestClientTest, WriteAnswersNeedAnItem) {
    enum class Op { create, update, remove };
    struct Case {
        const char* name;
        Op op;
        int status;
        QByteArray body;
        std::optional<CreatedSecret> created;  // create's success
        // At most one of created, revision and error is set in a case. The unset ones are compared
        // too, so a failing case also proves that no value was delivered.
        std::optional<std::int64_t> revision;                         // update's and delete's success
        std::optional<NetworkError> error;
    };
    // Create falls back to the list as fetch does, but takes its first entry only: from s2 at
    // revision 8 and s3 at revision 9 it reports s2 and 8. An empty list counts as no item.
    const std::vector<Case> cases = {
        {"create gives id and revision", Op::create, 201, R"({"status":"ok","item":{"id":"s1","revision_id":7}})",
         CreatedSecret{"s1", 7}, std::nullopt, std::nullopt},
        {"create takes the first of items", Op::create, 200,
         R"({"status":"ok","items":[{"id":"s2","revision_id":8},{"id":"s3","revision_id":9}]})",
         CreatedSecret{"s2", 8}, std::nullopt, std::nullopt},
        {"create without an item", Op::create, 200, R"({"status":""})", std::nullopt, std::nullopt, ResponseError::invalidResponse()},
        {"create with an item without id", Op::create, 200, R"({"status":"ok","item":{"revision_id":7}})", std::nullopt, std::nullopt,
         ResponseError::invalidResponse()},
        {"update ignores a missing id", Op::update, 200, R"({"status":"ok","item":{"revision_id":7}})", std::nullopt, 7, std::nullopt},
        {"update without an item", Op::update, 200, R"({"status":"ok"})", std::nullopt, std::nullopt, ResponseError::invalidResponse()},
        {"delete ignores a missing id", Op::remove, 200, R"({"status":"ok","item":{"revision_id":11}})", std::nullopt, 11,
         std::nullopt},
        {"delete without an item", Op::remove, 200, R"({"status":"ok","items":[]})", std::nullopt, std::nullopt,
         ResponseError::invalidResponse()},
        {"update refused as stale", Op::update, 409, R"({"status":"error"})", std::nullopt, std::nullopt,
         ResponseError::badStatusCode(409)},
    };
    for (const auto& c : cases) {
        transport->enqueueResponse(c.status, c.body);
        // Collected here because create's outcome has another type than that of update and delete,
        // so the branches cannot share one variable; the checks after them apply to all three
        // operations.
        std::optional<NetworkError> error;
        int calls = 0;
        bool onNetwork = false;
        if (c.op == Op::create) {
            auto outcome = create(1, {1, 2, 3});
            ASSERT_TRUE(outcome->wait()) << c.name;
            calls = outcome->calls();
            onNetwork = outcome->onNetworkThread();
            EXPECT_EQ(outcome->value(), c.created) << c.name;
            error = outcome->error();
        } else {
            auto outcome = c.op == Op::update ? update(1, "s1", {1}) : remove(1, "s1");
            ASSERT_TRUE(outcome->wait()) << c.name;
            calls = outcome->calls();
            onNetwork = outcome->onNetworkThread();
            EXPECT_EQ(outcome->value(), c.revision) << c.name;
            error = outcome->error();
        }
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_TRUE(onNetwork) << c.name;
        // Compares the optionals themselves, so a successful case also requires that there is no
        // error.
        EXPECT_EQ(error, c.error) << c.name;
    }
}

// An empty id would leave the path of the whole collection, and "." or ".." are dot segments that
// URL resolution removes, so ".." would point above the secrets. Revision and data are valid here,
// which leaves the id as the reason for the refusal.
TEST_F(SecretsRestClientTest, IdentifiersThatCannotBeOneSegmentAreRefusedWithoutSending) {
    for (const char* id : {"", ".", ".."}) {
        auto updated = update(1, id, {1});
        auto removed = remove(1, id);
        ASSERT_TRUE(updated->wait());
        ASSERT_TRUE(removed->wait());
        for (const auto& outcome : {updated, removed}) {
            EXPECT_EQ(outcome->calls(), 1) << id;
            // A completion run inside the call would be on this test's thread, so a different
            // thread shows that the refusal is reported asynchronously, like an answer from the
            // server.
            EXPECT_NE(outcome->thread(), std::this_thread::get_id()) << id << ": reported within the call";
            ASSERT_TRUE(outcome->error()) << id;
            EXPECT_EQ(outcome->error()->kind(), NetworkError::Kind::invalidRequest) << id;
        }
    }
    // Checked after every outcome has completed, so a request sent late would not be missed. No
    // answers were queued either, as none should be needed.
    EXPECT_TRUE(transport->requests().empty());
}

TEST_F(SecretsRestClientTest, WritesAnsweredAfterReleaseReportCancelledAndFetchStillAnswers) {
    // Set before the requests are made, so that they stop at the token and none can be answered
    // before the manager is released.
    tokens->hold = true;
    // All four answers are alike, so it does not matter in which order the requests go out once
    // the tokens arrive. They are successes, so a write reporting cancelled owes that to the
    // release and not to the server.
    for (int i = 0; i < 4; ++i) transport->enqueueResponse(200, R"({"status":"ok","item":{"id":"s1","revision_id":7}})");
    auto created = create(1, {1});
    auto updated = update(1, "s1", {1});
    auto removed = remove(1, "s1");
    auto fetched = fetch(1);
    manager.reset();  // the requests are still waiting for their tokens
    // Must come after the reset: the other way round, an answer could arrive while the manager is
    // still held, and the write would report its revision.
    tokens->release();

    for (const auto& outcome : {updated, removed}) {
        ASSERT_TRUE(outcome->wait());
        EXPECT_EQ(outcome->calls(), 1);
        ASSERT_TRUE(outcome->error());
        EXPECT_EQ(outcome->error()->kind(), NetworkError::Kind::cancelled);
    }
    // Checked apart from the loop because its outcome type differs from the one update and delete
    // share.
    ASSERT_TRUE(created->wait());
    EXPECT_EQ(created->calls(), 1);
    ASSERT_TRUE(created->error());
    EXPECT_EQ(created->error()->kind(), NetworkError::Kind::cancelled);

    ASSERT_TRUE(fetched->wait());
    EXPECT_EQ(fetched->calls(), 1);
    // Fetch delivers its list even without the manager; the item has no data field, hence the
    // nullopt.
    EXPECT_EQ(fetched->value(), (std::vector<FetchedSecret>{{"s1", std::nullopt, 7}}));
    // The writes were sent although their completions report cancelled, so that error does not
    // tell a caller that the server left the secret unchanged.
    EXPECT_EQ(transport->requests().size(), 4u) << "release does not cancel requests already made";
}

TEST_F(SecretsRestClientTest, TransportFailureReachesTheCompletionUnchanged) {
    // Queues a failure of the connection itself, with no HTTP status or body, so nothing is
    // decoded and the error has to be carried through as it is.
    transport->enqueue(platform::HttpResult::fromError(platform::HttpError::Code::connectionRefused, "refused"));
    auto outcome = create(0, {1});
    ASSERT_TRUE(outcome->wait());
    ASSERT_TRUE(outcome->error());
    // Guards the dereference below and shows that the error still holds the transport's own error,
    // from which a caller can read the exact code.
    ASSERT_TRUE(outcome->error()->transportError());
    EXPECT_EQ(outcome->error()->transportError()->code, platform::HttpError::Code::connectionRefused);
}
