/*
 * Plays an Amazon Cognito user pool over HTTP: it signs up accounts, mails confirmation and reset
 * codes, runs the SRP password sign-in and issues signed tokens. registerRoutes fills the
 * settings, the store, the token list and the signer before it adds the routes, so the handlers
 * can rely on them. A POST to the root goes to handle, which picks an operation by request header;
 * the operations run checks that give back either a ready refusal or nullopt. Accounts, codes and
 * refresh tokens go through store_, while a half-finished sign-in waits in pending_, in memory,
 * between initiateAuth and respondToAuthChallenge. Sign-in and refresh both end in issueTokens.
 */
#include "standins/user_pool_service.h"

#include <QUrlQuery>

#include <sodium.h>

#include <QDateTime>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUuid>
#include <cstdio>
#include <cstdlib>

#include "common/sodium_init.h"
#include "platform/core/deployment.h"

namespace standins {

namespace {

using CodePurpose = UserPoolStore::CodePurpose;

// handle takes the length of this prefix from sizeof, so it must stay an array; a pointer would
// compile there and cut the operation name at the wrong place.
constexpr char kTargetPrefix[] = "AWSCognitoIdentityProviderService.";
constexpr char kContentType[] = "application/x-amz-json-1.1";
constexpr std::int64_t kSignUpCodeLifetime = 24 * 3600;
constexpr std::int64_t kResetCodeLifetime = 3600;
// Used twice: initiateAuth sweeps out challenges this old, and respondToAuthChallenge refuses one
// that no sweep has reached yet.
constexpr std::int64_t kSignInLifetime = 300;  // an unanswered PASSWORD_VERIFIER challenge
constexpr qsizetype kMinimumPasswordLength = 8;

// Whole seconds since the epoch. Code expiry, challenge age and token times are all reckoned in
// this unit, so lifetimes can be added to it directly.
std::int64_t now() { return QDateTime::currentSecsSinceEpoch(); }

QHttpServerResponse answer(const QJsonObject& object) {
    return QHttpServerResponse(kContentType, QJsonDocument(object).toJson(QJsonDocument::Compact),
                               QHttpServerResponse::StatusCode::Ok);
}

// Builds the error answer without logging it. The error name goes in "__type" and the explanation
// in "message"; confirmFromLink parses "message" back out of this body, so the key must stay the
// same in both places.
QHttpServerResponse refusal(const QString& type, const QString& message,
                            QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::BadRequest) {
    const QJsonObject body{{QStringLiteral("__type"), type}, {QStringLiteral("message"), message}};
    return QHttpServerResponse(kContentType, QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

// The same answer as refusal, with a line on stderr first. A caller that has already logged its
// own line uses refusal instead, so that one event is not reported twice.
QHttpServerResponse refuse(const QString& type, const QString& message,
                           QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::BadRequest) {
    // An answer the client may expect, so it is told as an answer, not as a fault.
    std::fprintf(stderr, "standins: user pool answered %s (%s)\n", qPrintable(type), qPrintable(message));
    return refusal(type, message, status);
}

QHttpServerResponse notAuthorized(const QString& message) { return refuse(QStringLiteral("NotAuthorizedException"), message); }
QHttpServerResponse invalidParameter(const QString& message) {
    return refuse(QStringLiteral("InvalidParameterException"), message);
}
// told: the caller has said why already, in its own words.
QHttpServerResponse userNotFound(bool told = false) {
    const QString type = QStringLiteral("UserNotFoundException");
    const QString message = QStringLiteral("User does not exist.");
    return told ? refusal(type, message) : refuse(type, message);
}
QHttpServerResponse internalError() {
    return refuse(QStringLiteral("InternalErrorException"), QStringLiteral("the stand-in's database failed"),
                  QHttpServerResponse::StatusCode::InternalServerError);
}

// Takes the user a store lookup found into `user`; otherwise the refusal: the database failed,
// or there is no such user.
std::optional<QHttpServerResponse> existingUser(UserPoolStore::Result<std::optional<UserPoolStore::User>> found,
                                                UserPoolStore::User& user) {
    // The lookup result has two layers: the outer one is empty when the database failed, the inner
    // one when no such user exists. The outer must be tested first, because reading the inner one
    // of a failed result is not allowed.
    if (!found) return internalError();
    if (!*found) return userNotFound();
    user = std::move(**found);
    return std::nullopt;
}

// Compares names without regard to case, as HTTP header names require. When a header occurs more
// than once, the first value is taken.
std::optional<QByteArray> header(const QHttpServerRequest& request, const QByteArray& name) {
    for (const auto& [key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return std::nullopt;
}

// A string member, or nullopt when missing, empty or not a string.
std::optional<QString> text(const QJsonObject& object, const char* key) {
    // Empty text counts as missing, so a handler that has passed this check holds at least one
    // character and need not test for emptiness again.
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString() || value.toString().isEmpty()) return std::nullopt;
    return value.toString();
}

QHttpServerResponse missing(const char* key) {
    return invalidParameter(QStringLiteral("%1 is required").arg(QLatin1String(key)));
}

// sodium_memcmp reads the same number of bytes from both sides, so the sizes must be found equal
// first or it would read past the shorter one. The comparison of the bytes then takes the same
// time wherever they differ.
bool equalInConstantTime(const QByteArray& a, const QByteArray& b) {
    return a.size() == b.size() && sodium_memcmp(a.constData(), b.constData(), static_cast<std::size_t>(a.size())) == 0;
}

// Draws from libsodium's generator, which is why registerRoutes calls ensureSodium before anything
// else.
QByteArray randomBytes(int size) {
    QByteArray data(size, '\0');
    randombytes_buf(data.data(), static_cast<std::size_t>(size));
    return data;
}

// Random text for session strings, refresh tokens and token ids.
QString randomText(int bytes) {
    // The URL-safe alphabet without padding keeps the text free of "+", "/" and "=". Three bytes
    // become four characters, so 48 bytes give 64 characters and 16 bytes give 22.
    return QString::fromLatin1(randomBytes(bytes).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Counts Unicode code points rather than QString's UTF-16 units: four emoji outside the basic
// plane are eight units but only four code points, so they are refused.
bool meetsPasswordPolicy(const QString& password) { return password.toUcs4().size() >= kMinimumPasswordLength; }

QHttpServerResponse weakPassword() {
    return refuse(QStringLiteral("InvalidPasswordException"),
                  QStringLiteral("Password did not conform with policy: Password not long enough"));
}

// "u***@e***", as the pool shows where a code went.
QString maskedAddress(const QString& email) {
    const qsizetype at = email.indexOf(u'@');
    if (at <= 0 || at + 1 >= email.size()) return QStringLiteral("***");
    return email.left(1) + QStringLiteral("***@") + email.mid(at + 1, 1) + QStringLiteral("***");
}

QJsonObject codeDelivery(const QString& email) {
    return QJsonObject{{QStringLiteral("Destination"), maskedAddress(email)},
                       {QStringLiteral("DeliveryMedium"), QStringLiteral("EMAIL")},
                       {QStringLiteral("AttributeName"), QStringLiteral("email")}};
}

// The TIMESTAMP form of the SDKs: "Tue Jan 2 03:04:05 UTC 2024".
bool isSdkTimestamp(const QString& timestamp) {
    // Static, so the expression is compiled once. It checks the shape alone: the day has no
    // leading zero, so "Jan 2" passes and "Jan 02" does not, while the weekday is not compared
    // with the date.
    static const QRegularExpression pattern(
        QStringLiteral("^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([1-9]|[12][0-9]|3[01]) "
                       "([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9] UTC [0-9]{4}$"));
    return pattern.match(timestamp).hasMatch();
}

// An option of the pool: the command line, else the deployment value, else the test value.
QString setting(const StandinContext& context, const char* option, const char* deploymentKey, const char* testValue) {
    // Presence decides here, not content: an option given with an empty value still wins over the
    // deployment value. registerRoutes therefore tests the client id and secret for emptiness
    // afterwards.
    if (context.options.contains(QLatin1String(option))) return context.option(QLatin1String(option));
    const QString deployed = platform::DeploymentSettings::shared().value(QLatin1String(deploymentKey));
    return deployed.isEmpty() ? QString::fromLatin1(testValue) : deployed;
}

// Marked noreturn because the callers go straight on to use the value they have just found
// missing; control must not come back from here.
[[noreturn]] void stop(int code, const QString& message) { stopAtSetUp(message, code); }

}  // namespace

// Called once at start, before requests arrive. The routes capture this object and it keeps a
// pointer to the context, so both must outlive the server's handling of requests.
void UserPoolService::registerRoutes(QHttpServer& server, StandinContext& context) {
    shared::ensureSodium();
    context_ = &context;
    settings_.poolId = setting(context, "pool-id", "userPoolId", kTestPoolId);
    settings_.clientId = setting(context, "client-id", "userPoolClientId", kTestClientId);
    settings_.clientSecret = setting(context, "client-secret", "userPoolClientSecret", kTestClientSecret);
    // checkClient reads a missing ClientId as empty text. With an empty client id configured, a
    // request that names no client would match it.
    if (settings_.clientId.isEmpty() || settings_.clientSecret.isEmpty())
        stop(2, QStringLiteral("--client-id and --client-secret must not be empty"));
    if (context.options.contains(QStringLiteral("token-lifetime"))) {
        bool ok = false;
        // Text that is no number, such as "1h", clears ok. Zero and negative numbers parse but are
        // refused too, since a token would then expire at or before its issue.
        settings_.tokenLifetime = context.option(QStringLiteral("token-lifetime")).toLongLong(&ok);
        if (!ok || settings_.tokenLifetime <= 0) stop(2, QStringLiteral("--token-lifetime needs a positive number of seconds"));
    }
    // SRP works with the part of the pool id after the first underscore: in "eu-west-1_AbC" that
    // is at 9, so the name is "AbC". An id without one gives an empty name. The name goes into the
    // stored verifiers, so accounts made under one pool name cannot sign in under another.
    const qsizetype underscore = settings_.poolId.indexOf(u'_');
    poolName_ = underscore < 0 ? QByteArray() : settings_.poolId.mid(underscore + 1).toUtf8();

    // The store, the token list and the signer are opened before the routes are added, because the
    // handlers use them without testing for null. Failure of the store or the signer stops with
    // code 1, of the token list with code 2, the code also used for bad options.
    auto store = UserPoolStore::open(context.database);
    if (!store) stop(1, QStringLiteral("cannot prepare the user pool: %1").arg(QString::fromStdString(store.error().message)));
    store_ = std::move(*store);
    auto tokens = AuthTokens::open(context.database, context.options);
    if (!tokens) stop(2, tokens.error());
    tokens_ = std::move(*tokens);
    auto signer = JwtSigner::open(context.dataDir + QStringLiteral("/user-pool-jwt.key"));
    if (!signer) stop(1, signer.error());
    signer_ = std::move(*signer);

    server.route(QStringLiteral("/"), QHttpServerRequest::Method::Post,
                 [this](const QHttpServerRequest& request) { return handle(request); });
    server.route(QStringLiteral("/standin/confirm"), QHttpServerRequest::Method::Get,
                 [this](const QHttpServerRequest& request) { return confirmFromLink(request); });
}

// The checks run from the outside in: target, content type, then JSON body. An operation method
// can therefore count on getting a JSON object, though not on any member in it.
QHttpServerResponse UserPoolService::handle(const QHttpServerRequest& request) {
    const QByteArray target = header(request, "X-Amz-Target").value_or(QByteArray());
    if (!target.startsWith(kTargetPrefix)) {
        return refuse(QStringLiteral("UnknownOperationException"), QStringLiteral("X-Amz-Target names no operation of the pool"));
    }
    const QByteArray contentType = header(request, "Content-Type").value_or(QByteArray());
    // Parameters after ";" are dropped, so "application/x-amz-json-1.1; charset=utf-8" is
    // accepted. The comparison itself is exact, including case.
    if (contentType.split(';').first().trimmed() != kContentType) {
        return refuse(QStringLiteral("SerializationException"),
                      QStringLiteral("Content-Type must be %1").arg(QLatin1String(kContentType)));
    }
    const QJsonDocument document = QJsonDocument::fromJson(request.body());
    if (!document.isObject())
        return refuse(QStringLiteral("SerializationException"), QStringLiteral("the body must be a JSON object"));
    const QJsonObject body = document.object();

    // sizeof counts the closing zero byte, hence the minus one: the prefix has 34 characters and
    // sizeof gives 35, so the name starts at 34 and a target ending in ".SignUp" leaves "SignUp".
    const QByteArray operation = target.mid(int(sizeof kTargetPrefix) - 1);
    if (operation == "SignUp") return signUp(body);
    if (operation == "ConfirmSignUp") return confirmSignUp(body);
    if (operation == "ResendConfirmationCode") return mailCode(body, CodePurpose::signUp);
    if (operation == "ForgotPassword") return mailCode(body, CodePurpose::resetPassword);
    if (operation == "ConfirmForgotPassword") return confirmForgotPassword(body);
    if (operation == "InitiateAuth") return initiateAuth(body);
    if (operation == "RespondToAuthChallenge") return respondToAuthChallenge(body);
    if (operation == "GetUser") return getUser(body);
    return refuse(QStringLiteral("UnknownOperationException"), QStringLiteral("the stand-in does not offer this operation"));
}

// A ClientId that is missing or not a string reads as empty text and is refused like a wrong one,
// since registerRoutes does not accept an empty configured id.
std::optional<QHttpServerResponse> UserPoolService::checkClient(const QJsonObject& body) const {
    const QString clientId = body.value(QStringLiteral("ClientId")).toString();
    if (clientId != settings_.clientId) {
        return refuse(QStringLiteral("ResourceNotFoundException"),
                      QStringLiteral("User pool client %1 does not exist.").arg(clientId));
    }
    return std::nullopt;
}

// The caller chooses the name that was hashed. Sign-up, confirmation, code and password requests
// hash the user name they send; a refresh and a challenge answer hash the "sub". Passing the wrong
// one makes a correct client fail here.
std::optional<QHttpServerResponse> UserPoolService::checkSecretHash(const QString& userName, const QJsonValue& given) const {
    if (!given.isString() || given.toString().isEmpty()) {
        return notAuthorized(
            QStringLiteral("Client %1 is configured with secret but SECRET_HASH was not received").arg(settings_.clientId));
    }
    // HMAC-SHA256 with the client secret as key over the user name followed directly by the client
    // id. The 32 bytes become 44 characters of Base64, and it is this text that is compared, not
    // the decoded bytes.
    const QByteArray expected = QMessageAuthenticationCode::hash((userName + settings_.clientId).toUtf8(),
                                                                 settings_.clientSecret.toUtf8(), QCryptographicHash::Sha256)
                                    .toBase64();
    if (!equalInConstantTime(given.toString().toUtf8(), expected)) {
        return notAuthorized(QStringLiteral("Unable to verify secret hash for client %1").arg(settings_.clientId));
    }
    return std::nullopt;
}

// Stores the code before mailing it, so a code that reaches the outbox is one checkCode can find.
// False means that either step failed; callers answer that as an internal error.
bool UserPoolService::sendCode(const UserPoolStore::User& user, CodePurpose purpose) {
    // The number is drawn evenly from 0 to 999999 and padded to six digits, so 42 becomes
    // "000042". The code is kept as text from here on, because the leading zeros count in the
    // comparison.
    const QString code = QStringLiteral("%1").arg(randombytes_uniform(1000000), 6, 10, QLatin1Char('0'));
    const std::int64_t lifetime = purpose == CodePurpose::signUp ? kSignUpCodeLifetime : kResetCodeLifetime;
    if (!store_->setCode(user.userName, purpose, UserPoolStore::Code{code, now() + lifetime})) return false;
    if (purpose != CodePurpose::signUp) return bool(context_->outbox.add(user.email, QStringLiteral("Your password reset code"), code));
    // The confirmation mail carries the link that confirms the account outside the application.
    QUrl link = context_->baseUrl;
    // The path must match the GET route set in registerRoutes, and the query names "user" and
    // "code" must match what confirmFromLink reads.
    link.setPath(QStringLiteral("/standin/confirm"));
    QUrlQuery query;
    // Encoded whole, so that "+" and "%" in an address survive readers of either convention.
    query.addQueryItem(QStringLiteral("user"), QString::fromLatin1(QUrl::toPercentEncoding(user.userName)));
    query.addQueryItem(QStringLiteral("code"), code);
    link.setQuery(query);
    return bool(context_->outbox.add(user.email, QStringLiteral("Your verification code"), code, link));
}

// Gives nullopt when the code is good, but does not use it up. The callers remove it in the same
// transaction as the change it allows, so a failed change leaves the code usable.
std::optional<QHttpServerResponse> UserPoolService::checkCode(const QString& userName, CodePurpose purpose,
                                                              const QString& given) {
    auto pending = store_->code(userName, purpose);
    if (!pending) return internalError();
    // No pending code and a wrong code get the same answer. Expiry is looked at only after a
    // match, so a wrong code is reported as a mismatch even when the stored one has run out.
    if (!*pending || !equalInConstantTime(given.toUtf8(), (*pending)->code.toUtf8())) {
        return refuse(QStringLiteral("CodeMismatchException"),
                      QStringLiteral("Invalid verification code provided, please try again."));
    }
    // The end is exclusive: a reset code made at second 1000 expires at 4600, is still good at
    // 4599 and is refused at 4600.
    if ((*pending)->expiresAt <= now()) {
        return refuse(QStringLiteral("ExpiredCodeException"),
                      QStringLiteral("Invalid code provided, please request a code again."));
    }
    return std::nullopt;
}

QHttpServerResponse UserPoolService::signUp(const QJsonObject& body) {
    // The pattern of the operations: a check hands back a finished refusal, which is returned at
    // once. It is moved out because QHttpServerResponse cannot be copied.
    if (auto refused = checkClient(body)) return std::move(*refused);
    const auto userName = text(body, "Username");
    const auto password = text(body, "Password");
    if (!userName) return missing("Username");
    if (!password) return missing("Password");
    if (auto refused = checkSecretHash(*userName, body.value(QStringLiteral("SecretHash")))) return std::move(*refused);
    QString email;
    // When several attributes are named "email", the last one wins. A missing or malformed list
    // reads as an empty array and ends in the refusal below.
    for (const QJsonValue& attribute : body.value(QStringLiteral("UserAttributes")).toArray()) {
        if (attribute.toObject().value(QStringLiteral("Name")).toString() == QLatin1String("email")) {
            email = attribute.toObject().value(QStringLiteral("Value")).toString();
        }
    }
    if (email.isEmpty())
        return invalidParameter(QStringLiteral("Attributes did not conform to the schema: email: The attribute is required"));
    if (!meetsPasswordPolicy(*password)) return weakPassword();

    UserPoolStore::User user;
    user.userName = *userName;
    // The "sub" is the account's lasting identifier. It must exist before the verifier is made,
    // since it goes into it, and tokens and refresh tokens refer to the user by it.
    user.sub = QUuid::createUuid().toString(QUuid::WithoutBraces);
    user.email = email;
    // The password itself is not put in the user record, only the salt and verifier derived from
    // it. The identity used is the "sub", not the typed user name, and respondToAuthChallenge must
    // use the same pool name and "sub" or no password will match.
    const srp::Verifier verifier = srp::makeVerifier(poolName_, user.sub.toUtf8(), password->toUtf8());
    user.salt = verifier.salt;
    user.verifier = verifier.verifier;

    // Covers the new user and the code together. A return before commit, for instance when the
    // mail cannot be added, leaves no account that lacks its code.
    platform::sqlite::Database::Transaction transaction(context_->database);
    if (!transaction.ok()) return internalError();
    auto added = store_->addUser(user);
    if (!added) return internalError();
    if (!*added)
        return refuse(QStringLiteral("UsernameExistsException"),
                      QStringLiteral("An account with the given email already exists."));
    // The order matters: commit is reached only when the code has been stored and mailed.
    if (!sendCode(user, CodePurpose::signUp) || !transaction.commit()) return internalError();
    return answer(QJsonObject{{QStringLiteral("UserConfirmed"), false},
                              {QStringLiteral("UserSub"), user.sub},
                              {QStringLiteral("CodeDeliveryDetails"), codeDelivery(user.email)}});
}

QHttpServerResponse UserPoolService::confirmSignUp(const QJsonObject& body) {
    if (auto refused = checkClient(body)) return std::move(*refused);
    const auto userName = text(body, "Username");
    const auto code = text(body, "ConfirmationCode");
    if (!userName) return missing("Username");
    if (!code) return missing("ConfirmationCode");
    if (auto refused = checkSecretHash(*userName, body.value(QStringLiteral("SecretHash")))) return std::move(*refused);
    if (auto refused = confirmUser(*userName, *code)) return std::move(*refused);
    return answer(QJsonObject{});
}

// Shared by the ConfirmSignUp operation and the mailed link. It checks neither client id nor
// secret hash; confirmSignUp does that first, while a browser following the link has neither to
// give.
std::optional<QHttpServerResponse> UserPoolService::confirmUser(const QString& userName, const QString& code) {
    UserPoolStore::User user;
    if (auto refused = existingUser(store_->user(userName), user)) return std::move(*refused);
    // Tested before the code, because confirming removes the code: a link opened a second time is
    // told that the account is confirmed rather than that its code is wrong.
    if (user.confirmed) return notAuthorized(QStringLiteral("User cannot be confirmed. Current status is CONFIRMED"));
    if (auto refused = checkCode(userName, CodePurpose::signUp, code)) return std::move(*refused);
    // Confirming and removing the code succeed or fail together, so a confirmed account does not
    // keep a code and an unconfirmed one does not lose it.
    platform::sqlite::Database::Transaction transaction(context_->database);
    if (!transaction.ok() || !store_->setConfirmed(userName) || !store_->removeCode(userName, CodePurpose::signUp) ||
        !transaction.commit()) {
        return internalError();
    }
    return std::nullopt;
}

// The link of the confirmation mail, which a person opens in a browser (or with curl) to confirm
// a new account outside the application: GET /standin/confirm?user=ADDRESS&code=CODE.
QHttpServerResponse UserPoolService::confirmFromLink(const QHttpServerRequest& request) {
    // FullyDecoded undoes the encoding done in sendCode, turning "%2B" back into "+". QUrlQuery
    // does not read a bare "+" as a space, so an address typed by hand with one also arrives
    // intact.
    const QUrlQuery query(request.url());
    const QString userName = query.queryItemValue(QStringLiteral("user"), QUrl::FullyDecoded);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (userName.isEmpty() || code.isEmpty()) {
        return QHttpServerResponse("text/plain", "The link needs user=ADDRESS and code=CODE.\n",
                                   QHttpServerResponse::StatusCode::BadRequest);
    }
    // The pool matches addresses without regard to case, and the person may type the address
    // with the capitals they signed up with.
    auto user = store_->userIgnoringCase(userName);
    if (!user) return QHttpServerResponse("text/plain", "Not confirmed: the stand-in's database failed.\n",
                                          QHttpServerResponse::StatusCode::InternalServerError);
    // A found user is confirmed under the stored spelling of the name. An unknown one is passed on
    // as typed, so that confirmUser produces the usual "does not exist" refusal and no second
    // wording is needed here.
    if (auto refused = confirmUser(*user ? (*user)->userName : userName, code)) {
        // Turns the JSON refusal into plain text for a person: the message is read from its body
        // and its status kept, so a database failure still shows as 500.
        const QJsonObject why = QJsonDocument::fromJson(refused->data()).object();
        return QHttpServerResponse("text/plain", "Not confirmed: " + why.value(QStringLiteral("message")).toString().toUtf8() + "\n",
                                   refused->statusCode());
    }
    return QHttpServerResponse("text/plain", "Your address is confirmed. Go back to Quillon and log in.\n");
}

// ResendConfirmationCode (a sign-up code, for a user not confirmed yet) and ForgotPassword (a
// reset code, for a confirmed user): mails a new code to the user the body names.
QHttpServerResponse UserPoolService::mailCode(const QJsonObject& body, CodePurpose purpose) {
    if (auto refused = checkClient(body)) return std::move(*refused);
    const auto userName = text(body, "Username");
    if (!userName) return missing("Username");
    if (auto refused = checkSecretHash(*userName, body.value(QStringLiteral("SecretHash")))) return std::move(*refused);
    UserPoolStore::User user;
    if (auto refused = existingUser(store_->user(*userName), user)) return std::move(*refused);
    // The two purposes need opposite states: a sign-up code is for an unconfirmed user, a reset
    // code for a confirmed one. The user is looked up first because the stored state decides this.
    if (purpose == CodePurpose::signUp && user.confirmed) return invalidParameter(QStringLiteral("User is already confirmed."));
    if (purpose == CodePurpose::resetPassword && !user.confirmed) {
        return invalidParameter(
            QStringLiteral("Cannot reset password for the user as there is no registered/verified email or phone_number"));
    }
    if (!sendCode(user, purpose)) return internalError();
    return answer(QJsonObject{{QStringLiteral("CodeDeliveryDetails"), codeDelivery(user.email)}});
}

// Sets a new password for the holder of a reset code. The password policy is checked before the
// code, and a refusal on either leaves the code in place, so the person can try again with the
// same mail.
QHttpServerResponse UserPoolService::confirmForgotPassword(const QJsonObject& body) {
    if (auto refused = checkClient(body)) return std::move(*refused);
    const auto userName = text(body, "Username");
    const auto code = text(body, "ConfirmationCode");
    const auto password = text(body, "Password");
    if (!userName) return missing("Username");
    if (!code) return missing("ConfirmationCode");
    if (!password) return missing("Password");
    if (auto refused = checkSecretHash(*userName, body.value(QStringLiteral("SecretHash")))) return std::move(*refused);
    UserPoolStore::User user;
    if (auto refused = existingUser(store_->user(*userName), user)) return std::move(*refused);
    if (!meetsPasswordPolicy(*password)) return weakPassword();
    if (auto refused = checkCode(*userName, CodePurpose::resetPassword, *code)) return std::move(*refused);
    // Made with the user's existing "sub", so a password change keeps the account's identity; a
    // fresh salt and verifier replace the old pair together, as neither works with the other's
    // partner.
    const srp::Verifier verifier = srp::makeVerifier(poolName_, user.sub.toUtf8(), password->toUtf8());
    platform::sqlite::Database::Transaction transaction(context_->database);
    // Removing the code in the same transaction as the new verifier makes it single use. If any
    // step fails nothing is committed, and the old password and the code both stay valid.
    if (!transaction.ok() || !store_->setVerifier(*userName, verifier.salt, verifier.verifier) ||
        !store_->removeCode(*userName, CodePurpose::resetPassword) || !transaction.commit()) {
        return internalError();
    }
    return answer(QJsonObject{});
}

// Serves two flows: a refresh is answered with tokens at once, while a password sign-in is only
// begun here and must be finished through respondToAuthChallenge.
QHttpServerResponse UserPoolService::initiateAuth(const QJsonObject& body) {
    if (auto refused = checkClient(body)) return std::move(*refused);
    const QString flow = body.value(QStringLiteral("AuthFlow")).toString();
    const QJsonObject parameters = body.value(QStringLiteral("AuthParameters")).toObject();

    if (flow == QLatin1String("REFRESH_TOKEN_AUTH") || flow == QLatin1String("REFRESH_TOKEN")) {
        const auto refreshToken = text(parameters, "REFRESH_TOKEN");
        if (!refreshToken) return missing("REFRESH_TOKEN");
        // The request names no user, so the token has to be resolved to its "sub" and then to the
        // account before the secret hash can be checked. An unknown token and a token whose
        // account is not found get the same answer.
        auto sub = store_->subForRefreshToken(*refreshToken);
        if (!sub) return internalError();
        if (!*sub) return notAuthorized(QStringLiteral("Invalid Refresh Token"));
        auto user = store_->userBySub(**sub);
        if (!user) return internalError();
        if (!*user) return notAuthorized(QStringLiteral("Invalid Refresh Token"));
        // The hash of a refresh names the pool's own user name, the "sub".
        if (auto refused = checkSecretHash((*user)->sub, parameters.value(QStringLiteral("SECRET_HASH"))))
            return std::move(*refused);
        // False means that no new refresh token is made; the client goes on using the one it sent.
        auto result = issueTokens(**user, false);
        if (!result) return internalError();
        return answer(QJsonObject{{QStringLiteral("AuthenticationResult"), *result},
                                  {QStringLiteral("ChallengeParameters"), QJsonObject{}}});
    }
    if (flow != QLatin1String("USER_SRP_AUTH")) return invalidParameter(QStringLiteral("AuthFlow %1 is not supported").arg(flow));

    const auto userName = text(parameters, "USERNAME");
    const auto clientValue = text(parameters, "SRP_A");
    if (!userName) return missing("USERNAME");
    if (!clientValue) return missing("SRP_A");
    if (auto refused = checkSecretHash(*userName, parameters.value(QStringLiteral("SECRET_HASH")))) return std::move(*refused);
    auto found = store_->user(*userName);
    // Only a lookup that worked and found nobody is handled here. A database failure falls through
    // to existingUser below, which answers it as an internal error.
    if (found && !*found) {
        // The sign-up asks whether an address has an account by starting a sign-in with it: for
        // a new address this is the answer it expects.
        std::fprintf(stderr, "standins: user pool: no account for %s yet (as a sign-up's probe expects)\n", qPrintable(*userName));
        return userNotFound(true);
    }
    UserPoolStore::User user;
    if (auto refused = existingUser(std::move(found), user)) return std::move(*refused);
    // Works out the server's side from the stored verifier and the client's public value, and
    // gives nothing when that value cannot be used. The result is kept for the second step,
    // because the signature can be checked only against this same exchange.
    auto exchange = srp::startExchange(user.verifier, *clientValue);
    if (!exchange) return invalidParameter(QStringLiteral("SRP_A is not a valid SRP value"));

    // Challenges nobody answered do not pile up.
    std::erase_if(pending_, [](const auto& entry) { return entry.second.createdAt + kSignInLifetime <= now(); });
    PendingSignIn pending{user.userName, user.sub, QString::fromLatin1(randomBytes(96).toBase64()), *exchange, now()};
    const QString session = randomText(48);
    // Built before pending is moved into the map, because it reads the secret block from it.
    // USERNAME is given as the "sub", and the client must answer and hash with that name, not with
    // the one the person typed.
    const QJsonObject challenge{
        {QStringLiteral("SALT"), user.salt},
        {QStringLiteral("SRP_B"), srp::serverValueHex(*exchange)},
        {QStringLiteral("SECRET_BLOCK"), pending.secretBlock},
        {QStringLiteral("USER_ID_FOR_SRP"), user.sub},
        {QStringLiteral("USERNAME"), user.sub},
    };
    pending_[session] = std::move(pending);
    return answer(QJsonObject{{QStringLiteral("ChallengeName"), QStringLiteral("PASSWORD_VERIFIER")},
                              {QStringLiteral("Session"), session},
                              {QStringLiteral("ChallengeParameters"), challenge}});
}

// The second half of the password sign-in. Refusals up to the secret hash leave the session in
// pending_, so a malformed answer can be sent again; from the session lookup on, it is used up.
QHttpServerResponse UserPoolService::respondToAuthChallenge(const QJsonObject& body) {
    if (auto refused = checkClient(body)) return std::move(*refused);
    if (body.value(QStringLiteral("ChallengeName")).toString() != QLatin1String("PASSWORD_VERIFIER")) {
        return invalidParameter(QStringLiteral("the stand-in answers only PASSWORD_VERIFIER"));
    }
    const QJsonObject responses = body.value(QStringLiteral("ChallengeResponses")).toObject();
    const auto userName = text(responses, "USERNAME");
    const auto secretBlock = text(responses, "PASSWORD_CLAIM_SECRET_BLOCK");
    const auto signature = text(responses, "PASSWORD_CLAIM_SIGNATURE");
    const auto timestamp = text(responses, "TIMESTAMP");
    if (!userName) return missing("USERNAME");
    if (!secretBlock) return missing("PASSWORD_CLAIM_SECRET_BLOCK");
    if (!signature) return missing("PASSWORD_CLAIM_SIGNATURE");
    if (!timestamp) return missing("TIMESTAMP");
    if (auto refused = checkSecretHash(*userName, responses.value(QStringLiteral("SECRET_HASH")))) return std::move(*refused);

    // Single use: whatever happens next, this session cannot be answered again.
    const auto found = pending_.find(body.value(QStringLiteral("Session")).toString());
    if (found == pending_.end()) return notAuthorized(QStringLiteral("Invalid session for the user."));
    // Moved out before the erase, which destroys the entry and makes the iterator invalid.
    const PendingSignIn pending = std::move(found->second);
    pending_.erase(found);
    if (pending.createdAt + kSignInLifetime <= now())
        return notAuthorized(QStringLiteral("Invalid session for the user, session is expired."));
    // Ties the answer to the challenge: both the "sub" and the secret block must be the ones
    // handed out with this session, so an answer made for another challenge is refused.
    if (*userName != pending.sub || *secretBlock != pending.secretBlock)
        return notAuthorized(QStringLiteral("Invalid session for the user."));
    if (!isSdkTimestamp(*timestamp)) return invalidParameter(QStringLiteral("TIMESTAMP format is invalid"));

    // The client signs the decoded secret block and its own timestamp text, so the block is
    // decoded here and the timestamp passed exactly as received. Reformatting it would change the
    // signature.
    const auto expected = srp::expectedSignature(pending.exchange, poolName_, pending.sub.toUtf8(),
                                                 QByteArray::fromBase64(pending.secretBlock.toLatin1()), timestamp->toUtf8());
    // Strict decoding: stray characters make the result empty instead of being skipped. A bad
    // encoding, a failed calculation and a wrong password all give the same message.
    auto given = QByteArray::fromBase64Encoding(signature->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!expected || !given || !equalInConstantTime(*given, *expected)) {
        return notAuthorized(QStringLiteral("Incorrect username or password."));
    }
    // Read again from the store, since the account may have changed since the challenge was sent.
    // That it is unconfirmed is told only after the password has proved right.
    UserPoolStore::User user;
    if (auto refused = existingUser(store_->user(pending.userName), user)) return std::move(*refused);
    if (!user.confirmed) return refuse(QStringLiteral("UserNotConfirmedException"), QStringLiteral("User is not confirmed."));
    auto result = issueTokens(user, true);
    if (!result) return internalError();
    return answer(
        QJsonObject{{QStringLiteral("AuthenticationResult"), *result}, {QStringLiteral("ChallengeParameters"), QJsonObject{}}});
}

// Needs neither client id nor secret hash: the signed access token alone says who is asking.
QHttpServerResponse UserPoolService::getUser(const QJsonObject& body) {
    const auto accessToken = text(body, "AccessToken");
    if (!accessToken) return missing("AccessToken");
    bool expired = false;
    const auto claims = signer_->verify(*accessToken, &expired);
    if (!claims)
        return notAuthorized(expired ? QStringLiteral("Access Token has expired") : QStringLiteral("Invalid Access Token"));
    // issueTokens signs the id token with the same key and the same kinds of claims, so a good
    // signature is not enough; this claim is what keeps an id token from being used as an access
    // token.
    if (claims->value(QStringLiteral("token_use")).toString() != QLatin1String("access")) {
        return notAuthorized(QStringLiteral("Invalid Access Token"));
    }
    UserPoolStore::User user;
    if (auto refused = existingUser(store_->userBySub(claims->value(QStringLiteral("sub")).toString()), user))
        return std::move(*refused);
    auto attribute = [](const char* name, const QString& value) {
        return QJsonObject{{QStringLiteral("Name"), QLatin1String(name)}, {QStringLiteral("Value"), value}};
    };
    // Attribute values are text, so email_verified is the word "true" or "false", not a JSON
    // boolean. It follows the confirmed state of the account.
    const QJsonArray attributes{
        attribute("sub", user.sub),
        attribute("email_verified", user.confirmed ? QStringLiteral("true") : QStringLiteral("false")),
        attribute("email", user.email),
    };
    return answer(QJsonObject{{QStringLiteral("Username"), user.sub}, {QStringLiteral("UserAttributes"), attributes}});
}

// Gives nullopt when the access token or the refresh token cannot be recorded; the caller then
// answers with an internal error and the client receives none of the tokens.
std::optional<QJsonObject> UserPoolService::issueTokens(const UserPoolStore::User& user, bool withRefreshToken) {
    // Taken once, so both tokens and the recorded expiry agree. With a lifetime of 3600, an issue
    // at 1700000000 expires at 1700003600.
    const std::int64_t issuedAt = now();
    const std::int64_t expiresAt = issuedAt + settings_.tokenLifetime;
    auto claims = [&](const char* use) {
        return QJsonObject{
            {QStringLiteral("sub"), user.sub},
            {QStringLiteral("email"), user.email},
            {QStringLiteral("iat"), static_cast<qint64>(issuedAt)},
            {QStringLiteral("exp"), static_cast<qint64>(expiresAt)},
            {QStringLiteral("token_use"), QLatin1String(use)},
            // Two tokens issued within one second differ.
            {QStringLiteral("jti"), randomText(16)},
        };
    };
    const QString accessToken = signer_->sign(claims("access"));
    const QString idToken = signer_->sign(claims("id"));
    // Only the access token is recorded in the token list, under the account's address and with
    // the same expiry as its "exp" claim. The id token stands on its signature alone.
    if (!tokens_->issue(accessToken, user.email, QDateTime::fromSecsSinceEpoch(expiresAt, Qt::UTC))) return std::nullopt;
    QJsonObject result{
        {QStringLiteral("AccessToken"), accessToken},
        {QStringLiteral("IdToken"), idToken},
        {QStringLiteral("ExpiresIn"), static_cast<qint64>(settings_.tokenLifetime)},
        {QStringLiteral("TokenType"), QStringLiteral("Bearer")},
    };
    // The refresh token is plain random text with no claims, so it means something only through
    // its stored link to the "sub", which initiateAuth looks up. It must be stored before it is
    // handed out.
    if (withRefreshToken) {
        const QString refreshToken = randomText(64);
        if (!store_->addRefreshToken(refreshToken, user.sub)) return std::nullopt;
        result.insert(QStringLiteral("RefreshToken"), refreshToken);
    }
    return result;
}

}  // namespace standins

using standins::UserPoolService;
QUILLON_REGISTER_STANDIN(UserPoolService);
