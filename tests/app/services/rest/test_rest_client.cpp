// The maker's API client against a loopback server that records every request whole: the URL,
// method, body and headers of each web service operation; ids kept to one path segment; the
// answer checks (statuses, bodies that are not JSON objects); exactly one completion on the main
// thread, also with nobody signed in (nothing sent), with a released facade and on a transport
// failure; and what the logs may show.
#include <gtest/gtest.h>

#include <QTcpServer>

#include <functional>
#include <memory>

#include "app/services/failure_texts.h"
#include "app/services/rest/rest_log.h"
#include "app/services/rest/web_service_communication.h"
#include "platform/core/log.h"
#include "platform/http/scripted_transport.h"
#include "tests/app/services/rest/rest_test_support.h"
#include "tests/support/api_base_url.h"
#include "tests/support/recording_server.h"

using namespace app;
using namespace rest_testing;

namespace {

// The two tokens differ, so a token sent in the wrong header fails the comparison.
constexpr char kAccess[] = "access-token-1";
constexpr char kIdentity[] = "identity-token-1";

// The members are public because the arrange functions of the token test change them through a
// RestClientTest&, which protected access would not allow from the classes that TEST_F derives.
class RestClientTest : public ::testing::Test {
public:
    // Some tests call this again halfway through to get a new provider and a new facade. The
    // server and its URL stay as they are, and so do the requests recorded so far.
    void SetUp() override {
        ASSERT_NE(server.port(), 0);
        tokens = std::make_shared<FixedTokens>(QString::fromLatin1(kAccess), QString::fromLatin1(kIdentity));
        facade = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(),
                                                   std::make_shared<CWStripeEndpointCommunication>());
        ASSERT_TRUE(facade);
        facade->setAccessTokenProvider(tokens);
    }

    // Runs one operation and waits for its one completion.
    std::shared_ptr<RestOutcome> run(const std::function<void(CWWebServiceCommunication&, CWRestCompletion)>& operation) {
        // A new outcome for each run, so the number of completions is counted per operation and
        // never carried over from an earlier one.
        auto outcome = restOutcome();
        operation(*facade, recorder(outcome));
        awaitOnce(outcome);
        return outcome;
    }

    RecordingServer server;
    testing_support::ScopedApiBaseUrl api{QUrl(QString::fromLatin1(server.baseUrl()))};
    // The fixture is the owner that keeps the provider alive. The facade must not own it: the
    // "provider released" case resets this pointer and expects the facade to find nobody signed
    // in.
    std::shared_ptr<CWAccessTokenProviderProtocol> tokens;
    std::shared_ptr<CWWebServiceCommunication> facade;
};

using Operation = std::function<void(CWWebServiceCommunication&, CWRestCompletion)>;

// One row of the request table. The body is compared as parsed JSON, so the order of its keys does
// not matter, and identity says whether the X-User-Identity header must be present or must be
// absent.
struct OperationCase {
    const char* name;
    Operation operation;
    const char* method;
    const char* target;
    const char* body;  // JSON text, or nullptr for none
    bool identity;
};

TEST_F(RestClientTest, EachOperationSendsItsMethodPathBodyAndHeaders) {
    const OperationCase cases[] = {
        {"profile", [](auto& f, auto c) { f.requestUserProfile(c); }, "GET", "/api/v1/auth/profile", nullptr, false},
        {"delete account", [](auto& f, auto c) { f.deleteUserAccount(c); }, "DELETE", "/api/v1/auth/user", nullptr, false},
        {"card with domain", [](auto& f, auto c) { f.createMaskedCard(QStringLiteral("shop.example"), 2500, c); }, "POST", "/api/v1/cardmask/cards",
         R"({"amount":2500,"domain":"shop.example"})", true},
        {"card without domain", [](auto& f, auto c) { f.createMaskedCard(std::nullopt, 700, c); }, "POST", "/api/v1/cardmask/cards",
         R"({"amount":700})", true},
        {"card list", [](auto& f, auto c) { f.listMaskedCards(c); }, "GET", "/api/v1/cardmask/cards", nullptr, true},
        {"card info", [](auto& f, auto c) { f.retrieveMaskedCardInfo(QStringLiteral("c1"), c); }, "GET", "/api/v1/cardmask/cards/c1", nullptr, true},
        {"card transactions", [](auto& f, auto c) { f.retrieveMaskedCardTransactions(QStringLiteral("c1"), c); }, "GET",
         "/api/v1/cardmask/cards/c1/transactions", nullptr, true},
        {"card deletion", [](auto& f, auto c) { f.deleteMaskedCard(QStringLiteral("c1"), c); }, "DELETE", "/api/v1/cardmask/cards/c1", nullptr, true},
        {"ephemeral key", [](auto& f, auto c) { f.requestEphemeralKey(c); }, "POST", "/api/v1/auth/stripe/ephemeral-keys",
         R"({"api_version":"2018-02-28"})", false},
        {"e-mail list", [](auto& f, auto c) { f.retrieveEmailsList(c); }, "GET", "/api/v1/emails", nullptr, false},
        {"e-mail", [](auto& f, auto c) { f.retrieveEmail(QStringLiteral("e1"), c); }, "GET", "/api/v1/emails/e1", nullptr, false},
        {"e-mail creation", [](auto& f, auto c) { f.createEmail(QStringLiteral("a@b.example"), c); }, "POST", "/api/v1/emails",
         R"({"email":"a@b.example"})", false},
        {"e-mail update", [](auto& f, auto c) { f.updateEmail(QStringLiteral("e1"), QStringLiteral("n@b.example"), c); }, "PUT",
         "/api/v1/emails/e1", R"({"email":"n@b.example"})", false},
        {"e-mail deletion", [](auto& f, auto c) { f.deleteEmail(QStringLiteral("e1"), c); }, "DELETE", "/api/v1/emails/e1", nullptr, false},
        {"masked list of one address", [](auto& f, auto c) { f.retrieveMaskedEmailsList(QStringLiteral("e1"), c); }, "GET",
         "/api/v1/email-masking?email_id=e1", nullptr, false},
        {"masked list of all", [](auto& f, auto c) { f.retrieveMaskedEmailsList(QString(), c); }, "GET", "/api/v1/email-masking", nullptr, false},
        {"masked e-mail", [](auto& f, auto c) { f.retrieveMaskedEmail(QStringLiteral("m1"), c); }, "GET", "/api/v1/email-masking/m1", nullptr, false},
        {"masked creation", [](auto& f, auto c) { f.createMaskedEmail(QStringLiteral("e1"), c); }, "POST", "/api/v1/email-masking",
         R"({"email_id":"e1"})", false},
        {"masked deletion", [](auto& f, auto c) { f.deleteMaskedEmail(QStringLiteral("m1"), c); }, "DELETE", "/api/v1/email-masking/m1", nullptr, false},
        {"breaches", [](auto& f, auto c) { f.retrieveBreaches(QStringLiteral("first last+tag@x.example"), c); }, "GET",
         "/api/v1/datascanner/emails/first%20last+tag@x.example", nullptr, true},
        {"breach details", [](auto& f, auto c) { f.retrieveBreachDetails(QStringLiteral("b 1"), c); }, "GET", "/api/v1/datascanner/catalogs/b%201",
         nullptr, true},
        {"confirmation code", [](auto& f, auto c) { f.requestConfirmationCode(QStringLiteral("a@x.example"), c); }, "GET",
         "/api/v1/datascanner/confirmations/a@x.example", nullptr, true},
        {"code verification", [](auto& f, auto c) { f.verifyConfirmationCode(QStringLiteral("123456"), QStringLiteral("a@x.example"), c); }, "POST",
         "/api/v1/datascanner/confirmations", R"({"code":"123456","email":"a@x.example"})", true},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // Drops the request of the row before, so that exactly one request has to come from this
        // operation.
        server.clear();
        auto outcome = run(row.operation);
        // No answer has been set for the server in this test, so this is the one it gives by
        // default.
        EXPECT_EQ(std::get<0>(outcome->values), nlohmann::json({{"status", "ok"}}));
        EXPECT_FALSE(std::get<1>(outcome->values));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        const RecordedRequest& request = requests.front();
        EXPECT_EQ(request.method, row.method);
        EXPECT_EQ(request.target, row.target);
        // Counted on its own because header() yields a single value and would not reveal a header
        // sent twice.
        EXPECT_EQ(request.headerCount("Authorization"), 1);
        EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer ") + kAccess);
        // Only its presence is checked; the value is left open, so a new client version does not
        // break the test.
        EXPECT_TRUE(request.header("X-Client-Version"));
        // std::nullopt demands that the header is missing, so an identity token sent where it is
        // not needed fails too.
        EXPECT_EQ(request.header("X-User-Identity"), row.identity ? std::optional<QByteArray>(kIdentity) : std::nullopt);
        if (row.body) {
            // The body received is parsed with exceptions turned off: malformed JSON gives a
            // discarded value, which equals nothing, and so fails this row without ending the test
            // by a throw. The expected text is parsed normally.
            EXPECT_EQ(nlohmann::json::parse(request.body.toStdString(), nullptr, false), nlohmann::json::parse(row.body));
            EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
        } else {
            // A request without a body must not name a content type either.
            EXPECT_TRUE(request.body.isEmpty());
            EXPECT_FALSE(request.header("Content-Type"));
        }
    }
}

// Each request says whether it changes something, whatever its method: Send Code is a GET that
// mails a code, so the transport sends it once and its lost answer leaves it unknown.
TEST_F(RestClientTest, EachRequestSaysWhetherItChangesSomething) {
    // The changes flag is not part of what goes over the wire, so the loopback server could not
    // show it. The scripted transport keeps the request objects themselves.
    auto transport = std::make_shared<platform::ScriptedHttpTransport>();
    // A 200 with a non-empty object is a readable success for reads and changes alike, so one
    // answer serves all rows.
    transport->setResponder([](const platform::HttpRequest&) {
        return platform::HttpResult::fromResponse(platform::HttpResponse{200, {}, R"({"status":"ok"})", {}});
    });
    auto scripted = CWWebServiceCommunication::create(std::make_shared<CWPrivacyEndpointCommunication>(transport), nullptr);
    scripted->setAccessTokenProvider(tokens);
    // The method does not decide the flag: "confirmation code" and "breaches" are both GET
    // requests, yet the first must be marked as a change and the second must not.
    const struct {
        const char* name;
        Operation operation;
        bool changes;
    } cases[] = {
        {"confirmation code", [](auto& f, auto c) { f.requestConfirmationCode(QStringLiteral("a@x.example"), c); }, true},
        {"code verification", [](auto& f, auto c) { f.verifyConfirmationCode(QStringLiteral("1"), QStringLiteral("a@x.example"), c); }, true},
        {"card deletion", [](auto& f, auto c) { f.deleteMaskedCard(QStringLiteral("c1"), c); }, true},
        {"breaches", [](auto& f, auto c) { f.retrieveBreaches(QStringLiteral("a@x.example"), c); }, false},
        {"card list", [](auto& f, auto c) { f.listMaskedCards(c); }, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The transport is shared by the rows, so its list has to be emptied for the count of one
        // to hold.
        transport->clearRequests();
        auto outcome = restOutcome();
        row.operation(*scripted, recorder(outcome));
        awaitOnce(outcome);
        const std::vector<platform::HttpRequest> requests = transport->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests.front().changes, row.changes);
    }
}

TEST_F(RestClientTest, OutsideIdsStayOneSegmentOrAreRefused) {
    // An id from outside and the request target it must lead to.
    struct Case {
        QString id;
        const char* target;  // nullptr: refused, nothing sent
    };
    // Left unescaped, "../../auth/user" would climb from /api/v1/cardmask/cards/ to
    // /api/v1/auth/user, the path that deletes the account. "50%" shows that the percent sign
    // itself is escaped, to %25. The last three ids must be refused because escaping cannot help:
    // "." and ".." contain nothing to escape and are taken as path steps, and an empty id would
    // address the list instead of a card.
    const Case segments[] = {
        {QStringLiteral("a/b"), "/api/v1/cardmask/cards/a%2Fb"},
        {QStringLiteral("../../auth/user"), "/api/v1/cardmask/cards/..%2F..%2Fauth%2Fuser"},
        {QStringLiteral("x?y=z"), "/api/v1/cardmask/cards/x%3Fy%3Dz"},
        {QStringLiteral("a#b"), "/api/v1/cardmask/cards/a%23b"},
        {QStringLiteral("50%"), "/api/v1/cardmask/cards/50%25"},
        {QStringLiteral("card-7_X"), "/api/v1/cardmask/cards/card-7_X"},
        {QString(), nullptr},
        {QStringLiteral("."), nullptr},
        {QStringLiteral(".."), nullptr},
    };
    for (const auto& row : segments) {
        SCOPED_TRACE(row.id.toStdString());
        server.clear();
        // Capturing row by reference is fine because run() returns only after the completion.
        auto outcome = run([&](auto& f, auto c) { f.retrieveMaskedCardInfo(row.id, c); });
        const auto requests = server.requests();
        if (row.target) {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests.front().target, row.target);
        } else {
            // The refusal must come before anything is sent, and the completion still has to run,
            // or run() would not get its outcome.
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(std::get<1>(outcome->values), restError::preconditionFailed());
        }
    }
    // The query value of the masked list is encoded whole.
    server.clear();
    // An unescaped "&" would start a second parameter, and a bare "+" is commonly decoded as a
    // space in a query; hence %26 and %2B. In a path, by contrast, the plus sign stays as it is.
    run([](auto& f, auto c) { f.retrieveMaskedEmailsList(QStringLiteral("a&b=c+d"), c); });
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests().front().target, "/api/v1/email-masking?email_id=a%26b%3Dc%2Bd");
}

TEST_F(RestClientTest, AnswersAreCheckedByStatusAndBody) {
    // A read asked for a JSON object: a success that brings anything else (a portal's page, an
    // answer cut short, another shape, nothing) is an unreadable answer, never an empty result.
    // A change is settled only by its readable success (an object that says something, or a 204)
    // or a refusal: a redirect, or a success without that body, leaves its outcome unknown.
    enum class Request { read, change };
    using app::failures::Failure;
    // Negative, so it can be taken neither for an HTTP status nor for the 0 that means no error.
    constexpr int kUnreadable = -1;
    // Only fills the column: the kind is compared when an error came, so rows without an error
    // never read it.
    constexpr Failure kNone = Failure::noNetwork;  // no error expected
    // The dictionary and the error are independent columns: a 404 with a JSON object must deliver
    // both, so that callers can read the server's message.
    struct Case {
        Request request;
        int status;
        const char* body;
        const char* dictionary;  // JSON text or nullptr
        int errorStatus;         // 0: no error; kUnreadable: the unreadable answer
        Failure kind;            // the failure the error is, on a working network
    };
    const char* page = "<html><body>Sign in to the hotel's network</body></html>";
    const char* envelope = R"({"status":"ok","email":{"id":"1","email":"a@example.com"}})";
    // Read and change part on the same answer. A 204 is unreadable for a read but a success
    // without a dictionary for a change. A 302 keeps its status in both, yet counts as a service
    // error for the read and as no answer for the change. "{}" is valid JSON but says nothing, so
    // a change cannot rely on it. The 303 row carries a good envelope, which must still be
    // dropped.
    const Case cases[] = {
        {Request::read, 200, R"({"status":"ok","emails":[]})", R"({"status":"ok","emails":[]})", 0, kNone},
        {Request::read, 201, R"({"id":"x"})", R"({"id":"x"})", 0, kNone},
        {Request::read, 404, R"({"status":"error","message":"gone"})", R"({"status":"error","message":"gone"})", 404, Failure::serviceError},
        {Request::read, 500, "", nullptr, 500, Failure::serviceError},
        {Request::read, 401, R"({"status":"error"})", R"({"status":"error"})", 401, Failure::serviceError},
        {Request::read, 200, page, nullptr, kUnreadable, Failure::serviceError},
        {Request::read, 200, R"({"status":"ok","emails":[{"id":"1","em)", nullptr, kUnreadable, Failure::serviceError},
        {Request::read, 200, "{not-json", nullptr, kUnreadable, Failure::serviceError},
        {Request::read, 200, "[1,2]", nullptr, kUnreadable, Failure::serviceError},
        {Request::read, 200, "\"ok\"", nullptr, kUnreadable, Failure::serviceError},
        {Request::read, 200, "", nullptr, kUnreadable, Failure::serviceError},
        {Request::read, 204, "", nullptr, kUnreadable, Failure::serviceError},
        {Request::read, 302, page, nullptr, 302, Failure::serviceError},
        {Request::change, 200, envelope, envelope, 0, kNone},
        {Request::change, 201, R"({"id":"x"})", R"({"id":"x"})", 0, kNone},
        {Request::change, 204, "", nullptr, 0, kNone},
        {Request::change, 400, R"({"status":"error","message":"no"})", R"({"status":"error","message":"no"})", 400, Failure::serviceError},
        {Request::change, 409, R"({"status":"error","message":"taken"})", R"({"status":"error","message":"taken"})", 409,
         Failure::serviceError},
        {Request::change, 302, page, nullptr, 302, Failure::noAnswer},
        {Request::change, 303, envelope, nullptr, 303, Failure::noAnswer},
        {Request::change, 307, "", nullptr, 307, Failure::noAnswer},
        {Request::change, 200, "", nullptr, kUnreadable, Failure::noAnswer},
        {Request::change, 200, "{}", nullptr, kUnreadable, Failure::noAnswer},
        {Request::change, 200, "[]", nullptr, kUnreadable, Failure::noAnswer},
        {Request::change, 200, "[1,2]", nullptr, kUnreadable, Failure::noAnswer},
        {Request::change, 200, "{not-json", nullptr, kUnreadable, Failure::noAnswer},
        {Request::change, 200, page, nullptr, kUnreadable, Failure::noAnswer},
    };
    // Built by the engine's own conversion, so the expected domain and code follow it if they
    // change there.
    const platform::Error unreadable = engine::NetworkError(engine::ResponseError::decodingFailed()).toError();
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.request == Request::read ? "read " : "change ") + std::to_string(row.status) + " " + row.body);
        Answer answer{row.status, row.body};
        // The rows expect the redirect's own status, so the client must report the redirect and
        // not go to this address.
        if (row.status >= 300 && row.status <= 399) answer.headers = {{"Location", "https://portal.example/login"}};
        server.answerAll(answer);
        // One operation stands for each kind: listing addresses for the reads, registering one for
        // the changes.
        auto outcome = row.request == Request::read ? run([](auto& f, auto c) { f.retrieveEmailsList(c); })
                                                    : run([](auto& f, auto c) { f.createEmail(QStringLiteral("a@example.com"), c); });
        // The names refer into outcome, which must therefore live to the end of the loop body.
        const auto& [dictionary, error] = outcome->values;
        if (row.dictionary) {
            EXPECT_EQ(dictionary, nlohmann::json::parse(row.dictionary));
        } else {
            EXPECT_FALSE(dictionary);
        }
        // Three outcomes exclude each other: the unreadable answer, an error that carries the HTTP
        // status, or no error. For a 404 the second means domain "statusCode", code 404 and the
        // text "Server returned error: 404".
        if (row.errorStatus == kUnreadable) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain, unreadable.domain);
            EXPECT_EQ(error->code, unreadable.code);
        } else if (row.errorStatus) {
            ASSERT_TRUE(error);
            EXPECT_EQ(error->domain, "statusCode");
            EXPECT_EQ(error->code, row.errorStatus);
            EXPECT_EQ(error->text, "Server returned error: " + std::to_string(row.errorStatus));
            EXPECT_NE(error->code, restError::notSignedIn().code) << "a server's answer is never taken for not signed in";
        } else {
            EXPECT_FALSE(error);
        }
        if (error) {
            // The second argument says that the network works. The two 302 rows have the same
            // domain, code and text but must give different kinds, so the difference has to travel
            // with the error in some other way. Building such an error from those three fields
            // alone would lose it.
            EXPECT_EQ(app::failures::failureOf(*error, true), row.kind);
        }
    }
}

// A provider that keeps the completion until told what to do with it.
class HeldTokens final : public CWAccessTokenProviderProtocol {
public:
    // Does nothing but keep the completion, which leaves the facade waiting for tokens. The test
    // then decides whether it is called or destroyed without a call.
    void getAccessToken(TokenCompletion completion) override { held = std::move(completion); }
    TokenCompletion held;
};

TEST_F(RestClientTest, WithoutTokensNothingIsSentAndTheCompletionStillRunsOnce) {
    // Each arrange function puts the fixture into one state without usable tokens; expected is the
    // error that the caller must then see.
    struct Case {
        const char* name;
        std::function<void(RestClientTest&)> arrange;
        platform::Error expected;
    };
    // Most rows mean that nobody is signed in, but two must not. A provider that drops the
    // completion reports released(), and a failure of the user pool is passed on unchanged, so
    // that a passing fault is not shown as a lost session. In the "empty access token" row the
    // identity token is present and must not be enough.
    const Case cases[] = {
        {"no provider",
         [](RestClientTest& t) {
             // Cleared here as well, or the loop below would install the fixture's provider again.
             t.tokens.reset();
             t.facade->setAccessTokenProvider({});
         },
         restError::notSignedIn()},
        {"provider released", [](RestClientTest& t) { t.tokens.reset(); }, restError::notSignedIn()},
        {"nobody signed in", [](RestClientTest& t) { t.tokens = std::make_shared<FixedTokens>(std::nullopt, std::nullopt); },
         restError::notSignedIn()},
        {"empty access token", [](RestClientTest& t) { t.tokens = std::make_shared<FixedTokens>(QString(), QStringLiteral("identity")); },
         restError::notSignedIn()},
        {"provider drops the completion", [](RestClientTest& t) { t.tokens = std::make_shared<HeldTokens>(); }, restError::released()},
        {"no user bridge", [](RestClientTest& t) { t.tokens = std::make_shared<CWAccessTokenProvider>(nullptr); }, restError::notSignedIn()},
        {"user bridge without an account",
         [](RestClientTest& t) {
             // Passes two absent tokens and no error, which must read as nobody signed in.
             t.tokens = std::make_shared<CWAccessTokenProvider>([](auto completion) { completion(std::nullopt, std::nullopt); });
         },
         restError::notSignedIn()},
        // Not a refusal of the session: the caller sees the pool's own failure.
        {"the user pool failed for now",
         [](RestClientTest& t) {
             // The WithFailures tag picks the form of bridge whose completion takes a third
             // argument, the failure itself.
             t.tokens = std::make_shared<CWAccessTokenProvider>(CWAccessTokenProvider::WithFailures{}, [](auto completion) {
                 completion(std::nullopt, std::nullopt, platform::Error{"Engine.UserPoolError", 0, "HTTP 500"});
             });
         },
         platform::Error{"Engine.UserPoolError", 0, "HTTP 500"}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The row before may have replaced or released the provider, so each row starts with a new
        // facade and new tokens.
        SetUp();
        server.clear();
        row.arrange(*this);
        // Skipped when arrange left no provider: in the "provider released" row the facade must
        // still refer to the one that is gone.
        if (tokens) facade->setAccessTokenProvider(tokens);
        auto outcome = restOutcome();
        facade->listMaskedCards(recorder(outcome));
        // Has to follow the call, since that is what hands the completion to the provider.
        // Destroying it uncalled must itself lead to released(), otherwise the caller would wait
        // for ever. In the other rows the cast gives null.
        if (auto held = std::dynamic_pointer_cast<HeldTokens>(tokens)) held->held = nullptr;  // dropped uncalled
        awaitOnce(outcome);
        EXPECT_FALSE(std::get<0>(outcome->values));
        EXPECT_EQ(std::get<1>(outcome->values), row.expected);
        // The server was cleared for this row, so an empty list means that no request went out
        // before the refusal.
        EXPECT_TRUE(server.requests().empty());
    }
}

// Two moments of release with opposite results: before the tokens arrive the call is given up,
// after the request has left it is carried to its end.
TEST_F(RestClientTest, AReleasedFacadeCompletesOnce) {
    // Released while waiting for the tokens: nothing is sent, the completion reports it.
    auto held = std::make_shared<HeldTokens>();
    // The local pointer keeps the provider, and with it the stored completion, alive after the
    // facade is gone.
    facade->setAccessTokenProvider(held);
    auto waiting = restOutcome();
    facade->requestUserProfile(recorder(waiting));
    facade.reset();
    // The access token is a good one, so the released facade is the only reason for nothing to be
    // sent. The order matters: called before the reset, this would start the request.
    held->held(QString::fromLatin1(kAccess), std::nullopt);
    awaitOnce(waiting);
    EXPECT_EQ(std::get<1>(waiting->values), restError::released());
    EXPECT_TRUE(server.requests().empty());

    // Released once the request is out: the answer still arrives.
    SetUp();
    auto sent = restOutcome();
    facade->requestUserProfile(recorder(sent));
    // Released before the answer is awaited, so the request under way must hold what it needs to
    // complete and not rely on the facade.
    facade.reset();
    awaitOnce(sent);
    EXPECT_EQ(std::get<0>(sent->values), nlohmann::json({{"status", "ok"}}));
    // The server was not cleared in between, so the count of one also confirms that the first half
    // sent nothing.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(RestClientTest, TokensArrivingOnAnotherThreadStillCompleteOnTheMainThread) {
    // The user bridge answers on a worker, as the user pool's client does.
    auto worker = std::make_shared<CWAccessTokenProvider>([](CWAccessTokenProvider::TokenCompletion completion) {
        // The completion is copied into the task because the bridge returns before the worker runs
        // it. The facade therefore gets its tokens on a worker thread and has to bring the
        // caller's completion back to the main thread.
        platform::DispatchQueue::global()->async([completion] { completion(QString::fromLatin1(kAccess), QString::fromLatin1(kIdentity)); });
    });
    facade->setAccessTokenProvider(worker);
    auto outcome = run([](auto& f, auto c) { f.listMaskedCards(c); });
    EXPECT_FALSE(std::get<1>(outcome->values));
    ASSERT_EQ(server.requests().size(), 1u);
    // The identity token must come through the change of thread along with the access token.
    EXPECT_EQ(server.requests().front().header("X-User-Identity"), QByteArray(kIdentity));
}

// Standard output while the object lives.
TEST_F(RestClientTest, LogsShowNoSecretsAndDebugDumpsOnlyWhenAskedFor) {
    const QString address = QStringLiteral("private.person@example.com");
    // The answer repeats the address, so both dumps, that of the request and that of the response,
    // could give it away.
    server.answerAll({200, R"({"status":"ok","email":{"email":"private.person@example.com","id":"e9"}})"});
    {
        // With 0 the debug dumps are off whatever the surroundings say, and a successful call must
        // then write nothing. With 1 they are forced on, and -1 ends the override.
        platform::setDebugLogsOverride(0);
        CapturedLog log;
        run([&](auto& f, auto c) { f.createEmail(address, c); });
        EXPECT_EQ(log.text(), "");
    }
    {
        platform::setDebugLogsOverride(1);
        CapturedLog log;
        run([&](auto& f, auto c) { f.createEmail(address, c); });
        platform::setDebugLogsOverride(-1);
        const std::string text = log.text();
        // The positive checks come first because the negative ones would also pass on an empty
        // log. Finding "<redacted>" shows that the dumps did hold private fields and that these
        // were masked.
        EXPECT_NE(text.find("Sending request for api /emails with payload"), std::string::npos) << text;
        EXPECT_NE(text.find("Response dict: "), std::string::npos) << text;
        EXPECT_NE(text.find("<redacted>"), std::string::npos) << text;
        EXPECT_EQ(text.find("private.person"), std::string::npos) << text;
        EXPECT_EQ(text.find(kAccess), std::string::npos) << text;
    }
}

TEST_F(RestClientTest, ATransportFailureGivesTheTransportErrorAndOneLogLineWithoutTheQuery) {
    // Listening on port 0 lets the system pick a free port. Once the probe leaves its block the
    // port is closed again, so a connection to it is refused at once and does not have to time
    // out.
    quint16 closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        closedPort = probe.serverPort();
    }
    // Replaces the fixture's URL for the rest of this test. The facade was created before, in
    // SetUp, so it must look up the base URL at the time of the call.
    testing_support::ScopedApiBaseUrl closed(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closedPort)));
    // Debug logs are off, so the single line expected below is one that a failure writes
    // regardless of that setting.
    platform::setDebugLogsOverride(0);
    CapturedLog log;
    auto outcome = run([](auto& f, auto c) { f.retrieveMaskedEmailsList(QStringLiteral("secret-id"), c); });
    platform::setDebugLogsOverride(-1);
    const std::string text = log.text();
    EXPECT_FALSE(std::get<0>(outcome->values));
    ASSERT_TRUE(std::get<1>(outcome->values));
    EXPECT_TRUE(restError::isTransport(*std::get<1>(outcome->values), platform::HttpError::Code::connectionRefused));
    // Counts line ends: the failure must be reported once and not again by a second layer.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("Received response: "), std::string::npos) << text;
    // The line names method, host and path, enough to find the failing call, while "secret-id"
    // travels only in the query and must be left out.
    EXPECT_NE(text.find("GET http://127.0.0.1:" + std::to_string(closedPort) + "/api/v1/email-masking"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret-id"), std::string::npos) << text;
}

// Checks the two log helpers on their own, without a client or a server.
TEST(RestLog, SecretsAndPersonalDataAreRedactedAtAnyDepth) {
    struct Case {
        const char* value;
        const char* logged;
    };
    // Names decide, not values. "email" is masked while "email_id" stays, "number" is masked while
    // "last_four" stays, and "Access_Token" is caught in spite of its capitals. A sensitive name
    // hides its whole value, so the object under "key" is replaced as one. The last row shows the
    // depth limit: what lies deeper is replaced by "<nested>", which bounds the recursion.
    const Case cases[] = {
        {R"({"email":"a@x.example","id":"e1"})", R"({"email":"<redacted>","id":"e1"})"},
        {R"({"profile":{"vpn_password":"p","vpn_login":"l","stripe_customer_id":"cus_1"}})",
         R"({"profile":{"stripe_customer_id":"cus_1","vpn_login":"<redacted>","vpn_password":"<redacted>"}})"},
        {R"({"key":{"secret":"ek"},"cards":[{"number":"4242","cvc":"1","last_four":"4242"}]})",
         R"({"cards":[{"cvc":"<redacted>","last_four":"4242","number":"<redacted>"}],"key":"<redacted>"})"},
        {R"({"code":"123456","email_id":"e1","Access_Token":"t"})", R"({"Access_Token":"<redacted>","code":"<redacted>","email_id":"e1"})"},
        {R"([[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]])", R"([[[[[[[[[[[[[[[["<nested>"]]]]]]]]]]]]]]]])"},
    };
    for (const auto& row : cases) {
        const nlohmann::json value = nlohmann::json::parse(row.value);
        EXPECT_EQ(loggableJson(&value), row.logged) << row.value;
    }
    // A null pointer means that there is no value at all, which must give a text and not a crash.
    EXPECT_EQ(loggableJson(nullptr), "(null)");
    // The example carries all the parts that must go: the user and password, the query with
    // email_id=e1, and the fragment.
    EXPECT_EQ(loggableRequest("GET", QUrl(QStringLiteral("https://user:pw@api.example/api/v1/email-masking?email_id=e1#f"))),
              "GET https://api.example/api/v1/email-masking");
}

}  // namespace
