// The breach-scanner REST client over a scripted transport: the requests on the wire (paths with
// the address as one encoded segment, the identity headers), how each answer decodes (lenient
// and required fields), the errors, and that every completion runs once, on the network thread.
#include <gtest/gtest.h>

#include <atomic>

#include "common/version.h"
#include "engine/exposed_data/exposed_data_network_manager.h"
#include "platform/core/deployment.h"
#include "platform/http/scripted_transport.h"
#include "tests/engine/support/rest_client_testing.h"
#include "tests/support/await_result.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using nlohmann::json;
using testing_support::awaitResult;
using EmailScan = ExposedDataNetworkManager::EmailScan;

namespace {

using rest_client_testing::BothTokens;
using rest_client_testing::Result;

std::string describe(const NetworkError& error) { return error.description(); }

// Set on the calling thread while an operation is being started.
thread_local bool tInCall = false;

// The helpers below each start one client operation through run(), which returns only after the
// completion came or the wait ended. A test therefore reads as a plain sequence of calls, and
// answers queued on the transport are used up in the order of those calls.
class ExposedDataClientTest : public rest_client_testing::ScriptedClientTest {
protected:
    // Runs one operation and waits for its completion, which must come once, on the network
    // thread, never within the call.
    template <typename T>
    Result<T> run(const std::function<void(std::function<void(Result<T>)>)>& start) {
        // Shared and captured by value, so a completion that comes late, after run() has returned,
        // still finds a live counter.
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto result = awaitResult<Result<T>>([&](auto done) {
            // The flag is thread-local, so a completion on the network thread reads its own copy,
            // which is false. Only a completion run on the calling thread from inside start() sees
            // true. One that came later through the main loop would pass that check, which is why
            // the main-thread check stands beside it.
            tInCall = true;
            start([done, calls](Result<T> r) {
                ++*calls;
                EXPECT_FALSE(tInCall) << "completed within the call";
                EXPECT_FALSE(platform::isMainThread());
                done(std::move(r));
            });
            tInCall = false;
        });
        // The first completion already ended the wait above. Draining the queue gives a second
        // one, queued behind it, the chance to run and be counted before the count is compared.
        transport->networkQueue()->drain(std::chrono::seconds(60));
        EXPECT_EQ(calls->load(), 1);
        // With no completion the count above has already failed the test. Returning a failure
        // keeps the caller from dereferencing an empty result and lets its own assertion stop it.
        if (!result) return Result<T>::failure(NetworkError::cancelled());
        return std::move(*result);
    }
    Result<EmailScan> scan(const std::string& email) {
        return run<EmailScan>([&](auto done) { client.scanEmailBreaches(email, done); });
    }
    // Two levels of absence: a failed Result means the answer was an error or could not be read,
    // while a successful Result with an empty optional means the service has no entry for the id.
    Result<std::optional<BreachDetails>> catalogue(std::int64_t id) {
        return run<std::optional<BreachDetails>>([&](auto done) { client.breachInfo(id, done); });
    }
    Result<std::optional<Timestamp>> sendCode(const std::string& email) {
        return run<std::optional<Timestamp>>([&](auto done) { client.sendConfirmationCode(email, done); });
    }
    // A code that is turned down is not an error: the Result then succeeds and holds false. It
    // fails only when the request failed or the answer could not be decoded.
    Result<bool> verify(const std::string& code, const std::string& email) {
        return run<bool>([&](auto done) { client.verifyConfirmationCode(code, email, done); });
    }

    // The transport belongs to the base class, so it exists before this initializer hands it to
    // the dispatcher.
    ExposedDataNetworkManager client{std::make_shared<NetworkDispatcher<ExposedDataEndPoint>>(
        std::make_shared<IdentityNetworkConfigurationProvider>(std::make_shared<BothTokens>(), "api.example.com"), transport)};
};

}  // namespace

TEST_F(ExposedDataClientTest, RequestsOnTheWire) {
    // One answer for each of the five calls. This body is too little for the scan and the
    // catalogue look-up, which fail to decode it, but the results are ignored here because only
    // the requests matter.
    for (int i = 0; i < 5; ++i) transport->enqueueResponse(200, R"({"status":"ok"})");
    scan("first last+tag@mail.example");
    // An address full of URL syntax must stay one path segment: "/" becomes %2F, "?" becomes %3F,
    // "#" becomes %23 and "%" becomes %25. The ".." needs no encoding, because with its slashes
    // encoded it is no longer a segment of its own.
    scan("x/../y?z#w%@example.com");
    catalogue(42);
    sendCode("a@b.example");
    verify("123456", "a b@example.com");

    const rest_client_testing::WireRequest expected[] = {
        {"GET", "https://api.example.com/api/v1/datascanner/emails/first%20last+tag@mail.example", std::nullopt},
        {"GET", "https://api.example.com/api/v1/datascanner/emails/x%2F..%2Fy%3Fz%23w%25@example.com", std::nullopt},
        {"GET", "https://api.example.com/api/v1/datascanner/catalogs/42", std::nullopt},
        {"GET", "https://api.example.com/api/v1/datascanner/confirmations/a@b.example", std::nullopt},
        {"POST", "https://api.example.com/api/v1/datascanner/confirmations", json{{"code", "123456"}, {"email", "a b@example.com"}}},
    };
    auto headers = [](const platform::HttpRequest& request, const rest_client_testing::WireRequest& wire) {
        EXPECT_EQ(request.header("Authorization").value_or("<none>"), "Bearer access-token");
        EXPECT_EQ(request.header("X-User-Identity").value_or("<none>"), "identity-token");
        EXPECT_EQ(request.header("X-Client-Version").value_or("<none>").toStdString(), shared::shortVersionString());
        if (wire.body) {
            EXPECT_EQ(request.header("Content-Type").value_or("<none>"), "application/json");
        }
    };
    rest_client_testing::expectRequests(transport->requests(), expected, headers);
    // Sending a code mails it, by a GET: that request and the verification say they change something.
    const bool changes[] = {false, false, false, true, true};
    // Stops the test on a wrong number of requests, since the loop below indexes both lists by the
    // same position.
    ASSERT_EQ(transport->requests().size(), std::size(changes));
    for (std::size_t i = 0; i < std::size(changes); ++i) EXPECT_EQ(transport->requests()[i].changes, changes[i]) << i;
}

// An empty address would leave the segment out, and URL rules treat "." and ".." as steps in the
// path, which percent-encoding does not prevent. No answer is queued, so the refusal has to come
// from the client itself, and through run() it is still held to completing once on the network
// thread.
TEST_F(ExposedDataClientTest, AddressesThatCannotBeOneSegmentAreRefusedWithoutSending) {
    for (const char* address : {"", ".", ".."}) {
        SCOPED_TRACE(address);
        auto scanned = scan(address);
        ASSERT_FALSE(scanned);
        EXPECT_EQ(scanned.error().kind(), NetworkError::Kind::invalidRequest);
        auto sent = sendCode(address);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().kind(), NetworkError::Kind::invalidRequest);
    }
    EXPECT_TRUE(transport->requests().empty());
}

// Only the structure is required: a string status, a data object, a results array and objects
// inside it. The status text is not judged, so "error" still decodes. Optional fields of the wrong
// type or range count as absent: hits of -1 or 1.5, a confirmation of "yes" or 1, and a document
// id of 5 all come out empty without failing the scan.
TEST_F(ExposedDataClientTest, ScanAnswers) {
    const struct {
        const char* body;
        std::optional<NetworkError> error;
        std::optional<std::uint64_t> hits;
        std::optional<bool> confirmed;
        // One element per breach, in the order of the answer. A breach without a usable id is kept
        // with an empty one: ids "a" and 5 give {"a", nullopt}, not a shorter list.
        std::vector<std::optional<std::string>> documentIds;
    } cases[] = {
        {R"({"status":"ok","data":{"results":[]}})", {}, {}, {}, {}},
        {R"({"status":"error","data":{"hits":2,"is_confirmed":true,"results":[{"document_id":"a"},{"document_id":5}]}})", {}, 2, true,
         {"a", std::nullopt}},
        {R"({"status":"ok","data":{"hits":-1,"is_confirmed":"yes","results":[{}]}})", {}, {}, {}, {std::nullopt}},
        {R"({"status":"ok","data":{"hits":1.5,"is_confirmed":1,"results":[]}})", {}, {}, {}, {}},
        {R"({"status":"ok","data":{}})", ResponseError::decodingFailed(), {}, {}, {}},
        {R"({"data":{"results":[]}})", ResponseError::decodingFailed(), {}, {}, {}},
        {R"({"status":null,"data":{"results":[]}})", ResponseError::decodingFailed(), {}, {}, {}},
        {R"({"status":"ok"})", ResponseError::decodingFailed(), {}, {}, {}},
        {R"({"status":"ok","data":{"results":[{"document_id":"a"},"b"]}})", ResponseError::decodingFailed(), {}, {}, {}},
        {R"({"status":"ok","data":{"results":{}}})", ResponseError::decodingFailed(), {}, {}, {}},
        {R"([])", ResponseError::decodingFailed(), {}, {}, {}},
        {R"(not json)", ResponseError::decodingFailed(), {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        transport->enqueueResponse(200, c.body);
        auto result = scan("a@example.com");
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error) << describe(result.error());
            continue;
        }
        ASSERT_TRUE(result) << describe(result.error());
        EXPECT_EQ(result->hits, c.hits);
        EXPECT_EQ(result->emailConfirmed, c.confirmed);
        std::vector<std::optional<std::string>> ids;
        for (const auto& breach : result->breaches) ids.push_back(breach.documentId);
        EXPECT_EQ(ids, c.documentIds);
    }
}

// The 404 row carries a body that would decode as a good scan, so it shows that the status code is
// judged before the body. An empty body is an error even with 204.
TEST_F(ExposedDataClientTest, HttpAndTransportFailures) {
    const struct {
        const char* name;
        std::function<void()> script;
        // For the refused connection the script carries the text "no" while the expected error has
        // none, so the row is about the error code and not the message.
        NetworkError error;
    } cases[] = {
        {"404", [&] { transport->enqueueResponse(404, R"({"status":"ok","data":{"results":[]}})"); }, ResponseError::badStatusCode(404)},
        {"500", [&] { transport->enqueueResponse(500, ""); }, ResponseError::badStatusCode(500)},
        {"empty 200", [&] { transport->enqueueResponse(200, ""); }, ResponseError::invalidData()},
        {"empty 204", [&] { transport->enqueueResponse(204, ""); }, ResponseError::invalidData()},
        {"refused", [&] { transport->enqueue(platform::HttpResult::fromError(platform::HttpError::Code::connectionRefused, "no")); },
         platform::HttpError{platform::HttpError::Code::connectionRefused, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each of the four operations below uses up one scripted answer, so the same failure is
        // queued four times.
        for (int i = 0; i < 4; ++i) c.script();
        auto scanned = scan("a@example.com");
        ASSERT_FALSE(scanned);
        EXPECT_EQ(scanned.error(), c.error) << describe(scanned.error());
        auto entry = catalogue(1);
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error(), c.error);
        auto sent = sendCode("a@example.com");
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), c.error);
        // A failed request must surface as an error here and not as false, which would read as a
        // wrong code.
        auto verified = verify("1", "a@example.com");
        ASSERT_FALSE(verified);
        EXPECT_EQ(verified.error(), c.error);
    }
}

// The look-up asks for id 42, yet the first row answers with ids 1 and 2 and expects "first": the
// client takes the first entry and does not compare ids.
TEST_F(ExposedDataClientTest, CatalogueAnswers) {
    const struct {
        const char* body;
        std::optional<NetworkError> error;
        std::optional<std::string> title;  // "-" for no entry
    } cases[] = {
        {R"({"status":"ok","data":{"results":[{"id":1,"title":"first"},{"id":2,"title":"second"}]}})", {}, "first"},
        {R"({"status":"ok","data":{"results":[]}})", {}, "-"},
        {R"({"status":"ok","data":{"results":[{"title":5}]}})", {}, std::nullopt},
        {R"({"status":"ok","data":{"results":[7]}})", ResponseError::decodingFailed(), {}},
        {R"({"status":"ok","data":{}})", ResponseError::decodingFailed(), {}},
        {R"({"status":"ok"})", ResponseError::decodingFailed(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        transport->enqueueResponse(200, c.body);
        auto result = catalogue(42);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(result) << describe(result.error());
        // The marker keeps two cases apart that would both be an empty title: no entry at all, and
        // an entry whose title is unusable, such as the number 5.
        if (c.title == "-") {
            EXPECT_FALSE(*result);
        } else {
            ASSERT_TRUE(*result);
            EXPECT_EQ((*result)->title, c.title);
        }
    }
}

TEST_F(ExposedDataClientTest, CodeAnswers) {
    const struct {
        const char* body;
        std::optional<NetworkError> error;
        // Seconds since 1970, with fractions and negative values allowed. An expiry sent as the
        // string "1.5" counts as absent, and a status of "failed" does not stop the expiry from
        // being read.
        std::optional<double> expiry;
    } sendCases[] = {
        {R"({"status":"ok","message":"sent","expires_at":1.5})", {}, 1.5},
        {R"({"status":"ok","expires_at":-20})", {}, -20},
        {R"({"status":"ok"})", {}, {}},
        {R"({"status":"ok","message":7,"expires_at":"1.5"})", {}, {}},
        {R"({"status":"failed","expires_at":1700000000})", {}, 1700000000},
        {R"({"message":"no status"})", ResponseError::decodingFailed(), {}},
    };
    for (const auto& c : sendCases) {
        SCOPED_TRACE(c.body);
        transport->enqueueResponse(200, c.body);
        auto result = sendCode("a@example.com");
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(result) << describe(result.error());
        if (c.expiry) {
            ASSERT_TRUE(*result);
            // An exact comparison of doubles works because the values in the table, such as 1.5,
            // have an exact binary form.
            EXPECT_EQ(secondsSince1970(**result), *c.expiry);
        } else {
            EXPECT_FALSE(*result);
        }
    }

    // Only the exact text "ok" verifies; "OK" and "success" decode well and give false. The
    // message is stricter here than for sending: absent, null or a string is accepted, but the
    // number 5 fails the whole answer, where sending tolerated a 7.
    const struct {
        const char* body;
        std::optional<NetworkError> error;
        bool verified;
    } verifyCases[] = {
        {R"({"status":"ok"})", {}, true},
        {R"({"status":"ok","message":null})", {}, true},
        {R"({"status":"ok","message":"fine"})", {}, true},
        {R"({"status":"OK"})", {}, false},
        {R"({"status":"success"})", {}, false},
        {R"({"status":"invalid_code","message":"wrong"})", {}, false},
        {R"({"status":"ok","message":5})", ResponseError::decodingFailed(), false},
        {R"({"status":5})", ResponseError::decodingFailed(), false},
    };
    for (const auto& c : verifyCases) {
        SCOPED_TRACE(c.body);
        transport->enqueueResponse(200, c.body);
        auto result = verify("123456", "a@example.com");
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(result) << describe(result.error());
        EXPECT_EQ(*result, c.verified);
    }
}
