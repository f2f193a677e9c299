// The user-pool client against a scripted transport: what goes on the wire for a sign-in, how
// malformed and refused answers end (a clear error, nothing stored), token refresh by the
// client's clock, and where completions run.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>

#include "common/constants.h"
#include "engine/auth/srp_client.h"
#include "engine/auth/user_pool.h"
#include "platform/core/deployment.h"
#include "platform/http/scripted_transport.h"
#include "tests/engine/support/srp_group.h"
#include "tests/support/await_result.h"

using namespace engine;
using nlohmann::json;
using platform::Expected;
using platform::HttpResult;
using platform::Status;
using testing_support::awaitResult;
using Kind = UserPoolError::Kind;

namespace {

// Drives the user-pool client through sign-in, refresh, sign-out and sign-up without a network. A
// test queues answers on the scripted transport, or installs a responder, then calls the pool and
// looks at three things: the answer, the recorded requests and the keychain. The fixture hands the
// same transport, keychain and clock to each pool it makes, so a second pool behaves like the
// first one after a restart. Time moves only when a test sets the fixture's clock. Answers are
// used up in order, so a script must hold exactly as many as the pool will ask for.
constexpr char kPoolUser[] = "user@example.com";
// Differs from the name typed at sign-in, so that a request or secret hash using the wrong one of
// the two is noticed.
constexpr char kUserId[] = "0d9e6b52-user-id";
constexpr char kPoolPassword[] = "correct horse battery staple";
// Midnight of that day is 1704153600; 3 hours, 4 minutes and 5 seconds add 11045. The sign-in test
// expects this instant as the TIMESTAMP text.
constexpr std::int64_t kStart = 1704164645;  // Tue Jan 2 03:04:05 UTC 2024

// An error status is still an answer with a body and goes through fromResponse. The case where no
// answer arrived is scripted with HttpResult::fromError instead.
HttpResult answer(const json& body, int status = 200) {
    platform::HttpResponse response;
    response.statusCode = status;
    response.body = QByteArray::fromStdString(body.dump());
    return HttpResult::fromResponse(response);
}

// For bodies that the JSON helper cannot produce, such as HTML pages, and for JSON whose exact
// text matters.
HttpResult rawAnswer(int status, const char* body) {
    platform::HttpResponse response;
    response.statusCode = status;
    response.body = body;
    return HttpResult::fromResponse(response);
}

// A complete challenge that the client accepts; the failure tests change one field of it. The
// server value may be short, since it only has to be hexadecimal and not a multiple of the group
// prime. The transport does not check the signature computed from it, so any valid numbers will
// do.
json challenge() {
    return {
        {"ChallengeName", "PASSWORD_VERIFIER"},
        {"Session", "session-1"},
        {"ChallengeParameters",
         {{"SALT", "9c2f5e81d4a7b03e6f1182c5a9e0d374"},
          {"SRP_B", "abcdef0123456789abcdef"},
          {"SECRET_BLOCK", "AAECAwQF"},
          {"USER_ID_FOR_SRP", kUserId},
          {"USERNAME", kUserId}}},
    };
}

// The suffix marks which scripted answer a session came from: "access-2" can only stem from the
// second one. The lifetime is a JSON value rather than a number so that tests can send text in its
// place.
json tokens(const std::string& suffix, bool withRefreshToken = true, json expiresIn = 3600) {
    json result = {
        {"AccessToken", "access-" + suffix}, {"IdToken", "id-" + suffix}, {"ExpiresIn", expiresIn}, {"TokenType", "Bearer"}};
    // Left out to imitate a refresh answer, after which the pool has to carry on with the refresh
    // token it already holds.
    if (withRefreshToken) result["RefreshToken"] = "refresh-" + suffix;
    return {{"AuthenticationResult", result}, {"ChallengeParameters", json::object()}};
}

// Parsing throws on a body that is not JSON, which ends the test as a failure.
json body(const platform::HttpRequest& request) { return json::parse(request.body.toStdString()); }

// The operation is named in this header, because the requests go to one and the same URL. A
// missing header yields a readable marker, so a comparison fails with a clear text instead of a
// crash.
std::string target(const platform::HttpRequest& request) {
    return request.header("X-Amz-Target").value_or("<none>").toStdString();
}

// Refuses every write; reads find nothing.
class FailingKeychain final : public platform::Keychain {
public:
    Expected<std::optional<QByteArray>, platform::KeychainError> read(const std::string&, const std::string&,
                                                                      const std::string&) override {
        // A successful read that found nothing, which is different from a read error: the pool
        // starts with nobody signed in.
        return std::optional<QByteArray>();
    }
    Status<platform::KeychainError> write(const std::string&, const std::string&, const std::string&,
                                          const QByteArray&) override {
        return Status<platform::KeychainError>::failure({platform::KeychainError::Code::locked, "locked for the test"});
    }
    Status<platform::KeychainError> remove(const std::string&, const std::string&, const std::string&) override { return {}; }
};

// A keychain in memory whose writes wait, while the gate is closed, until the test opens it.
class GatedKeychain final : public platform::Keychain {
public:
    Expected<std::optional<QByteArray>, platform::KeychainError> read(const std::string& service, const std::string& group,
                                                                      const std::string& account) override {
        return items_.read(service, group, account);
    }
    Status<platform::KeychainError> write(const std::string& service, const std::string& group, const std::string& account,
                                          const QByteArray& data) override {
        {
            // The lock covers the gate and not the write itself. Waiting releases the mutex,
            // without which neither setOpen nor awaitWriter could get in.
            std::unique_lock lock(mutex_);
            // Counted before the wait. If the gate is open, the predicate holds at once and the
            // count drops again without the mutex being released, so awaitWriter cannot mistake
            // such a write for a blocked one.
            ++waiting_;
            // Wakes awaitWriter, whose condition is this count.
            changed_.notify_all();
            changed_.wait(lock, [this] { return open_; });
            --waiting_;
        }
        return items_.write(service, group, account, data);
    }
    Status<platform::KeychainError> remove(const std::string& service, const std::string& group, const std::string& account) override {
        return items_.remove(service, group, account);
    }

    // Opening lets the waiting writers go on; closing affects writes that start afterwards. One
    // condition variable serves both the gate and the count, so waiters check their own predicate
    // after each wake-up.
    void setOpen(bool open) {
        std::lock_guard lock(mutex_);
        open_ = open;
        changed_.notify_all();
    }
    // True once a write waits at the closed gate (false after a generous bound).
    bool awaitWriter() {
        // A writer that was already waiting is found at once, because the predicate is tested
        // before the first wait.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [this] { return waiting_ > 0; });
    }

private:
    platform::InMemoryKeychain items_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Open at first, so the write that ends an ordinary sign-in passes. A test closes it once the
    // session is stored.
    bool open_ = true;
    int waiting_ = 0;
};

// GoogleTest builds a new fixture for each test. Tests with a table replace the keychain
// themselves at the start of a row, because the fixture lives on between rows.
class UserPoolTest : public ::testing::Test {
protected:
    // The .invalid domain is reserved and does not resolve, so a request that bypassed the
    // scripted transport would fail rather than reach a server.
    UserPoolConfiguration configuration{"http://pool.invalid/", "eu-west-1", "eu-west-1_TestPool", "client-1", "secret-1"};
    std::shared_ptr<platform::ScriptedHttpTransport> transport = std::make_shared<platform::ScriptedHttpTransport>();
    std::shared_ptr<platform::Keychain> keychain = std::make_shared<platform::InMemoryKeychain>();
    // Seconds since the epoch. Atomic because the pool may read the clock on another thread while
    // the test moves it.
    std::atomic<std::int64_t> now{kStart};

    // Takes the fixture's keychain as it is at this moment, so a test that replaces it must do so
    // first. The clock function captures the fixture, which therefore has to outlive the pool; the
    // tests hold their pools in local variables, which go first.
    std::unique_ptr<UserPool> makePool(std::shared_ptr<platform::Keychain> store = nullptr) {
        return std::make_unique<UserPool>(configuration, UserPool::Dependencies{transport, store ? store : keychain, [this] {
                                                                                    return std::chrono::system_clock::time_point(
                                                                                        std::chrono::seconds(now.load()));
                                                                                }});
    }

    // The result has two layers: the optional tells whether an answer came, and the Expected
    // inside it whether that answer is a session or an error. Tests look at the outer one before
    // they open the inner one.
    std::optional<Expected<UserPoolSession, UserPoolError>> signIn(UserPool& pool) {
        return awaitResult<Expected<UserPoolSession, UserPoolError>>([&](auto done) { pool.getSession(kPoolUser, kPoolPassword, done); });
    }
    std::optional<Expected<UserPoolSession, UserPoolError>> current(UserPool& pool) {
        return awaitResult<Expected<UserPoolSession, UserPoolError>>([&](auto done) { pool.currentSession(done); });
    }
    // Looks in the fixture's keychain, not in a store passed to makePool. A failed read and a
    // missing item both give an empty result.
    std::optional<QByteArray> storedItem(const UserPool& pool) {
        auto read = keychain->read(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, pool.sessionAccount());
        return read ? *read : std::nullopt;
    }
    // Signs in with scripted answers; the pool then holds tokens "access-1" issued at kStart.
    void signedIn(UserPool& pool) {
        // Queued in the order of the exchange: the challenge answers InitiateAuth and the tokens
        // answer RespondToAuthChallenge.
        transport->enqueue(answer(challenge()));
        transport->enqueue(answer(tokens("1")));
        auto session = signIn(pool);
        // Fatal assertions need a function that returns void, which is why this helper hands
        // nothing back.
        ASSERT_TRUE(session && *session) << (session ? (*session).error().message : "");
        // Drops the two sign-in requests, so a test counts from zero and finds its own first
        // request at index 0.
        transport->clearRequests();
    }
};

// Follows one sign-in from the first request to the stored item, then opens a second pool over the
// same keychain. The values that depend on the random private value are checked for presence or
// length, the others exactly.
TEST_F(UserPoolTest, SignInSendsTheSrpExchangeAndStoresTheSession) {
    auto pool = makePool();
    transport->enqueue(answer(challenge()));
    transport->enqueue(answer(tokens("1")));
    auto session = signIn(*pool);
    ASSERT_TRUE(session && *session);
    EXPECT_EQ((*session)->accessToken, "access-1");
    EXPECT_EQ((*session)->idToken, "id-1");
    // The lifetime counts from the pool's clock at sign-in: kStart plus the 3600 seconds of the
    // scripted answer.
    EXPECT_EQ((*session)->expiresAt, std::chrono::system_clock::time_point(std::chrono::seconds(kStart + 3600)));

    const auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.url, QUrl(QStringLiteral("http://pool.invalid/")));
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/x-amz-json-1.1");
    }
    EXPECT_EQ(target(requests[0]), "AWSCognitoIdentityProviderService.InitiateAuth");
    const json initiate = body(requests[0]);
    EXPECT_EQ(initiate["AuthFlow"], "USER_SRP_AUTH");
    EXPECT_EQ(initiate["ClientId"], "client-1");
    EXPECT_EQ(initiate["AuthParameters"]["USERNAME"], kPoolUser);
    // The first request hashes the name the user typed, since the pool's own id arrives only with
    // the challenge.
    EXPECT_EQ(initiate["AuthParameters"]["SECRET_HASH"], userPoolSecretHash(kPoolUser, "client-1", "secret-1"));
    // Drawn afresh for a sign-in, so there is no fixed value to compare with.
    EXPECT_FALSE(initiate["AuthParameters"]["SRP_A"].get<std::string>().empty());
    // indexOf answers -1 when the text does not occur.
    EXPECT_EQ(requests[0].body.indexOf(kPoolPassword), -1) << "the password never goes on the wire for a sign-in";

    EXPECT_EQ(target(requests[1]), "AWSCognitoIdentityProviderService.RespondToAuthChallenge");
    const json respond = body(requests[1]);
    EXPECT_EQ(respond["ChallengeName"], "PASSWORD_VERIFIER");
    EXPECT_EQ(respond["Session"], "session-1");
    const json& responses = respond["ChallengeResponses"];
    // From here on the user is named by the pool's own id, also in the secret hash.
    EXPECT_EQ(responses["USERNAME"], kUserId);
    EXPECT_EQ(responses["SECRET_HASH"], userPoolSecretHash(kUserId, "client-1", "secret-1"));
    EXPECT_EQ(responses["PASSWORD_CLAIM_SECRET_BLOCK"], "AAECAwQF");
    EXPECT_EQ(responses["TIMESTAMP"], "Tue Jan 2 03:04:05 UTC 2024");
    // A signature of 32 bytes has 44 Base64 characters. Its value changes with the private value;
    // the fixed vectors of the SRP tests cover the arithmetic.
    EXPECT_EQ(responses["PASSWORD_CLAIM_SIGNATURE"].get<std::string>().size(), 44u);
    EXPECT_EQ(requests[1].body.indexOf(kPoolPassword), -1);

    EXPECT_EQ(pool->currentUser(), kPoolUser);
    EXPECT_TRUE(pool->isSignedIn());
    // The client id is part of the account name, so sessions of different app clients do not share
    // one keychain item. Changing this text would make sessions already stored impossible to find.
    EXPECT_EQ(pool->sessionAccount(), "userPool.client-1.session");
    ASSERT_TRUE(storedItem(*pool));

    // Another client over the same keychain, as after a restart, finds the session.
    auto restarted = makePool();
    EXPECT_EQ(restarted->currentUser(), kPoolUser);
    auto again = current(*restarted);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->accessToken, "access-1");
    // Still the two requests of the sign-in: the restarted pool answered from the keychain alone.
    EXPECT_EQ(transport->requests().size(), 2u) << "fresh tokens need no request";
}

// Runs a sign-in against scripts that go wrong at either request and checks the error, the log
// line and that nothing is left in memory or in the keychain. A challenge the SRP client refuses
// surfaces as malformedAnswer, like an answer with missing fields.
TEST_F(UserPoolTest, BadAnswersToASignInEndInAClearErrorAndStoreNothing) {
    // Takes the base by value, so a row edits its own copy of the challenge.
    auto with = [](json base, const std::function<void(json&)>& change) {
        change(base);
        return base;
    };
    const platform::HttpError refused{platform::HttpError::Code::connectionRefused, QStringLiteral("refused")};
    const struct {
        const char* name;
        // One answer for rows that fail at the first request and two for those that get past the
        // challenge. A bad server value needs one, as the client stops before it responds.
        std::vector<HttpResult> script;
        Kind kind;
        // What the error keeps beside its kind: the service's exception name, the transport's
        // error code or the name of the unsupported challenge. It stays empty for answers that are
        // merely malformed.
        std::string type;
        // Whether a failure line is logged (unset: not looked at): a failed exchange is, the
        // pool's answers about the account (shown on the form) are not.
        std::optional<bool> logged = std::nullopt;
    } cases[] = {
        {"no connection", {HttpResult::fromError(refused.code, refused.message)}, Kind::network, "connectionRefused", true},
        {"no answer in time", {HttpResult::fromError(platform::HttpError::Code::timedOut, "timed out")}, Kind::network, "timedOut", true},
        {"not JSON", {rawAnswer(200, "<html>")}, Kind::malformedAnswer, "", true},
        {"a JSON array", {rawAnswer(200, "[]")}, Kind::malformedAnswer, ""},
        {"an error page without a type", {rawAnswer(502, "<html>bad gateway</html>")}, Kind::malformedAnswer, "", true},
        {"the pool's internal error",
         {rawAnswer(500, R"({"__type":"InternalErrorException","message":"An internal error occurred"})")},
         Kind::serverError,
         "InternalErrorException",
         true},
        {"no challenge", {answer(json::object())}, Kind::malformedAnswer, ""},
        {"another challenge",
         {answer(with(challenge(), [](json& j) { j["ChallengeName"] = "SMS_MFA"; }))},
         Kind::unsupportedChallenge,
         "SMS_MFA"},
        {"no salt",
         {answer(with(challenge(), [](json& j) { j["ChallengeParameters"].erase("SALT"); }))},
         Kind::malformedAnswer,
         ""},
        {"no user id",
         {answer(with(challenge(), [](json& j) { j["ChallengeParameters"].erase("USER_ID_FOR_SRP"); }))},
         Kind::malformedAnswer,
         ""},
        {"B = 0",
         {answer(with(challenge(), [](json& j) { j["ChallengeParameters"]["SRP_B"] = "0"; }))},
         Kind::malformedAnswer,
         ""},
        {"B = N",
         {answer(with(challenge(), [](json& j) { j["ChallengeParameters"]["SRP_B"] = testing_support::kGroupPrimeHex; }))},
         Kind::malformedAnswer,
         ""},
        {"B not hexadecimal",
         {answer(with(challenge(), [](json& j) { j["ChallengeParameters"]["SRP_B"] = "xyz"; }))},
         Kind::malformedAnswer,
         ""},
        {"secret block not Base64",
         {answer(with(challenge(), [](json& j) { j["ChallengeParameters"]["SECRET_BLOCK"] = "%%"; }))},
         Kind::malformedAnswer,
         ""},
        {"wrong password",
         {answer(challenge()),
          answer({{"__type", "NotAuthorizedException"}, {"message", "Incorrect username or password."}}, 400)},
         Kind::notAuthorized,
         "NotAuthorizedException",
         false},
        {"not confirmed yet",
         {answer(challenge()),
          answer({{"__type", "UserNotConfirmedException"}, {"message", "User is not confirmed."}}, 400)},
         Kind::userNotConfirmed,
         "UserNotConfirmedException",
         false},
        {"too many attempts",
         {answer({{"__type", "LimitExceededException"}, {"message", "Attempt limit exceeded."}}, 400)},
         Kind::limitExceeded,
         "LimitExceededException",
         true},
        {"a qualified error type",
         {answer(
             {{"__type", "com.amazonaws.cognito.identity.idp.model#UserNotFoundException"}, {"message", "User does not exist."}},
             400)},
         Kind::userNotFound,
         "UserNotFoundException",
         false},
        {"a new password asked for",
         {answer(challenge()), answer({{"ChallengeName", "NEW_PASSWORD_REQUIRED"}, {"Session", "s"}})},
         Kind::unsupportedChallenge,
         "NEW_PASSWORD_REQUIRED"},
        {"no refresh token", {answer(challenge()), answer(tokens("1", false))}, Kind::malformedAnswer, ""},
        {"expiry as text", {answer(challenge()), answer(tokens("1", true, "3600"))}, Kind::malformedAnswer, ""},
        {"expiry zero", {answer(challenge()), answer(tokens("1", true, 0))}, Kind::malformedAnswer, ""},
        {"expiry negative", {answer(challenge()), answer(tokens("1", true, -3600))}, Kind::malformedAnswer, ""},
        {"no tokens",
         {answer(challenge()), answer({{"AuthenticationResult", {{"ExpiresIn", 3600}}}})},
         Kind::malformedAnswer,
         ""},
    };
    // The transport is shared between rows, so an answer that a row left unused would be served to
    // the next one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain = std::make_shared<platform::InMemoryKeychain>();
        auto pool = makePool();
        for (const auto& result : c.script) transport->enqueue(result);
        // Capturing must begin before the sign-in and end before the first fatal assertion.
        // GoogleTest allows one capture of stderr at a time, and leaving the test early would keep
        // it open.
        testing::internal::CaptureStderr();
        auto session = signIn(*pool);
        const std::string logged = testing::internal::GetCapturedStderr();
        if (c.logged) {
            // A failure may be logged for either request of the exchange. The comparison works
            // both ways: with false expected, neither line may appear.
            EXPECT_EQ(logged.find("UserPool: InitiateAuth failed: ") != std::string::npos ||
                          logged.find("UserPool: RespondToAuthChallenge failed: ") != std::string::npos,
                      *c.logged)
                << logged;
        }
        ASSERT_TRUE(session);
        ASSERT_FALSE(*session);
        EXPECT_EQ((*session).error().kind, c.kind)
            << userPoolErrorKindName((*session).error().kind) << ": " << (*session).error().message;
        EXPECT_EQ((*session).error().type, c.type);
        EXPECT_FALSE(storedItem(*pool));
        EXPECT_FALSE(pool->currentUser());
        EXPECT_FALSE(pool->isSignedIn());
    }
    // The pool's message is kept for the interface.
    auto pool = makePool();
    transport->enqueue(answer(challenge()));
    transport->enqueue(answer({{"__type", "NotAuthorizedException"}, {"message", "Incorrect username or password."}}, 400));
    auto session = signIn(*pool);
    ASSERT_TRUE(session && !*session);
    EXPECT_EQ((*session).error().message, "Incorrect username or password.");
}

// Checks how an error type is trimmed before it is matched: the part up to "#" goes, and so does
// the part from ":" on, so "a.b#LimitExceededException" is kept as "LimitExceededException". The
// match is on the whole name, so "NotAuthorized" without its ending is an ordinary service error.
// Types without a kind of their own become Kind::service and keep their name, so callers can still
// tell them apart.
TEST(UserPoolError, KeepsTheTypeAndNamesTheKindsCallersTellApart) {
    const struct {
        const char* type;
        Kind kind;
        const char* kept;
    } cases[] = {
        {"NotAuthorizedException", Kind::notAuthorized, "NotAuthorizedException"},
        {"UserNotConfirmedException", Kind::userNotConfirmed, "UserNotConfirmedException"},
        {"UsernameExistsException", Kind::usernameExists, "UsernameExistsException"},
        {"CodeMismatchException", Kind::codeMismatch, "CodeMismatchException"},
        {"ExpiredCodeException", Kind::expiredCode, "ExpiredCodeException"},
        {"UserNotFoundException", Kind::userNotFound, "UserNotFoundException"},
        {"InvalidPasswordException", Kind::invalidPassword, "InvalidPasswordException"},
        {"LimitExceededException", Kind::limitExceeded, "LimitExceededException"},
        {"a.b#LimitExceededException", Kind::limitExceeded, "LimitExceededException"},
        {"NotAuthorizedException:http://internal.example/coral/", Kind::notAuthorized, "NotAuthorizedException"},
        {"a.b#UserNotFoundException:http://internal.example/", Kind::userNotFound, "UserNotFoundException"},
        {"InvalidParameterException", Kind::service, "InvalidParameterException"},
        {"NotAuthorized", Kind::service, "NotAuthorized"},
    };
    for (const auto& c : cases) {
        const UserPoolError error = UserPoolError::fromService(c.type, "text");
        EXPECT_EQ(error.kind, c.kind) << c.type;
        EXPECT_EQ(error.type, c.kept);
        EXPECT_EQ(error.message, "text");
    }
}

// The exchange itself succeeds and only the write fails. The pool must then not hold the session
// in memory either, or it would appear signed in until the next restart and signed out after it.
TEST_F(UserPoolTest, AKeychainThatCannotStoreTheSessionFailsTheSignIn) {
    auto pool = makePool(std::make_shared<FailingKeychain>());
    transport->enqueue(answer(challenge()));
    transport->enqueue(answer(tokens("1")));
    auto session = signIn(*pool);
    ASSERT_TRUE(session && !*session);
    EXPECT_EQ((*session).error().kind, Kind::keychain);
    EXPECT_FALSE(pool->currentUser());
    EXPECT_FALSE(pool->isSignedIn());
}

// Brackets the 300-second margin from both sides, one second away from it, and then checks that
// the renewed tokens were stored together with the old refresh token.
TEST_F(UserPoolTest, TokensAreRefreshedBeforeTheyExpire) {
    auto pool = makePool();
    signedIn(*pool);

    // 301 seconds of validity are left.
    now = kStart + 3600 - 301;  // more than the margin left: no request
    auto fresh = current(*pool);
    ASSERT_TRUE(fresh && *fresh);
    EXPECT_EQ((*fresh)->accessToken, "access-1");
    EXPECT_TRUE(transport->requests().empty());

    // 299 seconds are left. The scripted answer brings no refresh token, so the pool has to keep
    // "refresh-1".
    now = kStart + 3600 - 299;  // within the margin: refreshed, the refresh token kept
    transport->enqueue(answer(tokens("2", false)));
    auto renewed = current(*pool);
    ASSERT_TRUE(renewed && *renewed) << (*renewed).error().message;
    EXPECT_EQ((*renewed)->accessToken, "access-2");
    EXPECT_EQ((*renewed)->idToken, "id-2");
    ASSERT_EQ(transport->requests().size(), 1u);
    const json refresh = body(transport->requests()[0]);
    EXPECT_EQ(target(transport->requests()[0]), "AWSCognitoIdentityProviderService.InitiateAuth");
    EXPECT_EQ(refresh["AuthFlow"], "REFRESH_TOKEN_AUTH");
    EXPECT_EQ(refresh["AuthParameters"]["REFRESH_TOKEN"], "refresh-1");
    // Hashed with the pool's own user id, which the session must therefore carry along with its
    // tokens.
    EXPECT_EQ(refresh["AuthParameters"]["SECRET_HASH"], userPoolSecretHash(kUserId, "client-1", "secret-1"));

    // The renewed tokens were stored: a restarted client uses them and the old refresh token.
    transport->clearRequests();
    auto restarted = makePool();
    // The second tokens were issued at kStart + 3301 and end at kStart + 6901. At kStart + 7200
    // they have expired, so the restarted pool has to refresh.
    now = kStart + 2 * 3600;
    transport->enqueue(answer(tokens("3", false)));
    auto third = current(*restarted);
    ASSERT_TRUE(third && *third);
    EXPECT_EQ((*third)->accessToken, "access-3");
    EXPECT_EQ(body(transport->requests().at(0))["AuthParameters"]["REFRESH_TOKEN"], "refresh-1");
}

// With the full 300-second margin, tokens that live 60 seconds would be due from the moment they
// were issued, and each call would send a request. Here the margin shrinks to half the lifetime.
TEST_F(UserPoolTest, ShortLifetimesAreRefreshedAtHalfTime) {
    auto pool = makePool();
    transport->enqueue(answer(challenge()));
    transport->enqueue(answer(tokens("1", true, 60)));
    ASSERT_TRUE(signIn(*pool));
    transport->clearRequests();
    // 31 seconds are left, one more than half of 60, so no request goes out.
    now = kStart + 29;
    ASSERT_TRUE(current(*pool));
    EXPECT_TRUE(transport->requests().empty());
    // Exactly half is left, and that already counts as due.
    now = kStart + 30;
    transport->enqueue(answer(tokens("2", false)));
    auto renewed = current(*pool);
    ASSERT_TRUE(renewed && *renewed);
    EXPECT_EQ((*renewed)->accessToken, "access-2");
}

// A lifetime longer than a day, from the pool or a stored session, counts as a day; times that
// cannot be a session's make its tokens expired, so they are refreshed at first use. None of
// them overflows the clock.
TEST_F(UserPoolTest, LifetimesAreCutToADayAndImpossibleTimesExpire) {
    constexpr std::int64_t kDay = 24 * 60 * 60;
    const auto at = [](std::int64_t seconds) { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); };
    // Where the system clock counts nanoseconds in 64 bits, 10'000'000'000 seconds would be 10^19,
    // above the limit of about 9.2 * 10^18. The largest integer overflows even earlier, when the
    // current time in seconds is added. The cut to a day therefore has to come before either step.
    for (const std::int64_t expiresIn : {std::int64_t{10'000'000'000}, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(expiresIn);
        keychain = std::make_shared<platform::InMemoryKeychain>();
        auto pool = makePool();
        transport->enqueue(answer(challenge()));
        transport->enqueue(answer(tokens("1", true, expiresIn)));
        auto session = signIn(*pool);
        ASSERT_TRUE(session && *session);
        EXPECT_EQ((*session)->expiresAt, at(kStart + kDay));
        // The expiry that was stored is the shortened one, and a new pool must accept it.
        EXPECT_EQ(makePool()->isSignedIn(), true) << "the stored session reads back";
    }

    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min(), kMax = std::numeric_limits<std::int64_t>::max();
    // Sessions as they might lie in the keychain, read with the clock at kStart. A plausible issue
    // time with a far expiry is cut to kStart + kDay and used. An expiry before the issue, or an
    // issue in the future, makes the tokens expired, even if the two times lie an ordinary 3600
    // seconds apart. For the extremes, the plain difference of the two times would overflow.
    const struct {
        const char* name;
        std::int64_t issuedAt, expiresAt;
        bool refreshed;
        std::int64_t expiry;  // of the session answered
    } cases[] = {
        {"an expiry far ahead", kStart, 10'000'000'000, false, kStart + kDay},
        {"the largest expiry", kStart, kMax, false, kStart + kDay},
        {"an expiry before the issue", kStart, kStart - 60, true, kStart + 3600},
        {"an issue far ahead", 10'000'000'000, 10'000'003'600, true, kStart + 3600},
        {"the extremes", kMin, kMax, true, kStart + 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        keychain = std::make_shared<platform::InMemoryKeychain>();
        transport->clearRequests();
        auto pool = makePool();
        const json item = {{"userName", kPoolUser}, {"userId", kUserId}, {"accessToken", "access-1"}, {"idToken", "id-1"},
                           {"refreshToken", "refresh-1"}, {"issuedAt", c.issuedAt}, {"expiresAt", c.expiresAt}};
        // Written after the pool was made, because the pool supplies the account name. It works
        // because the pool does not look into the keychain before it is first asked for the
        // session.
        ASSERT_TRUE(keychain->write(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, pool->sessionAccount(),
                                    QByteArray::fromStdString(item.dump())));
        // Queued only where a refresh is expected; otherwise the answer would wait there for a
        // later row.
        if (c.refreshed) transport->enqueue(answer(tokens("2", false)));
        auto session = current(*pool);
        ASSERT_TRUE(session && *session) << (session ? (*session).error().message : "");
        EXPECT_EQ((*session)->accessToken, c.refreshed ? "access-2" : "access-1");
        EXPECT_EQ((*session)->expiresAt, at(c.expiry));
        EXPECT_EQ(transport->requests().size(), c.refreshed ? 1u : 0u);
    }
}

// Two callers ask for expired tokens while the first refresh is still on its way. The second must
// join it, and both must receive the renewed session.
TEST_F(UserPoolTest, ConcurrentCallsShareOneRefresh) {
    auto pool = makePool();
    signedIn(*pool);
    now = kStart + 3600;
    std::promise<void> release;
    // A shared future, because the responder has to be copyable and several calls may wait on it.
    std::shared_future<void> released = release.get_future().share();
    // Holds the answer back until the test releases it, so the second call is certain to arrive
    // during the refresh.
    transport->setResponder([released](const platform::HttpRequest&) {
        released.wait();
        return answer(tokens("2", false));
    });
    using Result = Expected<UserPoolSession, UserPoolError>;
    // The completions refer to these promises, so both have to be answered before the test
    // returns; the waits below see to that.
    std::promise<Result> first, second;
    pool->currentSession([&first](Result r) { first.set_value(std::move(r)); });
    pool->currentSession([&second](Result r) { second.set_value(std::move(r)); });
    // Read before the release, when a second request would already have been recorded.
    EXPECT_EQ(transport->requests().size(), 1u);
    release.set_value();
    for (auto* promise : {&first, &second}) {
        auto future = promise->get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        auto result = future.get();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->accessToken, "access-2");
    }
    // Counted once more, in case the second caller started a refresh after the first one had
    // ended.
    EXPECT_EQ(transport->requests().size(), 1u);
}

// The keychain may hold a write for minutes (an unlock prompt): meanwhile the pool still answers
// from memory, and callers that need the renewed tokens wait for them rather than refresh again.
TEST_F(UserPoolTest, ASlowKeychainWriteBlocksNoReaderOfTheSession) {
    auto gated = std::make_shared<GatedKeychain>();
    keychain = gated;
    auto pool = makePool();
    signedIn(*pool);
    now = kStart + 3600;
    transport->enqueue(answer(tokens("2", false)));
    // Closed only after signedIn, whose own write would otherwise wait at the gate and hold up the
    // test.
    gated->setOpen(false);
    using Result = Expected<UserPoolSession, UserPoolError>;
    std::promise<Result> first, second;
    pool->currentSession([&first](Result r) { first.set_value(std::move(r)); });
    // From here on the refresh has been answered and the pool is inside its keychain write, the
    // state this test is about.
    ASSERT_TRUE(gated->awaitWriter()) << "the renewed tokens never reached the keychain";

    // Asked on another thread, so a pool that blocks its readers shows as a timeout instead of
    // hanging the test.
    auto reader = std::async(std::launch::async, [&] { return std::pair(pool->isSignedIn(), pool->currentUser()); });
    const bool answered = reader.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "a reader waited for the keychain write";
    // The future of std::async waits for its thread when it is read or destroyed, so a blocked
    // reader has to be freed first.
    if (!answered) gated->setOpen(true);  // lets the test end
    // Arrives while the write is held up. It must neither be given the old tokens nor send another
    // request.
    pool->currentSession([&second](Result r) { second.set_value(std::move(r)); });
    gated->setOpen(true);
    const auto [signedInNow, user] = reader.get();
    EXPECT_TRUE(signedInNow);
    EXPECT_EQ(user, kPoolUser);
    for (auto* promise : {&first, &second}) {
        auto future = promise->get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        auto result = future.get();
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->accessToken, "access-2");
    }
    EXPECT_EQ(transport->requests().size(), 1u);
}

// Whichever form the pool writes the error type in.
TEST_F(UserPoolTest, ARefusedRefreshTokenEndsTheSessionButKeepsTheUser) {
    // The second form has an address appended. If it were not trimmed, the refusal would pass for
    // an ordinary service error and the session would stay.
    for (const char* type : {"NotAuthorizedException", "NotAuthorizedException:http://internal.example/coral/"}) {
        SCOPED_TRACE(type);
        // The previous round left the clock an hour ahead. Without the reset, this round's tokens
        // would be issued at that later time and would not be due below.
        now = kStart;
        keychain = std::make_shared<platform::InMemoryKeychain>();
        auto pool = makePool();
        signedIn(*pool);
        now = kStart + 3600;
        transport->enqueue(answer({{"__type", type}, {"message", "Refresh Token has been revoked"}}, 400));
        auto refused = current(*pool);
        ASSERT_TRUE(refused && !*refused);
        EXPECT_EQ((*refused).error().kind, Kind::notAuthorized);
        EXPECT_FALSE(pool->isSignedIn());
        EXPECT_EQ(pool->currentUser(), kPoolUser);
        // A new pool reads the keychain afresh, so this checks the stored item and not the memory
        // of the first pool.
        EXPECT_FALSE(makePool()->isSignedIn()) << "the keychain item lost its tokens too";

        auto after = current(*pool);
        ASSERT_TRUE(after && !*after);
        EXPECT_EQ((*after).error().kind, Kind::notSignedIn);
        // Still the one refused refresh: with its tokens gone, the pool answers notSignedIn
        // without asking again.
        EXPECT_EQ(transport->requests().size(), 1u);
    }
}

// An answer that makes no sense says nothing about the refresh token, unlike a refusal, so the
// session must survive. The next call tries again with the same token and succeeds.
TEST_F(UserPoolTest, AMalformedRefreshAnswerKeepsTheSession) {
    auto pool = makePool();
    signedIn(*pool);
    now = kStart + 3600;
    transport->enqueue(rawAnswer(200, "{}"));
    auto broken = current(*pool);
    ASSERT_TRUE(broken && !*broken);
    EXPECT_EQ((*broken).error().kind, Kind::malformedAnswer);
    EXPECT_TRUE(pool->isSignedIn());
    transport->enqueue(answer(tokens("2", false)));
    auto renewed = current(*pool);
    ASSERT_TRUE(renewed && *renewed);
    EXPECT_EQ((*renewed)->accessToken, "access-2");
}

// Signs out while the answer to a refresh is held back and lets the answer arrive afterwards. The
// waiting caller must get notSignedIn, and the tokens that came late must be dropped and not
// stored.
TEST_F(UserPoolTest, SignOutForgetsTheUserAndARefreshInFlight) {
    auto pool = makePool();
    signedIn(*pool);
    now = kStart + 3600;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    transport->setResponder([released](const platform::HttpRequest&) {
        released.wait();
        return answer(tokens("2", false));
    });
    using Result = Expected<UserPoolSession, UserPoolError>;
    std::promise<Result> pending;
    pool->currentSession([&pending](Result r) { pending.set_value(std::move(r)); });
    // Must return while the request is still pending: the answer is released on the next line, so
    // a sign-out that waited for it would hang.
    EXPECT_TRUE(pool->signOut());
    release.set_value();
    auto future = pending.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    auto result = future.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, Kind::notSignedIn);
    EXPECT_FALSE(storedItem(*pool)) << "the late refresh must not bring the session back";
    EXPECT_FALSE(pool->currentUser());
    // Checked with a new pool too, because one that finds the item in the keychain would bring the
    // user back after a restart.
    EXPECT_FALSE(makePool()->currentUser());
    EXPECT_TRUE(pool->signOut()) << "a second sign-out is harmless";
}

TEST_F(UserPoolTest, NobodySignedInAnswersAtOnceWithoutARequest) {
    auto pool = makePool();
    EXPECT_FALSE(pool->currentUser());
    EXPECT_FALSE(pool->isSignedIn());
    // A plain bool is enough, because the completion runs inside the call on the same thread.
    bool answered = false;
    pool->currentSession([&answered](Expected<UserPoolSession, UserPoolError> result) {
        // A fatal failure leaves only this lambda. The flag then stays false, and the check after
        // the call fails as well.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind, Kind::notSignedIn);
        answered = true;
    });
    EXPECT_TRUE(answered) << "without a queue, an answer that needs no request comes before the call returns";
    auto user = awaitResult<Expected<UserPoolUser, UserPoolError>>([&](auto done) { pool->getUser(done); });
    ASSERT_TRUE(user && !*user);
    EXPECT_EQ((*user).error().kind, Kind::notSignedIn);
    EXPECT_TRUE(transport->requests().empty());
}

// Covers both ways a completion can be reached: directly, when the answer is known without a
// request, and after the transport has answered. Both have to end on the queue the caller named.
TEST_F(UserPoolTest, CompletionsRunOnTheNamedQueue) {
    auto pool = makePool();
    auto queue = platform::DispatchQueue::serial("user-pool-test-queue");
    // Without a request (nobody signed in), and after one (a refused sign-up).
    auto onQueue = awaitResult<bool>([&](auto done) {
        // Whether the queue is current can be asked only inside the completion, so the answer is
        // passed out through done.
        pool->currentSession([queue, done](Expected<UserPoolSession, UserPoolError>) { done(queue->isCurrent()); }, queue);
    });
    EXPECT_EQ(onQueue, true);
    transport->enqueue(answer({{"__type", "UsernameExistsException"}, {"message", "exists"}}, 400));
    auto afterRequest = awaitResult<bool>([&](auto done) {
        pool->signUp(
            kPoolUser, kPoolPassword, kPoolUser,
            [queue, done](Expected<UserPoolSignUpResult, UserPoolError> result) {
                // Folds the queue and the expected error into one value, so that an unexpected
                // answer on the right queue does not pass.
                done(queue->isCurrent() && !result && result.error().kind == Kind::usernameExists);
            },
            queue);
    });
    EXPECT_EQ(afterRequest, true);
}

TEST_F(UserPoolTest, SignUpAnswersTheConfirmationStatus) {
    auto pool = makePool();
    // A status says that the answer must be accepted; an empty one says that it must be refused as
    // malformed. The text "false" is not taken for the boolean, and an answer without the user's
    // id is incomplete even if the status is there.
    const struct {
        json answer;
        std::optional<UserConfirmationStatus> status;
    } cases[] = {
        {{{"UserConfirmed", false}, {"UserSub", "sub-1"}}, UserConfirmationStatus::unconfirmed},
        {{{"UserConfirmed", true}, {"UserSub", "sub-1"}}, UserConfirmationStatus::confirmed},
        {{{"UserConfirmed", "false"}, {"UserSub", "sub-1"}}, std::nullopt},
        {{{"UserConfirmed", false}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.dump());
        transport->clearRequests();
        transport->enqueue(answer(c.answer));
        auto result = awaitResult<Expected<UserPoolSignUpResult, UserPoolError>>(
            [&](auto done) { pool->signUp(kPoolUser, kPoolPassword, "mail@example.com", done); });
        ASSERT_TRUE(result);
        if (c.status) {
            ASSERT_TRUE(*result);
            EXPECT_EQ((*result)->status, *c.status);
            EXPECT_EQ((*result)->userSub, "sub-1");
        } else {
            ASSERT_FALSE(*result);
            EXPECT_EQ((*result).error().kind, Kind::malformedAnswer);
        }
        // The request is checked for the refused answers too, since what is sent does not depend
        // on what comes back.
        const json sent = body(transport->requests().at(0));
        EXPECT_EQ(target(transport->requests()[0]), "AWSCognitoIdentityProviderService.SignUp");
        // At sign-up there is no id from the pool yet, so the hash is made with the chosen user
        // name.
        EXPECT_EQ(sent["SecretHash"], userPoolSecretHash(kPoolUser, "client-1", "secret-1"));
        // Compared as parsed JSON, so spacing and the order of the keys do not matter.
        EXPECT_EQ(sent["UserAttributes"], json::parse(R"([{"Name":"email","Value":"mail@example.com"}])"));
    }
}

// The bodies that carry a password or a code go out marked to be wiped, and as the bytes the
// transport wipes: the copy it was handed reads zeros once the call completed. The others are
// left as they are.
TEST_F(UserPoolTest, APasswordOrACodeIsSentInABodyWipedOnceSent) {
    auto pool = makePool();
    struct Seen {
        std::string target;
        QByteArray body;  // shares the bytes the transport was handed
        // Taken from the request's own flag, which tells the transport to overwrite the body after
        // sending it.
        bool wipe;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    transport->setResponder([&](const platform::HttpRequest& request) {
        const std::string operation = target(request);
        {
            std::lock_guard lock(mutex);
            // Copying a QByteArray shares its buffer, so an overwrite in place shows up in this
            // copy. Do not modify the copy or make it a deep one, or it would no longer show what
            // happened to the bytes sent.
            seen.push_back({operation, request.body, request.wipeBody});
        }
        // The leading dot matters: without it, "SignUp" would also match ConfirmSignUp, which
        // expects a different answer.
        if (operation.ends_with(".InitiateAuth")) return answer(challenge());
        if (operation.ends_with(".RespondToAuthChallenge")) return answer(tokens("1"));
        if (operation.ends_with(".SignUp")) return answer({{"UserConfirmed", false}, {"UserSub", "sub-1"}});
        // An empty object is enough for the operations that report no more than success or
        // failure.
        return answer(json::object());
    });
    using Done = Status<UserPoolError>;
    // The calls run one after another, each awaited, in the order in which the table below lists
    // their requests. Sign-in accounts for the first two.
    auto session = signIn(*pool);
    ASSERT_TRUE(session && *session);
    using SignedUp = Expected<UserPoolSignUpResult, UserPoolError>;
    ASSERT_TRUE(awaitResult<SignedUp>([&](auto done) { pool->signUp(kPoolUser, kPoolPassword, "mail@example.com", done); }));
    ASSERT_TRUE(awaitResult<Done>([&](auto done) { pool->confirmSignUp(kPoolUser, "123456", done); }));
    ASSERT_TRUE(awaitResult<Done>([&](auto done) { pool->forgotPassword(kPoolUser, done); }));
    ASSERT_TRUE(awaitResult<Done>([&](auto done) { pool->confirmForgotPassword(kPoolUser, "654321", "new horse battery", done); }));
    ASSERT_TRUE(awaitResult<Done>([&](auto done) { pool->resendConfirmationCode(kPoolUser, done); }));

    const struct {
        const char* operation;
        std::vector<const char*> secrets;  // none: an ordinary body
    } expected[] = {
        {"InitiateAuth", {}},   {"RespondToAuthChallenge", {}}, {"SignUp", {kPoolPassword}}, {"ConfirmSignUp", {"123456"}},
        {"ForgotPassword", {}}, {"ConfirmForgotPassword", {"654321", "new horse battery"}},  {"ResendConfirmationCode", {}},
    };
    // These records keep the original bytes, which makes them the reference for what was sent
    // before the wipe.
    const auto records = transport->requests();  // the transport's own copies of what went out
    ASSERT_EQ(seen.size(), std::size(expected));
    ASSERT_EQ(records.size(), std::size(expected));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const auto& e = expected[i];
        SCOPED_TRACE(e.operation);
        EXPECT_EQ(seen[i].target, std::string("AWSCognitoIdentityProviderService.") + e.operation);
        // Makes sure the secret did go out. Without this, a body that lacked the password or code
        // would still pass the check for zeros.
        for (const char* secret : e.secrets) EXPECT_NE(records[i].body.indexOf(secret), -1);
        // The mark must be set exactly for the bodies that carry a secret.
        EXPECT_EQ(seen[i].wipe, !e.secrets.empty());
        if (e.secrets.empty()) {
            EXPECT_EQ(seen[i].body, records[i].body);
        } else {
            // Zeros over the whole length, not just where the secret stood.
            EXPECT_EQ(seen[i].body, QByteArray(seen[i].body.size(), '\0')) << "the bytes sent are still readable";
        }
    }
}

// Reads the configuration twice: first without an endpoint, so that the URL has to be built from
// the region, and then with one, which must take precedence even though the region is still set.
TEST(UserPoolConfiguration, TakesTheDeploymentValuesAndTheRegionalEndpoint) {
    // Points to a file that should not exist, so that deployment settings on the machine running
    // the test do not mix with the values set here.
    qputenv("QUILLON_DEPLOYMENT_FILE", QByteArray("/nonexistent/deployment.json"));
    // The order matters, because the lines below address the names by index. Index 0, the
    // endpoint, is left unset for the first half.
    const char* names[] = {"QUILLON_USER_POOL_ENDPOINT", "QUILLON_USER_POOL_REGION", "QUILLON_USER_POOL_ID",
                           "QUILLON_USER_POOL_CLIENT_ID", "QUILLON_USER_POOL_CLIENT_SECRET"};
    qputenv(names[1], "eu-central-1");
    qputenv(names[2], "eu-central-1_Pool");
    qputenv(names[3], "app-client");
    qputenv(names[4], "app-secret");
    // Makes the settings pick up the changed environment; the same is needed after the later
    // changes.
    platform::DeploymentSettings::reload();
    UserPoolConfiguration regional = UserPoolConfiguration::fromDeployment();
    EXPECT_EQ(regional.poolId, "eu-central-1_Pool");
    EXPECT_EQ(regional.clientId, "app-client");
    EXPECT_EQ(regional.clientSecret, "app-secret");
    EXPECT_EQ(regional.endpointURL(), QUrl(QStringLiteral("https://cognito-idp.eu-central-1.amazonaws.com/")));

    qputenv(names[0], "http://127.0.0.1:4567/");
    platform::DeploymentSettings::reload();
    EXPECT_EQ(UserPoolConfiguration::fromDeployment().endpointURL(), QUrl(QStringLiteral("http://127.0.0.1:4567/")));

    // The environment belongs to the whole process, so the variables are removed and the settings
    // reloaded. Tests that run later in the same program would otherwise see these values.
    for (const char* name : names) qunsetenv(name);
    qunsetenv("QUILLON_DEPLOYMENT_FILE");
    platform::DeploymentSettings::reload();
}

}  // namespace
