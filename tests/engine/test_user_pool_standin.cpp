// The user-pool client against the stand-in pool over real HTTP, with the session in the Secret
// Service: sign-up, confirmation from the outbox, SRP sign-in, the pool's refusals, password
// reset, resent codes, refresh after expiry, GetUser, sign-out, and users kept across restarts.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QThread>

#include "common/constants.h"
#include "engine/auth/user_pool.h"
#include "tests/support/await_result.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"

using namespace engine;
using platform::Expected;
using platform::Status;
using testing_support::awaitResult;
using Kind = UserPoolError::Kind;

namespace {

constexpr char kStandInPoolId[] = "eu-west-1_StandInTest";
constexpr char kStandInClientId[] = "integration-client";
constexpr char kStandInClientSecret[] = "integration-secret";
constexpr char kStandInPassword[] = "first password";

using SessionResult = Expected<UserPoolSession, UserPoolError>;

// makePool() uses the same constants, so both sides hold one set of credentials. Options in extra
// are appended after the fixed ones.
QStringList standInPoolArguments(QStringList extra = {}) {
    return QStringList{QStringLiteral("--pool-id"),       QLatin1String(kStandInPoolId),
                       QStringLiteral("--client-id"),     QLatin1String(kStandInClientId),
                       QStringLiteral("--client-secret"), QLatin1String(kStandInClientSecret)} +
           extra;
}

class UserPoolStandinTest : public ::testing::Test {
protected:
    // The process gets its arguments when the member is constructed, before SetUp() runs, so a
    // derived fixture has to pass its options through this constructor.
    explicit UserPoolStandinTest(QStringList extra = {}) : standin(standInPoolArguments(std::move(extra))) {}

    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test uses pool
        // while it is still null.
        ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
        pool = makePool();
        // The stored session outlives the client object, so one left by an earlier run could make
        // currentUser() report a user in a test that expects none.
        ASSERT_TRUE(pool->signOut()) << "a clean keychain item";
    }

    std::unique_ptr<UserPool> makePool() {
        // The URL is read on each call. After standin.restart() the port differs, so a client made
        // earlier points at the old address and has to be replaced.
        UserPoolConfiguration configuration{standin.url(QStringLiteral("/")).toString().toStdString(), "eu-west-1", kStandInPoolId,
                                            kStandInClientId, kStandInClientSecret};
        return std::make_unique<UserPool>(configuration);
    }

    // If the wait yields no result, the helper returns a failure holding a value-initialised
    // error. A test expecting success then fails cleanly instead of dereferencing an empty
    // optional, and tests expecting a refusal also check the error kind.
    Expected<UserPoolSignUpResult, UserPoolError> signUp(const std::string& email, const std::string& password) {
        auto result = awaitResult<Expected<UserPoolSignUpResult, UserPoolError>>(
            [&](auto done) { pool->signUp(email, password, email, done); });
        return result ? *result : Expected<UserPoolSignUpResult, UserPoolError>::failure({});
    }
    SessionResult signIn(const std::string& email, const std::string& password) {
        auto result = awaitResult<SessionResult>([&](auto done) { pool->getSession(email, password, done); });
        return result ? *result : SessionResult::failure({});
    }
    SessionResult current() {
        auto result = awaitResult<SessionResult>([&](auto done) { pool->currentSession(done); });
        return result ? *result : SessionResult::failure({});
    }
    // Takes the call as a function that receives the completion, so each client method that
    // reports only success or failure can share this one wait.
    Status<UserPoolError> status(const std::function<void(UserPool::StatusCompletion)>& call) {
        auto result = awaitResult<Status<UserPoolError>>([&](auto done) { call(done); });
        return result ? *result : Status<UserPoolError>::failure({});
    }
    Status<UserPoolError> confirm(const std::string& email, const std::string& code) {
        return status([&](auto done) { pool->confirmSignUp(email, code, done); });
    }
    // The newest code mailed to the address, or "" (and a failure) when there is none.
    std::string lastCode(const std::string& email, const char* subject) {
        const QJsonArray mail = standin.outbox(QString::fromStdString(email));
        // Walks backwards from the end, stepping before each read because end() is not an element.
        // The subject must match too: after a password reset request the same address holds both a
        // verification mail and a reset mail.
        for (auto it = mail.end(); it != mail.begin();) {
            const QJsonObject message = (--it)->toObject();
            if (message.value(QStringLiteral("subject")).toString() == QLatin1String(subject)) {
                return message.value(QStringLiteral("code")).toString().toStdString();
            }
        }
        // ADD_FAILURE records the failure without returning, which is needed here because ASSERT
        // macros cannot be used in a function that returns a value.
        ADD_FAILURE() << "no mail \"" << subject << "\" to " << email;
        return {};
    }
    // A code that is not this one.
    static std::string otherCode(std::string code) {
        // Changes only the last character, so the length stays the same and the result always
        // differs: 123456 becomes 123450, and 123450 becomes 123451. An empty code is returned
        // unchanged.
        if (!code.empty()) code.back() = code.back() == '0' ? '1' : '0';
        return code;
    }
    // A confirmed user.
    void createUser(const std::string& email, const std::string& password) {
        // A failed ASSERT leaves only this helper; the calling test carries on with the failure
        // recorded.
        ASSERT_TRUE(signUp(email, password));
        ASSERT_TRUE(confirm(email, lastCode(email, "Your verification code")));
    }
    // The status the stand-in API answers for this bearer token.
    int apiStatus(const std::string& accessToken) {
        platform::HttpRequest request;
        request.url = standin.url(QStringLiteral("/api/v1/secrets"));
        request.url.setQuery(QStringLiteral("since=0"));
        request.setHeader("Authorization", "Bearer " + QByteArray::fromStdString(accessToken));
        return platform::HttpTransport::shared()->sendAndWait(request).statusCode();
    }
    // Reads the keychain directly rather than asking the client, so it checks what was really
    // stored. A missing item is a successful read without a value; a read error fails the test and
    // returns false.
    bool sessionItemExists() {
        auto read = platform::Keychain::shared()->read(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID,
                                                       pool->sessionAccount());
        EXPECT_TRUE(read) << read.error().message;
        return read && read->has_value();
    }

    // Declared before pool, so it is destroyed after it: the process outlives the client that
    // talks to it.
    testing_support::StandinProcess standin;
    std::unique_ptr<UserPool> pool;
};

TEST_F(UserPoolStandinTest, SignUpConfirmSignInAndSignOut) {
    const std::string email = "alice@example.com";
    auto created = signUp(email, kStandInPassword);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_EQ(created->status, UserConfirmationStatus::unconfirmed);
    EXPECT_FALSE(created->userSub.empty());

    // The password is correct here, so the missing confirmation is the only reason left for the
    // refusal.
    auto early = signIn(email, kStandInPassword);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error().kind, Kind::userNotConfirmed) << early.error().message;

    const std::string code = lastCode(email, "Your verification code");
    EXPECT_EQ(code.size(), 6u);
    // The wrong attempt must not use up the real code, which is accepted just below.
    auto wrongCode = confirm(email, otherCode(code));
    ASSERT_FALSE(wrongCode);
    EXPECT_EQ(wrongCode.error().kind, Kind::codeMismatch);
    ASSERT_TRUE(confirm(email, code));

    auto wrongPassword = signIn(email, "second password");
    ASSERT_FALSE(wrongPassword);
    EXPECT_EQ(wrongPassword.error().kind, Kind::notAuthorized);
    EXPECT_EQ(wrongPassword.error().type, "NotAuthorizedException");
    EXPECT_FALSE(pool->currentUser());
    EXPECT_FALSE(sessionItemExists());

    auto session = signIn(email, kStandInPassword);
    ASSERT_TRUE(session) << session.error().message;
    EXPECT_EQ(pool->currentUser(), email);
    EXPECT_TRUE(pool->isSignedIn());
    EXPECT_TRUE(sessionItemExists());
    EXPECT_EQ(apiStatus(session->accessToken), 200) << "the API takes the pool's access tokens";
    EXPECT_EQ(apiStatus(session->idToken), 401) << "but not its identity tokens";

    auto user = awaitResult<Expected<UserPoolUser, UserPoolError>>([&](auto done) { pool->getUser(done); });
    ASSERT_TRUE(user && *user) << (user ? (*user).error().message : "");
    // The pool's user name is the sub handed out at sign-up, not the email used to sign in; the
    // email is found among the attributes.
    EXPECT_EQ((*user)->userName, created->userSub);
    EXPECT_EQ((*user)->attributes.at("email"), email);

    ASSERT_TRUE(pool->signOut());
    EXPECT_FALSE(pool->currentUser());
    EXPECT_FALSE(pool->isSignedIn());
    EXPECT_FALSE(sessionItemExists());
    auto after = current();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().kind, Kind::notSignedIn);
}

TEST_F(UserPoolStandinTest, RefusalsCarryThePoolsErrorType) {
    const std::string email = "bob@example.com";
    createUser(email, kStandInPassword);

    auto again = signUp(email, kStandInPassword);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, Kind::usernameExists);
    // The address is new, so the refusal can only come from the seven-character password and not
    // from an existing user.
    auto weak = signUp("carol@example.com", "seven77");
    ASSERT_FALSE(weak);
    EXPECT_EQ(weak.error().kind, Kind::invalidPassword);
    auto unknown = signIn("nobody@example.com", kStandInPassword);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind, Kind::userNotFound);
    auto unknownReset = status([&](auto done) { pool->forgotPassword("nobody@example.com", done); });
    ASSERT_FALSE(unknownReset);
    EXPECT_EQ(unknownReset.error().kind, Kind::userNotFound);
    auto confirmedResend = status([&](auto done) { pool->resendConfirmationCode(email, done); });
    ASSERT_FALSE(confirmedResend);
    EXPECT_EQ(confirmedResend.error().kind, Kind::service);
    // The service kind does not identify this error by itself, so the type string is checked as
    // well.
    EXPECT_EQ(confirmedResend.error().type, "InvalidParameterException");

    // Another app client secret: every call is refused before the pool looks at the user.
    UserPoolConfiguration foreign = pool->configuration();
    foreign.clientSecret = "not the secret";
    UserPool impostor(foreign);
    auto refused = awaitResult<SessionResult>([&](auto done) { impostor.getSession(email, kStandInPassword, done); });
    // Two layers are checked: the outer optional says a result arrived, the inner value says the
    // call was refused.
    ASSERT_TRUE(refused && !*refused);
    EXPECT_EQ((*refused).error().kind, Kind::notAuthorized);
}

TEST_F(UserPoolStandinTest, AResentCodeReplacesTheFirst) {
    const std::string email = "dave@example.com";
    ASSERT_TRUE(signUp(email, kStandInPassword));
    const std::string first = lastCode(email, "Your verification code");
    ASSERT_TRUE(status([&](auto done) { pool->resendConfirmationCode(email, done); }));
    EXPECT_EQ(standin.outbox(QString::fromStdString(email)).size(), 2);
    const std::string second = lastCode(email, "Your verification code");
    // Two generated codes can be equal by chance, and then the first would be accepted. The stale
    // attempt also has to precede the real confirmation, while the user is still unconfirmed.
    if (first != second) {
        auto stale = confirm(email, first);
        ASSERT_FALSE(stale);
        EXPECT_EQ(stale.error().kind, Kind::codeMismatch);
    }
    ASSERT_TRUE(confirm(email, second));
    EXPECT_TRUE(signIn(email, kStandInPassword));
}

TEST_F(UserPoolStandinTest, AForgottenPasswordIsReplacedWithTheMailedCode) {
    const std::string email = "erin@example.com";
    createUser(email, kStandInPassword);
    ASSERT_TRUE(status([&](auto done) { pool->forgotPassword(email, done); }));
    const std::string code = lastCode(email, "Your password reset code");

    // Each row spoils one input: a wrong code with an acceptable password, then the right code
    // with a short password. The code must survive both refusals, since the successful reset below
    // uses it.
    const struct {
        std::string code, password;
        Kind kind;
    } refusals[] = {
        {otherCode(code), "new password", Kind::codeMismatch},
        {code, "short", Kind::invalidPassword},
    };
    for (const auto& r : refusals) {
        auto refused = status([&](auto done) { pool->confirmForgotPassword(email, r.code, r.password, done); });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, r.kind) << refused.error().message;
    }
    ASSERT_TRUE(status([&](auto done) { pool->confirmForgotPassword(email, code, "new password", done); }));

    auto old = signIn(email, kStandInPassword);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().kind, Kind::notAuthorized);
    EXPECT_TRUE(signIn(email, "new password"));
    auto reused = status([&](auto done) { pool->confirmForgotPassword(email, code, "third password", done); });
    ASSERT_FALSE(reused) << "a reset code works once";
    EXPECT_EQ(reused.error().kind, Kind::codeMismatch);
}

TEST_F(UserPoolStandinTest, UsersAndTokensSurviveARestartOfThePool) {
    const std::string email = "frank@example.com";
    createUser(email, kStandInPassword);
    auto session = signIn(email, kStandInPassword);
    ASSERT_TRUE(session);
    // There is no sign-out before the restart, so the keychain item stays for the next client to
    // find.
    ASSERT_TRUE(standin.restart());

    // A new client (the port changed) finds the session in the keychain; the restarted pool
    // still accepts its access token, signed with the key kept in the data folder.
    pool = makePool();
    EXPECT_EQ(pool->currentUser(), email);
    auto user = awaitResult<Expected<UserPoolUser, UserPoolError>>([&](auto done) { pool->getUser(done); });
    ASSERT_TRUE(user && *user) << (user ? (*user).error().message : "");
    EXPECT_EQ((*user)->attributes.at("email"), email);
    // Signing in afresh shows that the password data was kept too, not just the key behind the old
    // token.
    EXPECT_TRUE(signIn(email, kStandInPassword));
}

// Tokens that expire while the test waits. The client renews a token once half its lifetime has
// passed, so every token it hands out has at least 10 s left: room for a request on a slow,
// busy machine to reach the pool before the token it carries runs out.
class ShortLivedTokensTest : public UserPoolStandinTest {
protected:
    ShortLivedTokensTest() : UserPoolStandinTest({QStringLiteral("--token-lifetime"), QStringLiteral("20")}) {}
};

TEST_F(ShortLivedTokensTest, ExpiredTokensAreRefreshed) {
    const std::string email = "grace@example.com";
    createUser(email, kStandInPassword);
    auto session = signIn(email, kStandInPassword);
    ASSERT_TRUE(session);
    EXPECT_EQ(apiStatus(session->accessToken), 200);
    // Polls with the saved token string instead of asking the client, which could renew it. The
    // 120 s limit is six times the 20 s lifetime, and the wait ends at the first 401.
    ASSERT_TRUE(testing_support::waitFor([&] { return apiStatus(session->accessToken) == 401; }, std::chrono::seconds(120)))
        << "the stand-in lets its tokens expire";

    // No password is given here, so the new access token has to come from the session the client
    // already holds.
    auto renewed = current();
    ASSERT_TRUE(renewed) << renewed.error().message;
    EXPECT_NE(renewed->accessToken, session->accessToken);
    EXPECT_EQ(apiStatus(renewed->accessToken), 200);
    EXPECT_TRUE(pool->isSignedIn());
}

}  // namespace
