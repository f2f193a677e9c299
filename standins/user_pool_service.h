#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

#include "standins/auth_tokens.h"
#include "standins/jwt.h"
#include "standins/service.h"
#include "standins/srp_server.h"
#include "standins/user_pool_store.h"

class QHttpServerRequest;
class QHttpServerResponse;

namespace standins {

// The hosted user pool's JSON protocol on "POST /" ("X-Amz-Target:
// AWSCognitoIdentityProviderService.<Operation>", "Content-Type: application/x-amz-json-1.1"):
// SignUp, ConfirmSignUp, ResendConfirmationCode, ForgotPassword, ConfirmForgotPassword,
// InitiateAuth (USER_SRP_AUTH, REFRESH_TOKEN_AUTH / REFRESH_TOKEN), RespondToAuthChallenge
// (PASSWORD_VERIFIER) and GetUser, for one pool and one app client with a secret:
// - every call naming a user must carry the right secret hash;
// - passwords are proved by SRP-6a against a salt and verifier made at SignUp and at password
//   reset from the password sent then, as the hosted service does; no password is kept;
// - USER_ID_FOR_SRP is the user's "sub", as in pools keyed by e-mail;
// - a PASSWORD_VERIFIER session is single-use and bound to its user; a replayed or foreign one,
//   a wrong secret hash and a wrong signature are refused with NotAuthorizedException;
// - confirmation and reset codes (6 digits) go to the outbox; unconfirmed users cannot sign in;
// - passwords need at least 8 characters (SignUp, ConfirmForgotPassword);
// - access and identity tokens are HS256 JWTs (claims sub, email, iat, exp, token_use, jti)
//   under a key kept in DIR/user-pool-jwt.key; access tokens are recorded in AuthTokens, so the
//   API accepts them as bearer tokens until they expire; refresh tokens never expire.
// Refusals answer status 400 with {"__type", "message"} as the hosted service does.
// Options: --pool-id, --client-id, --client-secret, --token-lifetime SECONDS (see main.cpp).
class UserPoolService final : public StandinService {
public:
    struct Settings {
        QString poolId;
        QString clientId;
        QString clientSecret;
        std::int64_t tokenLifetime = 3600;  // seconds
    };
    // Values used when neither the command line nor the deployment values name them.
    static constexpr const char* kTestPoolId = "us-east-1_StandIn";
    static constexpr const char* kTestClientId = "standin-client";
    static constexpr const char* kTestClientSecret = "standin-client-secret";

    void registerRoutes(QHttpServer& server, StandinContext& context) override;

private:
    // One PASSWORD_VERIFIER challenge handed out and not answered yet.
    struct PendingSignIn {
        QString userName;
        QString sub;
        QString secretBlock;  // Base64, as sent
        srp::Exchange exchange;
        std::int64_t createdAt = 0;
    };

    QHttpServerResponse handle(const QHttpServerRequest& request);
    QHttpServerResponse signUp(const QJsonObject& body);
    QHttpServerResponse confirmSignUp(const QJsonObject& body);
    // Confirms a new user with the mailed code; the refusal, or none when confirmed.
    std::optional<QHttpServerResponse> confirmUser(const QString& userName, const QString& code);
    QHttpServerResponse confirmFromLink(const QHttpServerRequest& request);
    // Mails a new sign-up or reset code: ResendConfirmationCode and ForgotPassword.
    QHttpServerResponse mailCode(const QJsonObject& body, UserPoolStore::CodePurpose purpose);
    QHttpServerResponse confirmForgotPassword(const QJsonObject& body);
    QHttpServerResponse initiateAuth(const QJsonObject& body);
    QHttpServerResponse respondToAuthChallenge(const QJsonObject& body);
    QHttpServerResponse getUser(const QJsonObject& body);

    // A refusal when the body's ClientId is not this pool's app client.
    std::optional<QHttpServerResponse> checkClient(const QJsonObject& body) const;
    // A refusal when `given` is not the secret hash of this user name.
    std::optional<QHttpServerResponse> checkSecretHash(const QString& userName, const QJsonValue& given) const;
    // Mails a new code for the user and records it; false on a database failure.
    bool sendCode(const UserPoolStore::User& user, UserPoolStore::CodePurpose purpose);
    // Checks a mailed code; a refusal when it is wrong or expired (then it stays pending).
    std::optional<QHttpServerResponse> checkCode(const QString& userName, UserPoolStore::CodePurpose purpose,
                                                 const QString& given);
    // {"AccessToken", "IdToken", "ExpiresIn", "TokenType"} and, when asked, a new "RefreshToken".
    std::optional<QJsonObject> issueTokens(const UserPoolStore::User& user, bool withRefreshToken);

    Settings settings_;
    QByteArray poolName_;
    StandinContext* context_ = nullptr;
    std::unique_ptr<UserPoolStore> store_;
    std::unique_ptr<AuthTokens> tokens_;
    std::unique_ptr<JwtSigner> signer_;
    std::map<QString, PendingSignIn> pending_;  // by Session
};

}  // namespace standins
