// The REST layer: endpoints to requests, configuration headers, dispatch over a scripted
// transport, and the fixed order of the response checks.
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "common/version.h"
#include "engine/networking/core/dispatcher.h"
#include "engine/networking/core/network_configuration.h"
#include "engine/networking/core/parameter_encoder.h"
#include "engine/networking/core/path_segment.h"
#include "engine/networking/core/server_response.h"
#include "engine/networking/core/url_request.h"
#include "platform/core/deployment.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/scripted_transport.h"
#include "tests/support/temp_dir.h"

using namespace engine;
using nlohmann::json;

namespace {

// An endpoint whose every requirement a test sets.
struct TestEndPoint final : EndPoint {
    // The defaults describe a plain read: a GET that declares no headers, query or body. A test
    // overrides just the requirements it is about.
    std::string testPath = "/api/v1/things";
    HTTPMethod method = HTTPMethod::get;
    RequestEffect testEffect = RequestEffect::reads;
    // For these three, nullopt says that the endpoint declares none, which is not the same value
    // as an empty map. The encoding table below covers both, and neither may add anything to the
    // request.
    std::optional<HTTPHeaders> testHeaders;
    std::optional<Parameters> query;
    std::optional<Parameters> body;

    std::string path() const override { return testPath; }
    HTTPMethod httpMethod() const override { return method; }
    RequestEffect effect() const override { return testEffect; }
    std::optional<HTTPHeaders> headers() const override { return testHeaders; }
    std::optional<Parameters> urlParameters() const override { return query; }
    std::optional<Parameters> bodyParameters() const override { return body; }
};

// The base URL of the request tests and of FixedConfiguration, so the expected URLs below begin
// with it.
const QUrl kBase(QStringLiteral("https://api.example.com"));

std::string header(const platform::HttpRequest& request, const char* name) {
    auto value = request.header(name);
    return value ? value->toStdString() : std::string("<none>");
}

// The parser throws on text that is not JSON, an empty body included, so a request that lost its
// body fails the test here instead of comparing as some default value.
json bodyJSON(const platform::HttpRequest& request) { return json::parse(request.body.toStdString()); }

// Tokens answered later on a queue of their own, as the user pool does; counts the requests.
// Without an access token, the failure given (none: the provider says nothing about why).
class FakeTokens final : public TokensProvider {
public:
    FakeTokens(std::optional<std::string> access, std::optional<std::string> identity, std::optional<NetworkError> failure = std::nullopt)
        : access_(std::move(access)), identity_(std::move(identity)), failure_(std::move(failure)) {}
    // The call is counted at once on the caller's thread, but the answer goes through the queue.
    // The block uses this object's members, so the object has to outlive the answers it has
    // queued.
    void tokens(Completion completion) override {
        ++calls;
        queue->async([this, completion] { completion(access_, identity_); });
    }
    // Without a failure the base class's version runs, and the count is left to tokens(): raising
    // it here too would count one request twice, and NetworkConfigurationTest expects exactly two
    // for two configurations.
    void tokensOrFailure(DetailedCompletion completion) override {
        if (!failure_) return TokensProvider::tokensOrFailure(std::move(completion));
        ++calls;
        queue->async([this, completion] { completion(access_, identity_, failure_); });
    }
    // Atomic because the provider under test may ask from one thread while the test reads the
    // count on another.
    std::atomic<int> calls{0};
    // Public so that a test can compare it with the queue on which a configuration was answered.
    platform::DispatchQueuePtr queue = platform::DispatchQueue::serial("fake-tokens");

private:
    std::optional<std::string> access_, identity_;
    std::optional<NetworkError> failure_;
};

// Points the deployment values at a clean state: no deployment file, no stand-in base URL.
class CleanDeployment {
public:
    // The variables are set before reload(), so that the reload sees them. The scoped home is a
    // member and is therefore in place before this body runs.
    explicit CleanDeployment(const QByteArray& apiBaseUrl = {}) {
        qputenv("QUILLON_DEPLOYMENT_FILE", QByteArray("/nonexistent/deployment.json"));
        qputenv("QUILLON_API_BASE_URL", apiBaseUrl);
        platform::DeploymentSettings::reload();
    }
    // Reloading after the variables are gone keeps this test's values from staying in the settings
    // for the next one. The scoped home is destroyed only after this body, so the reload still
    // runs inside it.
    ~CleanDeployment() {
        qunsetenv("QUILLON_DEPLOYMENT_FILE");
        qunsetenv("QUILLON_API_BASE_URL");
        platform::DeploymentSettings::reload();
    }

private:
    testing_support::ScopedXdgHome home_;
};

// The provider's answer; none when it did not come in time.
std::optional<NetworkConfigurationResult> awaitConfiguration(NetworkConfigurationProvider& provider,
                                                             platform::DispatchQueue** answeredOn = nullptr) {
    // The completion owns the promise and the answer: a late answer after a failed wait touches
    // nothing of this frame.
    struct Answer {
        // A promise takes one value, and a second set_value throws, so this helper suits providers
        // that answer once. FixedConfiguration with two answers is for the dispatcher tests.
        std::promise<NetworkConfigurationResult> promise;
        platform::DispatchQueue* queue = nullptr;
    };
    auto answer = std::make_shared<Answer>();
    auto future = answer->promise.get_future();
    provider.configuration([answer](NetworkConfigurationResult configuration) {
        // The queue is stored before the promise is fulfilled. Fulfilling it publishes the earlier
        // write, so the waiting thread can read the queue without a lock once the future is ready;
        // the reverse order would be a race.
        answer->queue = platform::DispatchQueue::current();
        answer->promise.set_value(std::move(configuration));
    });
    // The wait is bounded, so a provider that stays silent gives nullopt and a failed assertion in
    // the test rather than a hang.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
    if (answeredOn) *answeredOn = answer->queue;
    return future.get();
}

}  // namespace

TEST(HTTPMethodTest, RawValuesMatchExactly) {
    // Matching is by exact case and without trimming: "get", "Get" and "GET " are all refused,
    // since nullopt in the second column means that no method is found.
    const std::vector<std::pair<std::string, std::optional<HTTPMethod>>> cases = {
        {"GET", HTTPMethod::get},     {"POST", HTTPMethod::post},       {"PUT", HTTPMethod::put},
        {"PATCH", HTTPMethod::patch}, {"DELETE", HTTPMethod::delete_}, {"get", std::nullopt},
        {"Get", std::nullopt},        {"", std::nullopt},               {"GET ", std::nullopt},
    };
    for (const auto& [raw, method] : cases) {
        EXPECT_EQ(httpMethodFromRawValue(raw), method) << raw;
        // The way back is checked only for rows that have a method; refused text has nothing to
        // convert back.
        if (method) {
            EXPECT_EQ(httpMethodRawValue(*method), raw);
        }
    }
}

TEST(PathSegmentTest, EncodesOneSegmentAndRefusesDotSegments) {
    // nullopt means refused. "../auth/user" is accepted because its slash becomes %2F, which
    // leaves a single segment that cannot climb. "." and ".." hold nothing to encode and would
    // stay dot segments that a URL resolves away, so they are refused, while "..." is an ordinary
    // name. "é" is encoded per UTF-8 byte, as C3 A9.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"s1", "s1"},
        {"a-b_c.d~e", "a-b_c.d~e"},
        {"john+tag@example.com", "john+tag@example.com"},
        {"a b", "a%20b"},
        {"../auth/user", "..%2Fauth%2Fuser"},
        {"a?b#c%d", "a%3Fb%23c%25d"},
        {"é", "%C3%A9"},
        {"...", "..."},
        {"", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
    };
    for (const auto& [value, encoded] : cases) {
        auto segment = PathSegment::make(value);
        // Both sides must agree on whether there is a segment before either is dereferenced; the
        // assertion ends the test otherwise.
        ASSERT_EQ(segment.has_value(), encoded.has_value()) << value;
        if (segment) {
            EXPECT_EQ(segment->encoded(), *encoded) << value;
            // The segment keeps the original text beside the encoded form, so value() is free of
            // escapes.
            EXPECT_EQ(segment->value(), value);
        }
    }
    // An identifier that keeps unreserved characters only: "@" and "+" are encoded too.
    EXPECT_EQ(PathSegment::make("john+tag@example.com", PathSegment::Keep::unreservedOnly)->encoded(), "john%2Btag%40example.com");
    // Hyphen, underscore, dot and tilde are the unreserved punctuation, so the stricter mode
    // leaves them alone.
    EXPECT_EQ(PathSegment::make("a-b_c.d~e", PathSegment::Keep::unreservedOnly)->encoded(), "a-b_c.d~e");
    // Dots are unreserved, so encoding would not change "..": the refusal has to hold in this mode
    // as well.
    EXPECT_FALSE(PathSegment::make("..", PathSegment::Keep::unreservedOnly));
}

TEST(URLRequestTest, BuildsPathMethodAndTimeOut) {
    TestEndPoint endPoint;
    endPoint.method = HTTPMethod::patch;
    // An encoded segment keeps its escapes; characters a path cannot hold are encoded, so a "?"
    // never starts a query.
    endPoint.testPath = "/api/v1/secrets/" + PathSegment::make("../a/b")->encoded() + "/x?y z";
    auto request = makeURLRequest(kBase, endPoint);
    // The segment arrives as "..%2Fa%2Fb" and must come out the same; encoding it a second time
    // would show as %252F. The raw tail "x?y z" becomes "x%3Fy%20z".
    EXPECT_EQ(request.url.toEncoded().toStdString(), "https://api.example.com/api/v1/secrets/..%2Fa%2Fb/x%3Fy%20z");
    EXPECT_TRUE(request.url.query().isEmpty());
    EXPECT_EQ(request.method, "PATCH");
    // The endpoint has no say in the time-out, so this is the value every request of this test
    // gets from makeURLRequest: 60000 ms, one minute.
    EXPECT_EQ(request.timeoutMs, 60000);
    EXPECT_TRUE(request.body.isEmpty());
    // Content-Type comes with encoded parameters, and this endpoint has none.
    EXPECT_FALSE(request.header("Content-Type"));

    // A base URL with a path of its own keeps it.
    endPoint.testPath = "/api/v1/things";
    // The base ends in a slash and the path starts with one; the joined URL must hold just one
    // between "prefix" and "api".
    EXPECT_EQ(makeURLRequest(QUrl("http://127.0.0.1:8080/prefix/"), endPoint).url.toEncoded().toStdString(),
              "http://127.0.0.1:8080/prefix/api/v1/things");
}

TEST(URLRequestTest, ParameterEncodingTable) {
    // query, body and headers go into the endpoint. url, contentType and body_ are what the built
    // request must show, so body and body_ are the input and the expected result.
    struct Case {
        const char* name;
        std::optional<Parameters> query;
        std::optional<Parameters> body;
        std::optional<HTTPHeaders> headers;
        std::string url;          // expected encoded URL
        std::string contentType;  // expected "Content-Type" or "<none>"
        std::optional<json> body_;  // expected JSON body, nullopt for none
    };
    // The largest signed 64-bit integer. A detour through a double would round it to
    // 9223372036854775808, so its exact digits in the URL and in the JSON show that integers stay
    // integers.
    const std::int64_t big = 9223372036854775807LL;
    // Query items come out sorted by name: q is given before flag, yet the URL has flag first. The
    // bytes 00 01 02 ff become "AAEC" for the first three and "/w==" for the last. A byte string
    // inside a list, or text that is not UTF-8, drops the whole body together with its
    // Content-Type rather than sending part of it. When both encoders run, the Content-Type set
    // for the query is the one that remains.
    const std::vector<Case> cases = {
        {"empty maps add nothing", Parameters{}, Parameters{}, std::nullopt, "https://api.example.com/api/v1/things", "<none>",
         std::nullopt},
        {"query on a GET", Parameters{{"since", big}}, std::nullopt, std::nullopt,
         "https://api.example.com/api/v1/things?since=9223372036854775807", "application/x-www-form-urlencoded; charset=utf-8",
         std::nullopt},
        {"query text, booleans and unsafe characters", Parameters{{"q", "a b&c=d#é"}, {"flag", true}}, std::nullopt, std::nullopt,
         "https://api.example.com/api/v1/things?flag=true&q=a%20b%26c%3Dd%23%C3%A9",
         "application/x-www-form-urlencoded; charset=utf-8", std::nullopt},
        {"JSON body with integers and a top-level byte string",
         std::nullopt, Parameters{{"cur_revision_id", big}, {"data", byteStringParameter({0x00, 0x01, 0x02, 0xff})}, {"n", -3}},
         std::nullopt, "https://api.example.com/api/v1/things", "application/json",
         json{{"cur_revision_id", big}, {"data", "AAEC/w=="}, {"n", -3}}},
        {"nested byte string: no body, no Content-Type", std::nullopt,
         Parameters{{"list", json::array({byteStringParameter({1, 2})})}}, std::nullopt, "https://api.example.com/api/v1/things",
         "<none>", std::nullopt},
        {"text that is not UTF-8: no body", std::nullopt, Parameters{{"s", std::string("\xff\xfe")}}, std::nullopt,
         "https://api.example.com/api/v1/things", "<none>", std::nullopt},
        {"endpoint header replaces the encoder's Content-Type", std::nullopt, Parameters{{"a", 1}},
         HTTPHeaders{{"content-type", "text/plain"}}, "https://api.example.com/api/v1/things", "text/plain", json{{"a", 1}}},
        {"query and body: the query's Content-Type stays", Parameters{{"since", 0}}, Parameters{{"a", "b"}}, std::nullopt,
         "https://api.example.com/api/v1/things?since=0", "application/x-www-form-urlencoded; charset=utf-8", json{{"a", "b"}}},
    };
    for (const auto& c : cases) {
        TestEndPoint endPoint;
        endPoint.query = c.query;
        endPoint.body = c.body;
        endPoint.testHeaders = c.headers;
        auto request = makeURLRequest(kBase, endPoint);
        EXPECT_EQ(request.url.toEncoded().toStdString(), c.url) << c.name;
        EXPECT_EQ(header(request, "Content-Type"), c.contentType) << c.name;
        // The body is parsed only where the row expects one, because parsing an empty body throws.
        if (c.body_) {
            EXPECT_EQ(bodyJSON(request), *c.body_) << c.name;
            // Equal JSON values could still differ in spacing. dump() without an indent writes
            // none, so this compares the body byte for byte.
            EXPECT_EQ(request.body.toStdString(), c.body_->dump()) << c.name << ": compact JSON";
        } else {
            EXPECT_TRUE(request.body.isEmpty()) << c.name;
        }
    }
}

TEST(URLRequestTest, QueryItemsReplaceAnExistingQueryAndRoundTrip) {
    platform::HttpRequest request;
    // The old query shares the name since with the new parameters and has one name of its own.
    // Afterwards since must be 7, not 5, and old must be gone: the query is replaced, not merged.
    request.url = QUrl("https://api.example.com/x?old=1&since=5");
    // Plus, equals, ampersand, percent and space each mean something in a query. Left unencoded,
    // the "&" would end the value early and the "%" would start an escape.
    const std::string tricky = "1+2 = 3 & 100%";
    URLParameterEncoder::encode(request, Parameters{{"since", 7}, {"v", tricky}});
    QUrlQuery query(request.url);
    EXPECT_FALSE(query.hasQueryItem("old"));
    EXPECT_EQ(query.queryItemValue("since"), "7");
    // Full decoding undoes the escapes, so equality here shows that the value survives the way
    // into the URL and back.
    EXPECT_EQ(query.queryItemValue("v", QUrl::FullyDecoded).toStdString(), tricky);

    // No usable URL: unchanged, and no Content-Type.
    platform::HttpRequest noURL;
    URLParameterEncoder::encode(noURL, Parameters{{"since", 7}});
    EXPECT_TRUE(noURL.url.isEmpty());
    EXPECT_FALSE(noURL.header("Content-Type"));
}

TEST(NetworkConfigurationTest, HeadersPerProviderAndTokens) {
    CleanDeployment deployment;
    const std::string version = shared::shortVersionString();
    const NetworkError noAnswer = NetworkError::signIn(SignInFailure::noAnswer, "the renewal timed out");
    struct Case {
        const char* name;
        // Chooses the provider under test: true for the identity provider, false for the default
        // one. Only the first may add X-User-Identity, and only when there is an identity token.
        bool identityProvider;
        std::optional<std::string> access, identity;
        std::optional<NetworkError> failure;
        // None: no configuration, but the failure (or, without one, that the sign-in ended).
        std::optional<HTTPHeaders> expected;
    };
    // The first two rows give both providers the same tokens, so the extra header in the second
    // comes from the provider alone. The rows without an access token expect no configuration at
    // all, rather than one that lacks its Authorization header.
    const std::vector<Case> cases = {
        {"default, both tokens", false, "acc", "idt", std::nullopt, HTTPHeaders{{"X-Client-Version", version}, {"Authorization", "Bearer acc"}}},
        {"identity, both tokens",
         true,
         "acc",
         "idt",
         std::nullopt,
         HTTPHeaders{{"X-Client-Version", version}, {"Authorization", "Bearer acc"}, {"X-User-Identity", "idt"}}},
        {"identity, no identity token", true, "acc", std::nullopt, std::nullopt,
         HTTPHeaders{{"X-Client-Version", version}, {"Authorization", "Bearer acc"}}},
        {"no tokens, no word why", true, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"the tokens' renewal got no answer", false, std::nullopt, std::nullopt, noAnswer, std::nullopt},
        {"identity, the tokens' renewal got no answer", true, std::nullopt, std::nullopt, noAnswer, std::nullopt},
        {"empty access token", false, "", std::nullopt, std::nullopt, HTTPHeaders{{"X-Client-Version", version}, {"Authorization", "Bearer "}}},
    };
    for (const auto& c : cases) {
        auto tokens = std::make_shared<FakeTokens>(c.access, c.identity, c.failure);
        std::unique_ptr<NetworkConfigurationProvider> provider;
        if (c.identityProvider) {
            provider = std::make_unique<IdentityNetworkConfigurationProvider>(tokens, "api.example.com");
        } else {
            provider = std::make_unique<DefaultNetworkConfigurationProvider>(tokens, "api.example.com");
        }
        platform::DispatchQueue* answeredOn = nullptr;
        auto answer = awaitConfiguration(*provider, &answeredOn);
        ASSERT_TRUE(answer) << c.name;
        // Comparing queue pointers shows that the provider passes its answer on directly, without
        // a hop to another queue.
        EXPECT_EQ(answeredOn, tokens->queue.get()) << c.name << ": completes on the tokens' thread";
        if (!c.expected) {
            ASSERT_FALSE(*answer) << c.name << ": a request without its token must not be sent";
            // The reason given by the tokens provider must arrive unchanged. When it gave none,
            // the configuration provider reports the sign-in as ended.
            EXPECT_EQ(answer->error(), c.failure.value_or(NetworkError::signIn(SignInFailure::ended, ""))) << c.name;
            continue;
        }
        // There are two layers to open: *answer is the result, which may hold an error, and
        // **answer is the pointer to the configuration, which must not be null.
        ASSERT_TRUE(*answer && **answer) << c.name;
        const auto& configuration = **answer;
        EXPECT_EQ(configuration->httpHeaders(), c.expected) << c.name;
        EXPECT_EQ(configuration->baseURL(), QUrl("https://api.example.com")) << c.name;
        // Tokens are asked for again on every request.
        ASSERT_TRUE(awaitConfiguration(*provider));
        // Two configurations must mean two token requests. A provider that kept the first tokens
        // would leave the count at 1 and go on sending them after they were renewed.
        EXPECT_EQ(tokens->calls.load(), 2) << c.name;
    }
}

TEST(NetworkConfigurationTest, StandinBaseURLFromDeployment) {
    CleanDeployment deployment("http://127.0.0.1:4567");
    // The host passed here differs from the deployment's base URL, so the expectation below shows
    // which of the two wins.
    DefaultNetworkConfigurationProvider provider(std::make_shared<FakeTokens>("t", std::nullopt), "api.example.com");
    auto answer = awaitConfiguration(provider);
    ASSERT_TRUE(answer && *answer);
    const auto& configuration = **answer;
    EXPECT_EQ(configuration->baseURL(), QUrl("http://127.0.0.1:4567"));
}

TEST(NetworkConfigurationDeathTest, EndpointThatFormsNoURLStopsTheProcess) {
    // The threadsafe style runs the test program anew for the dying statement. A plain fork would
    // copy only the calling thread, which is fragile in a process that may have worker threads
    // from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CleanDeployment deployment;
    // The statement must both end the process and print this message to standard error; the space
    // keeps the host from forming a valid URL.
    EXPECT_DEATH(apiBaseURL("exa mple.com"), "Failed to initialize URL with https://exa mple.com");
    EXPECT_DEATH(apiBaseURL(""), "Failed to initialize URL with https://");
}

namespace {

// A configuration given by the test; answers on the global queue, optionally twice, and counts
// the answers it has finished giving. The count outlives the provider, so an answer still running
// when its dispatcher is gone writes to live memory; a test waits for the count before it ends.
class FixedConfiguration final : public NetworkConfiguration, public NetworkConfigurationProvider {
public:
    explicit FixedConfiguration(HTTPHeaders headers, int answers = 1) : headers_(std::move(headers)), answers_(answers) {}
    QUrl baseURL() const override { return kBase; }
    std::optional<HTTPHeaders> httpHeaders() const override { return headers_; }
    // The completion gets a copy of this object, owned by the queued blocks, and not this object
    // itself. The blocks capture nothing of the provider but its shared count, so the provider may
    // be destroyed before they run.
    void configuration(NetworkConfigurationCompletion completion) override {
        auto self = std::make_shared<FixedConfiguration>(headers_);
        for (int i = 0; i < answers_; ++i)
            platform::DispatchQueue::global()->async([answered = answered, completion, self] {
                // The count rises only after the completion has returned, so a count of n means
                // that n answers are completely finished, including the sending they led to.
                completion(NetworkConfigurationResult(self));
                ++*answered;
            });
    }
    // True once this many answers have been given (60 s at most).
    bool waitForAnswers(int count) const {
        // 6000 rounds of 10 ms make the 60 s. Polling is enough here, as the count is atomic and
        // nothing signals its change.
        for (int i = 0; i < 6000 && answered->load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return answered->load() >= count;
    }
    const std::shared_ptr<std::atomic<int>> answered = std::make_shared<std::atomic<int>>(0);

private:
    HTTPHeaders headers_;
    // How many times each call of configuration() answers. Two imitates a provider that calls its
    // completion again, which must not send a second request.
    int answers_;
};

// Set on the test's thread while dispatch() runs: a completion that sees it ran within the call.
thread_local bool tInsideDispatch = false;

// What a completion saw of its own call. The completion writes under the mutex and then notifies;
// the test reads under the same mutex. Tests hold the record through a shared pointer that the
// completion shares, so a completion after a failed wait still writes to live memory.
struct DispatchRecord {
    std::mutex mutex;
    std::condition_variable changed;
    int calls = 0;
    bool withinCall = false;
    // The two thread flags start at the value that fails their check, so they pass only if the
    // completion really recorded them.
    bool onNetworkThread = false;
    bool onMainThread = true;
    std::optional<HttpOutcome> outcome;
};

}  // namespace

TEST(NetworkDispatcherTest, SendsOnceWithConfigurationHeadersThatDoNotClash) {
    auto transport = std::make_shared<platform::ScriptedHttpTransport>();
    // A single response is scripted, which is all that one request needs.
    transport->enqueueResponse(201, R"({"status":"ok"})");
    // Each header tests one rule. Content-Type clashes with the body encoder's, authorization
    // clashes with the endpoint's in another letter case, and X-Client-Version clashes with
    // nothing. The two answers try for a second request.
    auto provider = std::make_shared<FixedConfiguration>(
        HTTPHeaders{{"Content-Type", "text/x-config"}, {"authorization", "Bearer config"}, {"X-Client-Version", "9.9"}},
        /*answers=*/2);
    auto dispatcher = std::make_unique<NetworkDispatcher<TestEndPoint>>(provider, transport);
    // Checked at compile time: the dispatcher must satisfy the concept for the test's endpoint
    // type.
    static_assert(Dispatcher<NetworkDispatcher<TestEndPoint>>);

    TestEndPoint endPoint;
    endPoint.method = HTTPMethod::delete_;
    endPoint.testPath = "/api/v1/things/1";
    endPoint.body = Parameters{{"cur_revision_id", 3}};
    endPoint.testHeaders = HTTPHeaders{{"Authorization", "Bearer endpoint"}};

    auto record = std::make_shared<DispatchRecord>();
    // The flag is thread-local, so only a completion that runs on this thread, inside the call,
    // can find it set. One on another thread reads its own copy, which stays false.
    tInsideDispatch = true;
    dispatcher->dispatch(endPoint, [record](HttpOutcome outcome) {
        std::lock_guard lock(record->mutex);
        ++record->calls;
        record->withinCall = tInsideDispatch;
        record->onNetworkThread = platform::HttpTransport::isNetworkThread();
        record->onMainThread = platform::isMainThread();
        record->outcome = std::move(outcome);
        record->changed.notify_all();
    });
    tInsideDispatch = false;
    // Releasing the dispatcher neither cancels the request nor suppresses its completion.
    dispatcher.reset();

    std::unique_lock lock(record->mutex);
    // The predicate is tested before the first wait, so a completion that arrived before this line
    // is not missed, and a spurious wake-up does not end the wait.
    ASSERT_TRUE(record->changed.wait_for(lock, std::chrono::seconds(120), [&] { return record->calls > 0; }));
    // The lock is released before the next waits. A wrong second completion needs this mutex, and
    // holding it while waiting for the network queue would block both sides.
    lock.unlock();
    // Room for a wrong second request: both configuration answers have been given, and whatever
    // they sent has been answered.
    ASSERT_TRUE(provider->waitForAnswers(2));
    ASSERT_EQ(provider->answered->load(), 2);
    // The empty block waits its turn behind the work already on the network queue, so a wrong
    // second completion has been counted before calls is read.
    transport->networkQueue()->sync([] {});

    lock.lock();
    ASSERT_EQ(record->calls, 1);
    EXPECT_FALSE(record->withinCall) << "completion ran within dispatch()";
    EXPECT_TRUE(record->onNetworkThread);
    EXPECT_FALSE(record->onMainThread);
    ASSERT_TRUE(record->outcome && *record->outcome);
    EXPECT_EQ((*record->outcome)->statusCode, 201);
    EXPECT_EQ((*record->outcome)->body, QByteArray(R"({"status":"ok"})"));

    auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 1u) << "a provider answering twice must not send twice";
    const auto& sent = requests.front();
    EXPECT_EQ(sent.method, "DELETE");
    EXPECT_EQ(sent.url.toEncoded().toStdString(), "https://api.example.com/api/v1/things/1");
    EXPECT_EQ(bodyJSON(sent), (json{{"cur_revision_id", 3}}));
    // Configuration headers only fill gaps. Here the encoder's value wins over text/x-config,
    // below the endpoint's Authorization wins over the configuration's, and the client version
    // passes through because nobody else set it.
    EXPECT_EQ(header(sent, "Content-Type"), "application/json");
    EXPECT_EQ(header(sent, "Authorization"), "Bearer endpoint");
    EXPECT_EQ(header(sent, "X-Client-Version"), "9.9");
    // A lookup by name returns one value and would hide a duplicate in another letter case, so the
    // headers are counted one by one without regard to case.
    int authorizationHeaders = 0;
    for (const auto& [name, value] : sent.headers) authorizationHeaders += name.compare("authorization", Qt::CaseInsensitive) == 0;
    EXPECT_EQ(authorizationHeaders, 1);
}

// A request whose token could not be had is not sent: its outcome is why, after dispatch().
TEST(NetworkDispatcherTest, ARequestWithoutItsTokenIsNotSentAndFailsWithWhy) {
    CleanDeployment deployment;
    // The two cases are a provider that gives its reason and one that is silent. The first must
    // reach the outcome as it is, the second as an ended sign-in.
    for (const auto& failure : {std::optional<NetworkError>(NetworkError::signIn(SignInFailure::noAnswer, "the renewal got a 503")),
                                std::optional<NetworkError>()}) {
        SCOPED_TRACE(failure ? "the renewal got no answer" : "no token");
        auto transport = std::make_shared<platform::ScriptedHttpTransport>();
        // A response is ready although none should be fetched: a request sent by mistake would
        // then succeed, and the outcome check would catch it as well as the list of requests.
        transport->enqueueResponse(200, "{}");
        auto provider = std::make_shared<DefaultNetworkConfigurationProvider>(
            std::make_shared<FakeTokens>(std::nullopt, std::nullopt, failure), "api.example.com");
        NetworkDispatcher<TestEndPoint> dispatcher(provider, transport);
        auto record = std::make_shared<DispatchRecord>();
        TestEndPoint endPoint;
        endPoint.method = HTTPMethod::delete_;
        tInsideDispatch = true;
        dispatcher.dispatch(endPoint, [record](HttpOutcome outcome) {
            std::lock_guard lock(record->mutex);
            ++record->calls;
            record->withinCall = tInsideDispatch;
            record->outcome = std::move(outcome);
            record->changed.notify_all();
        });
        tInsideDispatch = false;
        std::unique_lock lock(record->mutex);
        ASSERT_TRUE(record->changed.wait_for(lock, std::chrono::seconds(60), [&] { return record->calls > 0; }));
        // The failure is known without any network traffic, yet it must still arrive after
        // dispatch() has returned, so callers can rely on one order for success and failure.
        EXPECT_FALSE(record->withinCall);
        // The first half says that an outcome arrived, the second that it holds an error.
        ASSERT_TRUE(record->outcome && !*record->outcome);
        EXPECT_EQ(record->outcome->error(), failure.value_or(NetworkError::signIn(SignInFailure::ended, "")));
        EXPECT_TRUE(transport->requests().empty()) << "the request went out without its token";
    }
}

TEST(NetworkDispatcherTest, ATransportFailureIsTheOutcomesError) {
    auto transport = std::make_shared<platform::ScriptedHttpTransport>();
    // The script yields a transport error in place of a response, so there is no status code to
    // examine.
    transport->enqueue(platform::HttpResult::fromError(platform::HttpError::Code::timedOut, "timed out"));
    auto provider = std::make_shared<FixedConfiguration>(HTTPHeaders{});
    NetworkDispatcher<TestEndPoint> dispatcher(provider, transport);
    // Completions may be stored in copyable function objects, and a promise can only be moved, so
    // the lambda holds it through a shared pointer.
    auto promise = std::make_shared<std::promise<HttpOutcome>>();
    dispatcher.dispatch(TestEndPoint{}, [promise](HttpOutcome outcome) { promise->set_value(std::move(outcome)); });
    auto future = promise->get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The configuration's answer finishes after the outcome it led to; the test ends after both.
    ASSERT_TRUE(provider->waitForAnswers(1));
    auto outcome = future.get();
    ASSERT_FALSE(outcome);
    // The error must still be recognisable as the transport's own, with its code, and not be
    // turned into a response error.
    ASSERT_TRUE(outcome.error().transportError());
    EXPECT_EQ(outcome.error().transportError()->code, platform::HttpError::Code::timedOut);
}

namespace {

// A small record for the handler to decode. status is required and message is optional, so a body
// can be valid JSON and still not be a record.
struct EnvelopeRecord {
    std::string status;
    std::optional<std::string> message;
    // nullopt is how a record refuses an object. Both {} and {"status":1} end here, and the
    // handler reports them as decodingFailed.
    static std::optional<EnvelopeRecord> fromJSON(const json& object) {
        auto status = shared::jsonString(object, "status");
        if (!status) return std::nullopt;
        return EnvelopeRecord{*status, shared::jsonString(object, "message")};
    }
};

// Only the status is set; the body stays empty until the caller fills it, which the rows without a
// body depend on.
platform::HttpResponse responseWith(int status) {
    platform::HttpResponse response;
    response.statusCode = status;
    return response;
}

}  // namespace

TEST(ServerResponseHandlerTest, ChecksInFixedOrder) {
    const platform::HttpError transportError{platform::HttpError::Code::timedOut, "timed out"};
    const QByteArray ok = R"({"status":"ok","message":"fine"})";
    struct Case {
        const char* name;
        std::optional<int> status;  // nullopt: the transport failed
        QByteArray body;
        std::optional<NetworkError> expected;  // nullopt: success
    };
    // Rows with two things wrong fix the order. 409 without a body is a bad status, so the status
    // is checked before the body. 204 without a body is invalidData and not decodingFailed, so
    // emptiness is checked before decoding. 199 and 299, then 300, mark the edges of the success
    // range.
    const std::vector<Case> cases = {
        {"200 decodes", 200, ok, std::nullopt},
        {"299 decodes", 299, ok, std::nullopt},
        {"199 is a bad status", 199, ok, ResponseError::badStatusCode(199)},
        {"300 is a bad status", 300, ok, ResponseError::badStatusCode(300)},
        {"500 with an envelope is not decoded", 500, ok, ResponseError::badStatusCode(500)},
        {"409 without a body", 409, QByteArray(), ResponseError::badStatusCode(409)},
        {"204 without a body", 204, QByteArray(), ResponseError::invalidData()},
        {"200 with an empty body", 200, QByteArray(), ResponseError::invalidData()},
        {"{} lacks the status", 200, QByteArray("{}"), ResponseError::decodingFailed()},
        {"status of the wrong type", 200, QByteArray(R"({"status":1})"), ResponseError::decodingFailed()},
        {"not JSON", 200, QByteArray("<html>"), ResponseError::decodingFailed()},
        {"a JSON array", 200, QByteArray("[]"), ResponseError::decodingFailed()},
        {"truncated JSON", 200, QByteArray(R"({"status":"ok")"), ResponseError::decodingFailed()},
        {"transport failure", std::nullopt, QByteArray(), NetworkError(transportError)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The outcome starts as the transport failure and is replaced when the row has a status,
        // so the row without one passes the failure through.
        HttpOutcome outcome = HttpOutcome::failure(NetworkError(transportError));
        if (c.status) {
            platform::HttpResponse response = responseWith(*c.status);
            response.body = c.body;
            outcome = HttpOutcome(response);
        }
        auto record = ServerResponseHandler::handle<EnvelopeRecord>(outcome);
        if (c.expected) {
            ASSERT_FALSE(record);
            EXPECT_EQ(record.error(), *c.expected) << "got " << record.error().description();
        } else {
            ASSERT_TRUE(record) << record.error().description();
            EXPECT_EQ(record->status, "ok");
            EXPECT_EQ(record->message, "fine");
        }
    }
}

// A change is settled only by its readable success or a refusal: a redirect, or a success without
// its record, leaves its outcome unknown, and every error of a change says that its request was
// one, as the endpoint built it. A read's errors are a read's.
TEST(ServerResponseHandlerTest, AChangesErrorsSayTheyAreAChangesAndARedirectIsNoRefusal) {
    const QByteArray ok = R"({"status":"ok","message":"fine"})";
    struct Case {
        const char* name;
        std::optional<int> status;  // nullopt: the transport failed
        QByteArray body;
        std::optional<NetworkError> change;  // nullopt: success
        std::optional<NetworkError> read;
    };
    // One error serves both columns of the last row: a lost connection is reported with the same
    // code whether the request was a change or a read.
    const NetworkError lost(platform::HttpError{platform::HttpError::Code::other, "broken"});
    // The columns differ only in the redirect rows. A 302 to a read is a plain bad status, but to
    // a change it becomes invalidResponse, because a bad status would pass for a refusal. A 400 is
    // a refusal for both.
    const std::vector<Case> cases = {
        {"readable success", 200, ok, std::nullopt, std::nullopt},
        {"302", 302, ok, ResponseError::invalidResponse(), ResponseError::badStatusCode(302)},
        {"303", 303, QByteArray("<html>Moved</html>"), ResponseError::invalidResponse(), ResponseError::badStatusCode(303)},
        {"307", 307, QByteArray(), ResponseError::invalidResponse(), ResponseError::badStatusCode(307)},
        {"200 empty", 200, QByteArray(), ResponseError::invalidData(), ResponseError::invalidData()},
        {"200 {}", 200, QByteArray("{}"), ResponseError::decodingFailed(), ResponseError::decodingFailed()},
        {"200 []", 200, QByteArray("[]"), ResponseError::decodingFailed(), ResponseError::decodingFailed()},
        {"200 page", 200, QByteArray("<html>Sign in</html>"), ResponseError::decodingFailed(), ResponseError::decodingFailed()},
        {"refusal", 400, ok, ResponseError::badStatusCode(400), ResponseError::badStatusCode(400)},
        {"transport failure", std::nullopt, QByteArray(), lost, lost},
    };
    for (const auto& c : cases) {
        for (const RequestEffect effect : {RequestEffect::changes, RequestEffect::reads}) {
            const bool change = effect == RequestEffect::changes;
            SCOPED_TRACE(std::string(c.name) + (change ? " to a change" : " to a read"));
            auto transport = std::make_shared<platform::ScriptedHttpTransport>();
            if (c.status) {
                // Every scripted response carries a Location, also those that are no redirect, so
                // the status alone must decide how it is treated.
                transport->enqueueResponse(*c.status, c.body, {{"Location", "https://portal.example/"}});
            } else {
                transport->enqueue(platform::HttpResult::fromError(platform::HttpError::Code::other, "broken"));
            }
            auto provider = std::make_shared<FixedConfiguration>(HTTPHeaders{});
            NetworkDispatcher<TestEndPoint> dispatcher(provider, transport);
            TestEndPoint endPoint;
            endPoint.method = change ? HTTPMethod::post : HTTPMethod::get;
            endPoint.testEffect = effect;
            auto promise = std::make_shared<std::promise<platform::Expected<EnvelopeRecord, NetworkError>>>();
            // The response is handled inside the completion, so the promise carries the decoded
            // record or its error. This runs dispatcher and handler together, as the mark of a
            // change has to travel from the endpoint through both.
            dispatcher.dispatch(endPoint, [promise](HttpOutcome outcome) {
                promise->set_value(ServerResponseHandler::handle<EnvelopeRecord>(outcome));
            });
            auto future = promise->get_future();
            ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            ASSERT_TRUE(provider->waitForAnswers(1));
            const auto record = future.get();
            const std::optional<NetworkError>& expected = change ? c.change : c.read;
            if (!expected) {
                ASSERT_TRUE(record) << record.error().description();
                continue;
            }
            ASSERT_FALSE(record);
            // Equality ignores the mark of a change: the same value lost must equal the error of
            // the change and that of the read. The mark therefore needs the two checks below.
            EXPECT_EQ(record.error(), *expected) << "got " << record.error().description();
            EXPECT_EQ(record.error().ofChange(), change);
            // The mark must also survive the conversion to the general error type.
            EXPECT_EQ(record.error().toError().change, change);
        }
    }
}

TEST(ResponseErrorTest, EqualityDomainAndCodes) {
    EXPECT_EQ(ResponseError::badStatusCode(401), ResponseError::badStatusCode(401));
    // Two bad statuses are equal only if their numbers are, so a 401 can be told from a 403.
    EXPECT_NE(ResponseError::badStatusCode(401), ResponseError::badStatusCode(403));
    EXPECT_NE(ResponseError::badStatusCode(401), ResponseError::invalidResponse());
    EXPECT_EQ(NetworkError(ResponseError::invalidData()), NetworkError(ResponseError::invalidData()));
    EXPECT_NE(NetworkError(ResponseError::invalidData()), NetworkError::cancelled());

    // The code names the kind of error and not the HTTP status: badStatusCode(500) has code 0. The
    // status itself is asked for through isBadStatusCode.
    const std::vector<std::pair<ResponseError, int>> codes = {
        {ResponseError::badStatusCode(500), 0},
        {ResponseError::invalidResponse(), 1},
        {ResponseError::invalidData(), 2},
        {ResponseError::decodingFailed(), 3},
    };
    for (const auto& [error, code] : codes) {
        NetworkError wrapped(error);
        EXPECT_EQ(wrapped.domain(), "Engine.ResponseError");
        EXPECT_EQ(wrapped.code(), code);
    }
    // Both the kind and the number must match: 400 has the right kind and the wrong number, and
    // invalidData has no number at all.
    EXPECT_TRUE(NetworkError(ResponseError::badStatusCode(409)).isBadStatusCode(409));
    EXPECT_FALSE(NetworkError(ResponseError::badStatusCode(400)).isBadStatusCode(409));
    EXPECT_FALSE(NetworkError(ResponseError::invalidData()).isBadStatusCode(409));
}
