// The stand-in user pool on the wire: what it refuses (a wrong or missing secret hash on every
// operation, a replayed or foreign PASSWORD_VERIFIER session, a bad claim signature, a timestamp
// not in the SDKs' form) and that it keeps its token key private. The claims are made with the
// Engine's SRP client, which its own tests check against independent vectors.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <chrono>
#include <csignal>

#include "engine/auth/srp_client.h"
#include "platform/http/http_transport.h"
#include "tests/support/child_process.h"
#include "tests/support/standin_process.h"

using testing_support::StandinProcess;

namespace {

constexpr char kPoolId[] = "us-east-1_RefusalPool";
constexpr char kClientId[] = "refusal-client";
constexpr char kClientSecret[] = "refusal-secret";
constexpr char kPassword[] = "refusal password";

// A status of 0 means that no HTTP response arrived, so an expectation of either 200 or 400 fails
// on it.
struct PoolAnswer {
    int status = 0;
    QJsonObject body;
    // The pool names the kind of refusal in this body field; the result is empty when the field is
    // absent.
    QString type() const { return body.value(QStringLiteral("__type")).toString(); }
};

// The hash covers the user name as well as the client id and secret, so a hash made for the e-mail
// does not fit a request that goes by the pool's own user name.
QString secretHash(const QString& userName) {
    return QString::fromStdString(engine::userPoolSecretHash(userName.toStdString(), kClientId, kClientSecret));
}

// A PASSWORD_VERIFIER challenge handed out by the pool, with the client's SRP value.
struct Challenge {
    // Must stay the same object from initiate() to respondBody(): the public value sent in the
    // first step and the claim in the second come from one client. Another client's claim would
    // not match the challenge.
    engine::SrpClient srp = engine::SrpClient::make();
    QString session;
    QJsonObject parameters;
    // The pool's own name for the user, which differs from the e-mail used to sign up. Answers to
    // a challenge and token refreshes are hashed over this name. It is empty when the challenge
    // was refused.
    QString userId() const { return parameters.value(QStringLiteral("USER_ID_FOR_SRP")).toString(); }
};

// GoogleTest builds a new fixture object for each test, so each one gets its own process and no
// user, session or mail carries over.
class StandinUserPoolTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests can take a running
    // process for granted.
    void SetUp() override { ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString(); }

    // The operation is selected by the X-Amz-Target header and not by the path. The content type
    // is a parameter so that a test can send one the pool must refuse.
    PoolAnswer call(const QByteArray& operation, const QJsonObject& body,
                const QByteArray& contentType = "application/x-amz-json-1.1") {
        platform::HttpRequest request;
        request.url = standin.url(QStringLiteral("/"));
        request.method = "POST";
        request.setHeader("X-Amz-Target", "AWSCognitoIdentityProviderService." + operation);
        request.setHeader("Content-Type", contentType);
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        request.timeoutMs = 60000;
        const platform::HttpResult result = platform::HttpTransport::shared()->sendAndWait(request);
        if (!result.response) {
            // ASSERT macros need a void function, so the failure is recorded here and the caller
            // gets an answer with status 0.
            ADD_FAILURE() << result.error->message.toStdString();
            return {};
        }
        return PoolAnswer{result.response->statusCode, QJsonDocument::fromJson(result.response->body).object()};
    }

    // Signs a user up and confirms the mailed code.
    void createUser(const QString& email) {
        // Before a challenge exists the e-mail is the user name, so both the request and its hash
        // use it.
        const QJsonObject signUp{{"ClientId", kClientId},
                                 {"SecretHash", secretHash(email)},
                                 {"Username", email},
                                 {"Password", kPassword},
                                 {"UserAttributes", QJsonArray{QJsonObject{{"Name", "email"}, {"Value", email}}}}};
        ASSERT_EQ(call("SignUp", signUp).status, 200);
        const QJsonArray mail = standin.outbox(email);
        // Guards last() on an empty list. The outbox lists the newest mail last, so the code read
        // below is the one this sign-up sent.
        ASSERT_FALSE(mail.isEmpty());
        const QJsonObject confirm{{"ClientId", kClientId},
                                  {"SecretHash", secretHash(email)},
                                  {"Username", email},
                                  {"ConfirmationCode", mail.last().toObject().value("code")}};
        ASSERT_EQ(call("ConfirmSignUp", confirm).status, 200);
    }

    // Opens a fresh session on each call, which matters because a session can be answered
    // successfully only once. If the pool refuses, the checks record a failure and the returned
    // session and parameters stay empty.
    Challenge initiate(const QString& email) {
        Challenge challenge;
        const QJsonObject parameters{{"USERNAME", email},
                                     {"SRP_A", QString::fromStdString(challenge.srp.publicValueHex())},
                                     {"SECRET_HASH", secretHash(email)}};
        const PoolAnswer answer =
            call("InitiateAuth", {{"AuthFlow", "USER_SRP_AUTH"}, {"ClientId", kClientId}, {"AuthParameters", parameters}});
        EXPECT_EQ(answer.status, 200) << answer.type().toStdString();
        EXPECT_EQ(answer.body.value("ChallengeName").toString(), "PASSWORD_VERIFIER");
        challenge.session = answer.body.value("Session").toString();
        challenge.parameters = answer.body.value("ChallengeParameters").toObject();
        return challenge;
    }

    // The answer a client that knows the password sends.
    QJsonObject respondBody(const Challenge& challenge, const char* password = kPassword,
                            const std::string& timestamp = engine::srpTimestamp(std::chrono::system_clock::now())) {
        // The claim is made over the pool's user name, not the e-mail, and over the timestamp, so
        // the very same timestamp string must go into the TIMESTAMP field below. The default
        // timestamp is evaluated anew for each call.
        const auto claim = challenge.srp.claim(engine::userPoolName(kPoolId), challenge.userId().toStdString(), password,
                                               challenge.parameters.value("SALT").toString().toStdString(),
                                               challenge.parameters.value("SRP_B").toString().toStdString(),
                                               challenge.parameters.value("SECRET_BLOCK").toString().toStdString(), timestamp);
        EXPECT_TRUE(claim);
        // The secret block goes back exactly as the pool sent it. If no claim could be made, the
        // signature is left empty so that the missing claim is not dereferenced; the check above
        // has already recorded the failure.
        const QJsonObject responses{
            {"USERNAME", challenge.userId()},
            {"PASSWORD_CLAIM_SECRET_BLOCK", challenge.parameters.value("SECRET_BLOCK")},
            {"PASSWORD_CLAIM_SIGNATURE", claim ? QString::fromStdString(claim->signature) : QString()},
            {"TIMESTAMP", QString::fromStdString(timestamp)},
            {"SECRET_HASH", secretHash(challenge.userId())},
        };
        // The session stands beside the responses and not inside them, so a test can swap it and
        // leave the signed claim untouched.
        return QJsonObject{{"ChallengeName", "PASSWORD_VERIFIER"},
                           {"ClientId", kClientId},
                           {"Session", challenge.session},
                           {"ChallengeResponses", responses}};
    }

    // Refusals share status 400 and differ only in their type, so both are checked. The last check
    // makes sure that a refusal does not carry tokens along.
    static void expectRefused(const PoolAnswer& answer, const char* type = "NotAuthorizedException") {
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.type(), type) << answer.body.value("message").toString().toStdString();
        EXPECT_FALSE(answer.body.contains("AuthenticationResult"));
    }

    // Initialised while the fixture is constructed, so the launch has been attempted by the time
    // SetUp() looks at it. The options hand the pool the same constants the requests are built
    // from.
    StandinProcess standin{{"--pool-id", kPoolId, "--client-id", kClientId, "--client-secret", kClientSecret}};
};

TEST_F(StandinUserPoolTest, AValidClaimSignsIn) {
    createUser("ann@example.com");
    const PoolAnswer answer = call("RespondToAuthChallenge", respondBody(initiate("ann@example.com")));
    ASSERT_EQ(answer.status, 200) << answer.type().toStdString();
    const QJsonObject result = answer.body.value("AuthenticationResult").toObject();
    for (const char* key : {"AccessToken", "IdToken", "RefreshToken"})
        EXPECT_FALSE(result.value(key).toString().isEmpty()) << key;
    EXPECT_EQ(result.value("ExpiresIn").toInt(), 3600);
}

TEST_F(StandinUserPoolTest, EveryOperationRefusesAWrongOrMissingSecretHash) {
    const QString email = "ben@example.com";
    createUser(email);
    // A complete sign-in is needed to get a genuine refresh token; with an invented one, the
    // refresh below could be refused for the token and not for its hash.
    const QString refreshToken = call("RespondToAuthChallenge", respondBody(initiate(email)))
                                     .body.value("AuthenticationResult")
                                     .toObject()
                                     .value("RefreshToken")
                                     .toString();
    ASSERT_FALSE(refreshToken.isEmpty());
    // The sign-in above used up its session, so the RespondToAuthChallenge row needs a new
    // challenge.
    const Challenge challenge = initiate(email);
    const QJsonObject respond = respondBody(challenge);

    // Each request with its secret hash in `hashKey` of `holder` (the body or a nested object),
    // computed over `hashedName`.
    struct Case {
        QByteArray operation;
        QJsonObject body;
        const char* holder;  // nullptr: the body itself
        const char* hashKey;
        QString hashedName;
    };
    // Takes the object by value and completes it with a correct hash, so a row built with it
    // starts with nothing wrong in its secret hash.
    auto user = [&](QJsonObject extra) {
        extra.insert("ClientId", kClientId);
        extra.insert("Username", email);
        extra.insert("SecretHash", secretHash(email));
        return extra;
    };
    // A refresh carries no user name, yet its hash is still made over the pool's own name for the
    // token's user.
    const QJsonObject refresh{
        {"AuthFlow", "REFRESH_TOKEN_AUTH"},
        {"ClientId", kClientId},
        {"AuthParameters", QJsonObject{{"REFRESH_TOKEN", refreshToken}, {"SECRET_HASH", secretHash(challenge.userId())}}}};
    // The expected NotAuthorizedException also shows that the hash is checked before the user's
    // state. Ben is confirmed, so ResendConfirmationCode with a right hash would answer
    // InvalidParameterException, as OperationsOnANamedUserCheckThatUser shows.
    const Case cases[] = {
        {"SignUp",
         user({{"Password", kPassword}, {"UserAttributes", QJsonArray{QJsonObject{{"Name", "email"}, {"Value", "x@y.z"}}}}}),
         nullptr, "SecretHash", email},
        {"ConfirmSignUp", user({{"ConfirmationCode", "123456"}}), nullptr, "SecretHash", email},
        {"ResendConfirmationCode", user({}), nullptr, "SecretHash", email},
        {"ForgotPassword", user({}), nullptr, "SecretHash", email},
        {"ConfirmForgotPassword", user({{"ConfirmationCode", "123456"}, {"Password", kPassword}}), nullptr, "SecretHash", email},
        {"InitiateAuth",
         {{"AuthFlow", "USER_SRP_AUTH"},
          {"ClientId", kClientId},
          {"AuthParameters", QJsonObject{{"USERNAME", email}, {"SRP_A", "abcdef"}, {"SECRET_HASH", secretHash(email)}}}},
         "AuthParameters",
         "SECRET_HASH",
         email},
        {"InitiateAuth", refresh, "AuthParameters", "SECRET_HASH", challenge.userId()},
        {"RespondToAuthChallenge", respond, "ChallengeResponses", "SECRET_HASH", challenge.userId()},
    };
    for (const Case& c : cases) {
        // Under another client secret, over the wrong name (a refresh names the pool's own user
        // name, not the e-mail), and none at all.
        const QJsonValue wrongHashes[] = {
            QString::fromStdString(engine::userPoolSecretHash(c.hashedName.toStdString(), kClientId, "another secret")),
            secretHash(c.hashedName == email ? challenge.userId() : email),
            QJsonValue(QJsonValue::Undefined),
        };
        // For ForgotPassword the second value is the hash of the pool's own user name, because the
        // right one is over the e-mail; for the refresh row it is the other way round.
        for (const QJsonValue& wrong : wrongHashes) {
            SCOPED_TRACE(c.operation.toStdString() + " with " +
                         (wrong.isUndefined() ? "no hash" : wrong.toString().toStdString()));
            QJsonObject body = c.body;
            // value() returns a copy of the nested object, so the edited holder has to be put back
            // into the body below. Without that, the request would go out with its right hash.
            QJsonObject holder = c.holder ? body.value(c.holder).toObject() : body;
            // The undefined value stands for a field that is absent altogether, which is a
            // different request from one with an empty or null hash.
            if (wrong.isUndefined()) {
                holder.remove(c.hashKey);
            } else {
                holder.insert(c.hashKey, wrong);
            }
            if (c.holder) {
                body.insert(c.holder, holder);
            } else {
                body = holder;
            }
            expectRefused(call(c.operation, body));
        }
    }
    // The refresh with the right hash still works: the refusals were about the hash alone.
    const PoolAnswer refreshed = call("InitiateAuth", refresh);
    EXPECT_EQ(refreshed.status, 200) << refreshed.type().toStdString();
}

TEST_F(StandinUserPoolTest, ASessionIsAnsweredOnceAndOnlyForItsUser) {
    createUser("cat@example.com");
    createUser("dan@example.com");
    // Kept so that the identical request can be sent twice; between the two, only the state of the
    // session has changed.
    const QJsonObject valid = respondBody(initiate("cat@example.com"));
    ASSERT_EQ(call("RespondToAuthChallenge", valid).status, 200);
    expectRefused(call("RespondToAuthChallenge", valid));  // replayed

    // Dan's valid answer, sent with Cat's session.
    const Challenge cat = initiate("cat@example.com");
    // Dan's claim is genuine and Cat's session is still unanswered, so neither a bad signature nor
    // a replay explains the refusal, only that the two do not belong together.
    QJsonObject foreign = respondBody(initiate("dan@example.com"));
    foreign.insert("Session", cat.session);
    expectRefused(call("RespondToAuthChallenge", foreign));

    // A session string the pool never issued.
    QJsonObject invented = respondBody(initiate("dan@example.com"));
    invented.insert("Session", QStringLiteral("invented-session"));
    expectRefused(call("RespondToAuthChallenge", invented));
}

TEST_F(StandinUserPoolTest, AWrongClaimIsRefused) {
    createUser("eve@example.com");
    // The signature of another password.
    expectRefused(call("RespondToAuthChallenge", respondBody(initiate("eve@example.com"), "another password")));
    // One changed character of a right signature.
    QJsonObject tampered = respondBody(initiate("eve@example.com"));
    // The responses are nested and read out as a copy, so the changed signature goes back into
    // them first, and they then go back into the request.
    QJsonObject responses = tampered.value("ChallengeResponses").toObject();
    QString signature = responses.value("PASSWORD_CLAIM_SIGNATURE").toString();
    // Picks a letter that is sure to differ: a leading 'A' becomes 'B', and anything else becomes
    // 'A'. The length stays the same. It needs a signature that is not empty, which respondBody()
    // supplies when the claim succeeds.
    signature[0] = signature[0] == u'A' ? u'B' : u'A';
    responses.insert("PASSWORD_CLAIM_SIGNATURE", signature);
    tampered.insert("ChallengeResponses", responses);
    expectRefused(call("RespondToAuthChallenge", tampered));
    // A right signature over a timestamp written in another language.
    expectRefused(
        call("RespondToAuthChallenge", respondBody(initiate("eve@example.com"), kPassword, "Di Jan 2 03:04:05 UTC 2024")),
        "InvalidParameterException");
    // And the right answer still signs in.
    EXPECT_EQ(call("RespondToAuthChallenge", respondBody(initiate("eve@example.com"))).status, 200);
}

// The operations about one named user: an unknown name is refused as such; a known user is
// held to the state the operation needs (confirmed or not yet), and a code is mailed only then.
TEST_F(StandinUserPoolTest, OperationsOnANamedUserCheckThatUser) {
    const QString confirmed = "fay@example.com";
    createUser(confirmed);
    const QString unconfirmed = "gus@example.com";
    // Signed up here and not through createUser(), which would also confirm the account.
    ASSERT_EQ(call("SignUp", {{"ClientId", kClientId},
                              {"SecretHash", secretHash(unconfirmed)},
                              {"Username", unconfirmed},
                              {"Password", kPassword},
                              {"UserAttributes", QJsonArray{QJsonObject{{"Name", "email"}, {"Value", unconfirmed}}}}})
                  .status,
              200);
    const QString unknown = "nobody@example.com";

    struct Case {
        QByteArray operation;
        QString userName;
        QJsonObject extra;
        const char* refusal;  // nullptr: answered, with a code mailed
    };
    // The two mailing operations need opposite states: ResendConfirmationCode works for gus and is
    // refused for fay, while ForgotPassword works for fay and is refused for gus.
    const Case cases[] = {
        {"ConfirmSignUp", unknown, {{"ConfirmationCode", "123456"}}, "UserNotFoundException"},
        {"ResendConfirmationCode", unknown, {}, "UserNotFoundException"},
        {"ForgotPassword", unknown, {}, "UserNotFoundException"},
        {"ConfirmForgotPassword", unknown, {{"ConfirmationCode", "123456"}, {"Password", kPassword}}, "UserNotFoundException"},
        {"ConfirmSignUp", confirmed, {{"ConfirmationCode", "123456"}}, "NotAuthorizedException"},
        {"ResendConfirmationCode", confirmed, {}, "InvalidParameterException"},
        {"ForgotPassword", unconfirmed, {}, "InvalidParameterException"},
        {"ResendConfirmationCode", unconfirmed, {}, nullptr},
        {"ForgotPassword", confirmed, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation.toStdString() + " for " + c.userName.toStdString());
        QJsonObject body = c.extra;
        body.insert("ClientId", kClientId);
        body.insert("Username", c.userName);
        // The hash is right even for the unknown name, so the refusal has to come from the check
        // of the user.
        body.insert("SecretHash", secretHash(c.userName));
        // Signing up has already mailed a code to both known users, so the count is compared with
        // the one before the call: unchanged after a refusal, one more after an answer. With one
        // mail there, a resend must leave two.
        const qsizetype mailed = standin.outbox(c.userName).size();
        const PoolAnswer answer = call(c.operation, body);
        if (c.refusal) {
            expectRefused(answer, c.refusal);
            EXPECT_EQ(standin.outbox(c.userName).size(), mailed);
        } else {
            EXPECT_EQ(answer.status, 200) << answer.type().toStdString();
            EXPECT_FALSE(answer.body["CodeDeliveryDetails"].toObject()["Destination"].toString().isEmpty());
            EXPECT_EQ(standin.outbox(c.userName).size(), mailed + 1);
        }
    }
    // InitiateAuth does not fit the table above, because its user name and hash sit inside
    // AuthParameters under other keys.
    const QJsonObject srp{{"USERNAME", unknown}, {"SRP_A", "abcdef"}, {"SECRET_HASH", secretHash(unknown)}};
    expectRefused(call("InitiateAuth", {{"AuthFlow", "USER_SRP_AUTH"}, {"ClientId", kClientId}, {"AuthParameters", srp}}),
                  "UserNotFoundException");
}

TEST_F(StandinUserPoolTest, RequestsOutsideTheProtocolAreRefused) {
    // There is no secret hash in this body, yet the answers below name other causes, so the
    // content type, the operation and the client id are all checked before the hash.
    const QJsonObject body{{"ClientId", kClientId}, {"Username", "x"}};
    expectRefused(call("ForgotPassword", body, "application/json"), "SerializationException");
    expectRefused(call("AdminDeleteUser", body), "UnknownOperationException");
    expectRefused(call("ForgotPassword", {{"ClientId", "another-client"}, {"Username", "x"}}), "ResourceNotFoundException");
}

TEST_F(StandinUserPoolTest, TheTokenKeyIsPrivateToItsOwner) {
    const QFileInfo key(standin.dataDir() + QStringLiteral("/user-pool-jwt.key"));
    // No user has signed up in this test, so the key has to exist from start-up and not from the
    // first token on.
    ASSERT_TRUE(key.exists());
    EXPECT_EQ(key.size(), 32);
    // Only the bits of the group and of others are kept. Mode 0600 leaves none and passes; 0640
    // leaves ReadGroup and fails.
    EXPECT_EQ(
        key.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther),
        QFileDevice::Permissions());
}

}  // namespace

// The confirmation link a person opens outside the application: a wrong code or an unknown user
// confirms nothing; the right code confirms once, after which the account signs in.
TEST_F(StandinUserPoolTest, TheConfirmationLinkConfirmsWithTheMailedCodeOnly) {
    const QString email = QStringLiteral("link@example.com");
    // Signs up without createUser(), because the account must still be unconfirmed when the link
    // is tried.
    const QJsonObject signUp{{"ClientId", kClientId},
                             {"SecretHash", secretHash(email)},
                             {"Username", email},
                             {"Password", kPassword},
                             {"UserAttributes", QJsonArray{QJsonObject{{"Name", "email"}, {"Value", email}}}}};
    ASSERT_EQ(call("SignUp", signUp).status, 200);
    const QJsonArray mail = standin.outbox(email);
    ASSERT_FALSE(mail.isEmpty());
    const QString code = mail.last().toObject().value("code").toString();

    // Takes the query already percent-encoded, so '@' is written as %40. A request without a
    // response gives 0, which matches none of the expected statuses.
    const auto open = [&](const QString& query) {
        platform::HttpRequest request;
        request.url = standin.url(QStringLiteral("/standin/confirm"));
        request.url.setQuery(query);
        const platform::HttpResult result = platform::HttpTransport::shared()->sendAndWait(request);
        return result.response ? result.response->statusCode : 0;
    };
    // Makes sure the code is wrong even if the pool happened to mail "000000"; in that case
    // "111111" is used.
    const QString wrongCode = code == "000000" ? "111111" : "000000";
    // In turn: no code, no user, a wrong code, and the right code for an unknown user. These
    // attempts must not use up the mailed code, since it has to work afterwards.
    const struct {
        QString query;
        int status;
    } refusals[] = {
        {"user=link%40example.com", 400},
        {"code=" + code, 400},
        {"user=link%40example.com&code=" + wrongCode, 400},
        {"user=nobody%40example.com&code=" + code, 400},
    };
    for (const auto& refusal : refusals) EXPECT_EQ(open(refusal.query), refusal.status) << refusal.query.toStdString();
    // An unconfirmed account still gets its challenge, as initiate() itself expects status 200.
    // The refusal comes only when the challenge is answered, even with the right password.
    expectRefused(call("RespondToAuthChallenge", respondBody(initiate(email))), "UserNotConfirmedException");

    EXPECT_EQ(open("user=link%40example.com&code=" + code), 200);
    EXPECT_EQ(open("user=link%40example.com&code=" + code), 400);  // already confirmed
    const Challenge challenge = initiate(email);
    const PoolAnswer signedIn = call("RespondToAuthChallenge", respondBody(challenge));
    EXPECT_EQ(signedIn.status, 200) << signedIn.type().toStdString();
    EXPECT_TRUE(signedIn.body.contains("AuthenticationResult"));
}

// Run by hand with --print-mail, the stand-in prints the confirmation link of each sign-up; the
// link, and the same link with the address typed as the person signed up (capitals), confirm. The
// sign-up's probe for an account before it reads as the answer it expects.
TEST(StandinUserPoolLink, ThePrintedConfirmationLinkConfirmsAndTheAddressMayHaveCapitals) {
    const QString program = qEnvironmentVariable("QUILLON_STANDINS");
    ASSERT_FALSE(program.isEmpty()) << "QUILLON_STANDINS is not set";
    QTemporaryDir dir;
    QProcess process;
    testing_support::endWithThisProgram(process);
    // After its first line the stand-in writes everything to standard error.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // The folder "data" does not exist yet inside the temporary directory, so the program has to
    // create it.
    process.start(program, {"--data", dir.filePath("data"), "--print-mail", "--pool-id", kPoolId, "--client-id", kClientId,
                            "--client-secret", kClientSecret});
    // The next line of its output that contains the text; empty when it ended first.
    QByteArray output;
    // Searches the output collected so far and then waits for more. A match is removed together
    // with all text before it, so a later call finds only later lines, and calls must follow the
    // order of printing. With "a\nb x\nc", looking for "x" returns "b x" and leaves "\nc".
    const auto lineWith = [&](const QByteArray& text) -> QByteArray {
        for (;;) {
            for (const QByteArray& line : output.split('\n')) {
                if (line.contains(text)) {
                    output = output.mid(output.indexOf(line) + line.size());
                    return line.trimmed();
                }
            }
            // False when the process has ended or nothing arrived within 60 seconds; the caller
            // then gets an empty line.
            if (!process.waitForReadyRead(60000)) return {};
            output += process.readAll();
        }
    };
    const QByteArray listening = lineWith("listening on ");
    ASSERT_FALSE(listening.isEmpty());
    // Cuts off whatever stands before the address in the start-up line. The rest is the base for
    // all requests of this test, since the port is known only from here.
    const QUrl base(QString::fromLatin1(listening.mid(listening.indexOf("http://"))));

    const auto send = [&](const QByteArray& operation, const QJsonObject& body) {
        platform::HttpRequest request;
        request.url = base;
        request.url.setPath("/");
        request.method = "POST";
        request.setHeader("X-Amz-Target", "AWSCognitoIdentityProviderService." + operation);
        request.setHeader("Content-Type", "application/x-amz-json-1.1");
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
        return platform::HttpTransport::shared()->sendAndWait(request).statusCode();
    };
    const auto signUp = [&](const QString& email) {
        // The sign-up first asks whether the address has an account by starting a sign-in; the
        // answer it expects is printed as such.
        const QJsonObject probe{{"USERNAME", email}, {"SRP_A", "abcdef"}, {"SECRET_HASH", secretHash(email)}};
        // The request is still refused with 400; only the printed line treats the missing account
        // as expected. That line must be read before the sign-up, as lineWith() would otherwise
        // drop it while looking for the link.
        EXPECT_EQ(send("InitiateAuth", {{"AuthFlow", "USER_SRP_AUTH"}, {"ClientId", kClientId}, {"AuthParameters", probe}}), 400);
        EXPECT_EQ(lineWith("user pool: ").toStdString(),
                  "standins: user pool: no account for " + email.toStdString() + " yet (as a sign-up's probe expects)");
        const QJsonObject body{{"ClientId", kClientId},
                               {"SecretHash", secretHash(email)},
                               {"Username", email},
                               {"Password", kPassword},
                               {"UserAttributes", QJsonArray{QJsonObject{{"Name", "email"}, {"Value", email}}}}};
        EXPECT_EQ(send("SignUp", body), 200) << email.toStdString();
        const QByteArray line = lineWith("/standin/confirm?");
        // Strict parsing makes a badly encoded link an invalid QUrl and does not repair it, so the
        // isValid() check of the first link means something.
        return QUrl::fromEncoded(line.mid(line.indexOf("http://")), QUrl::StrictMode);
    };
    const auto open = [](const QUrl& link) {
        platform::HttpRequest request;
        request.url = link;
        return platform::HttpTransport::shared()->sendAndWait(request).statusCode();
    };

    // As printed.
    const QUrl link = signUp("mixed+tag@example.com");
    ASSERT_TRUE(link.isValid());
    EXPECT_EQ(link.host(), "127.0.0.1");
    EXPECT_EQ(link.port(), base.port());
    const QUrlQuery query(link);
    // Asks for the encoded form in order to see the link as printed. The '+' has to appear as %2B,
    // because a bare one could be read as a space and name another address.
    EXPECT_EQ(query.queryItemValue("user", QUrl::FullyEncoded), "mixed%2Btag%40example.com");
    EXPECT_EQ(query.queryItemValue("code").size(), 6);
    EXPECT_EQ(open(link), 200);
    EXPECT_EQ(open(link), 400) << "already confirmed";

    // With the address as typed at sign-up, before the application lowered it.
    const QUrl second = signUp("ann.lee@example.com");
    QUrlQuery typed(second);
    typed.removeQueryItem("user");
    // The value is given already encoded, so %40 stays an '@'. Removing and adding the item also
    // moves the user behind the code, and the link must work in that order too.
    typed.addQueryItem("user", "Ann.Lee%40Example.COM");
    QUrl typedLink = second;
    typedLink.setQuery(typed);
    EXPECT_EQ(open(typedLink), 200);
    // The link as printed now finds its account confirmed, which shows that the spelling with
    // capitals reached the same account and not a second one.
    EXPECT_EQ(open(second), 400) << "already confirmed";
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    // Waits for the process to end before the temporary directory, which is destroyed after the
    // QProcess, removes the data folder.
    EXPECT_TRUE(process.waitForFinished(60000));
}
