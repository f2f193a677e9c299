#include "engine/auth/user_pool.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/constants.h"
#include "common/json.h"
#include "engine/auth/srp_client.h"
#include "platform/core/log.h"

namespace engine {

using nlohmann::json;
using platform::Expected;
using platform::Status;
using Kind = UserPoolError::Kind;
using TimePoint = std::chrono::system_clock::time_point;

namespace {

constexpr char kTargetPrefix[] = "AWSCognitoIdentityProviderService.";

// The longest token lifetime taken from the pool or a stored session; the pool's own are an
// hour. A longer one is cut to this, which also keeps every expiry far inside the range of
// system_clock (a lifetime of 1e10 seconds would overflow its nanoseconds).
constexpr std::int64_t kMaxTokenLifetime = 24 * 60 * 60;
// The latest issue time of a session whose expiry still fits in system_clock.
constexpr std::int64_t kLatestIssuedAt =
    std::chrono::duration_cast<std::chrono::seconds>(TimePoint::max().time_since_epoch()).count() - kMaxTokenLifetime;
constexpr char kPoolContentType[] = "application/x-amz-json-1.1";

// The session as the keychain item keeps it (compact JSON). Tokens are absent after the pool
// refused the refresh token; the names stay until sign-out.
struct StoredSession {
    std::string userName;  // as given to getSession: the current user
    std::string userId;    // USER_ID_FOR_SRP: the pool's own name, which refresh hashes
    std::optional<std::string> accessToken, idToken, refreshToken;
    std::int64_t issuedAt = 0;  // seconds since 1970, this client's clock
    std::int64_t expiresAt = 0;

    bool hasTokens() const { return accessToken && idToken && refreshToken; }

    std::string encode() const {
        json object = {{"userName", userName}, {"userId", userId}};
        if (hasTokens()) {
            object["accessToken"] = *accessToken;
            object["idToken"] = *idToken;
            object["refreshToken"] = *refreshToken;
            object["issuedAt"] = issuedAt;
            object["expiresAt"] = expiresAt;
        }
        return object.dump();
    }

    static std::optional<StoredSession> decode(const QByteArray& data) {
        auto object = shared::parseJSON(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
        if (!object || !object->is_object()) return std::nullopt;
        StoredSession session;
        auto userName = shared::jsonString(*object, "userName");
        auto userId = shared::jsonString(*object, "userId");
        if (!userName || !userId) return std::nullopt;
        session.userName = *userName;
        session.userId = *userId;
        session.accessToken = shared::jsonString(*object, "accessToken");
        session.idToken = shared::jsonString(*object, "idToken");
        session.refreshToken = shared::jsonString(*object, "refreshToken");
        session.issuedAt = shared::jsonInt(*object, "issuedAt").value_or(0);
        session.expiresAt = shared::jsonInt(*object, "expiresAt").value_or(0);
        // Times from a damaged or foreign item: an issue time out of range counts as long ago, an
        // expiry before the issue time as expired, a lifetime too long as the longest allowed.
        // Expired tokens are refreshed at first use.
        if (session.issuedAt < 0 || session.issuedAt > kLatestIssuedAt) session.issuedAt = 0;
        session.expiresAt = std::clamp(session.expiresAt, session.issuedAt, session.issuedAt + kMaxTokenLifetime);
        return session;
    }

    UserPoolSession publicSession() const {
        return UserPoolSession{*accessToken, *idToken, TimePoint(std::chrono::seconds(expiresAt))};
    }

    // Refresh when less than kRefreshMargin, or half the lifetime, remains.
    std::int64_t refreshAt() const {
        const std::int64_t lifetime = expiresAt - issuedAt;
        const std::int64_t margin = std::min<std::int64_t>(UserPool::kRefreshMargin.count(), lifetime / 2);
        return expiresAt - margin;
    }
};

std::int64_t seconds(TimePoint time) { return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count(); }

// Calls the completion with the result: through queue->async when given, else right here.
template <typename Completion, typename Result>
void deliver(const platform::DispatchQueuePtr& queue, Completion completion, Result result) {
    if (!completion) return;
    if (queue) {
        queue->async(
            [completion = std::move(completion), result = std::move(result)]() mutable { completion(std::move(result)); });
    } else {
        completion(std::move(result));
    }
}

template <typename T>
Expected<T, UserPoolError> failure(UserPoolError error) {
    return Expected<T, UserPoolError>::failure(std::move(error));
}

UserPoolError malformed(const std::string& operation, const std::string& what) {
    return UserPoolError::make(Kind::malformedAnswer, operation + ": " + what);
}

// The pool's answers to a sign-in about the account itself: no such address (also the sign-up's
// question whether an address is free), not its password, not confirmed yet. The caller shows
// them on the form; they are not failures of the exchange and are not logged.
bool isSignInAnswer(Kind kind) {
    return kind == Kind::userNotFound || kind == Kind::notAuthorized || kind == Kind::userNotConfirmed;
}

// A password held for the length of an exchange, wiped when the last holder lets go.
struct Password {
    std::string text;
    explicit Password(std::string t) : text(std::move(t)) {}
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;
    ~Password() { shared::secureZero(text.data(), text.size()); }
};

// The body of a request as JSON text, wiped after it was copied into the request.
QByteArray requestBody(const json& body) {
    std::string text = body.dump();
    QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    shared::secureZero(text.data(), text.size());
    return bytes;
}

// Memory overwritten with zeros before it is given back.
template <typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <typename U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* memory, std::size_t count) noexcept {
        shared::secureZero(memory, count * sizeof(T));
        std::allocator<T>().deallocate(memory, count);
    }
    template <typename U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

// JSON for a request that carries a password or a code: its members, strings and text all live
// in memory that is wiped when released, so neither a member destroyed nor the text growing
// while it is written leaves a copy of the secret behind.
using SecretJson = nlohmann::basic_json<std::map, std::vector, std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>,
                                        bool, std::int64_t, std::uint64_t, double, WipingAllocator>;

// Its text, copied once into the bytes the transport sends and then wipes (HttpRequest::wipeBody).
QByteArray secretRequestBody(const SecretJson& body) {
    const SecretJson::string_t text = body.dump();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// A non-empty string member, else nullopt.
std::optional<std::string> nonEmptyString(const json& object, const char* key) {
    auto value = shared::jsonString(object, key);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

}  // namespace

namespace {

// A keychain step of the pool that failed; its type names the keychain's code (locked,
// dismissed, ...), so that the caller can report the keychain's own error.
UserPoolError keychainFailure(const std::string& what, const platform::KeychainError& error) {
    return UserPoolError::make(UserPoolError::Kind::keychain, what + error.message, platform::keychainErrorCodeName(error.code));
}

// Work that writes the session item leaves the network thread first: an unlock prompt may hold
// the keychain call for minutes, and every REST completion shares that thread.
void offNetworkThread(std::function<void()> work) { platform::DispatchQueue::global()->async(std::move(work)); }

}  // namespace

struct UserPool::State : std::enable_shared_from_this<UserPool::State> {
    UserPoolConfiguration configuration;
    std::shared_ptr<platform::HttpTransport> transport;
    std::shared_ptr<platform::Keychain> keychain;
    Clock clock;
    std::string account;
    std::string poolName;

    struct Waiter {
        Completion<UserPoolSession> completion;
        platform::DispatchQueuePtr queue;
    };

    // Orders the keychain calls: held through each read, write and removal of the item together
    // with the memory change that goes with it, so memory follows the item in the order the item
    // changed. Taken before `mutex`, never while holding it; never while a completion runs.
    mutable std::mutex keychainMutex;
    // Guards everything below; held only for memory, never for a keychain call (an unlock prompt
    // can hold one for minutes) nor while a completion runs. Session and loaded change only with
    // keychainMutex held as well.
    mutable std::mutex mutex;
    mutable bool loaded = false;
    mutable std::optional<StoredSession> session;
    // Grows with every sign-in and sign-out; a refresh started under another value is stale.
    std::uint64_t generation = 0;
    bool refreshing = false;
    std::vector<Waiter> waiters;

    TimePoint now() const { return clock ? clock() : std::chrono::system_clock::now(); }

    std::string secretHash(const std::string& userName) const {
        return userPoolSecretHash(userName, configuration.clientId, configuration.clientSecret);
    }

    bool isLoaded() const {
        std::lock_guard lock(mutex);
        return loaded;
    }

    // Reads the item on first use (neither mutex held). A failed read is not remembered: the
    // next call tries again.
    Status<UserPoolError> load() const {
        if (isLoaded()) return {};
        std::lock_guard order(keychainMutex);
        if (isLoaded()) return {};  // read by another thread meanwhile
        auto read = keychain->read(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, account);
        if (!read) {
            platform::log("UserPool: reading the session from the keychain failed: " + read.error().message);
            return Status<UserPoolError>::failure(keychainFailure("the session could not be read from the keychain: ", read.error()));
        }
        std::optional<StoredSession> stored;
        if (*read) {
            stored = StoredSession::decode(**read);
            if (!stored) platform::log("UserPool: the stored session is not readable; treated as signed out");
        }
        std::lock_guard lock(mutex);
        session = std::move(stored);
        loaded = true;
        return {};
    }

    // Writes the item (keychainMutex held, mutex not); the caller updates memory after it.
    Status<UserPoolError> write(const StoredSession& stored) const {
        std::string text = stored.encode();
        QByteArray data(text.data(), static_cast<qsizetype>(text.size()));
        shared::secureZero(text.data(), text.size());
        auto written = keychain->write(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, account, data);
        if (data.isDetached()) shared::secureZero(data.data(), static_cast<std::size_t>(data.size()));
        if (!written) {
            platform::log("UserPool: writing the session to the keychain failed: " + written.error().message);
            return Status<UserPoolError>::failure(keychainFailure("the session could not be stored in the keychain: ", written.error()));
        }
        return {};
    }

    // Sends one operation; `next` gets the answer's JSON object or the error, on the network
    // thread. A failure is logged unless `isAnswer` says the refusal is the operation's expected
    // answer (a sign-in told that the address has no account), which the caller shows.
    using AnswerTest = bool (*)(UserPoolError::Kind);
    using Next = std::function<void(Expected<json, UserPoolError>)>;
    void call(const std::string& operation, const json& body, Next next, AnswerTest isAnswer = nullptr) {
        send(operation, requestBody(body), false, std::move(next), isAnswer);
    }

    // The same for a body that carries a password or a code, which the transport wipes once sent.
    void call(const std::string& operation, const SecretJson& body, Next next, AnswerTest isAnswer = nullptr) {
        send(operation, secretRequestBody(body), true, std::move(next), isAnswer);
    }

    void send(const std::string& operation, QByteArray body, bool secret, Next next, AnswerTest isAnswer) {
        platform::HttpRequest request;
        request.url = configuration.endpointURL();
        request.method = "POST";
        request.setHeader("X-Amz-Target", QByteArray(kTargetPrefix) + QByteArray::fromStdString(operation));
        request.setHeader("Content-Type", kPoolContentType);
        // From here the request is the body's only holder in the pool: the transport's copy
        // shares its bytes, so a secret body wiped after the exchange leaves no copy behind.
        request.body = std::move(body);
        request.wipeBody = secret;
        auto sender = transport ? transport : platform::HttpTransport::shared();
        sender->send(request, [operation, isAnswer, next = std::move(next)](platform::HttpResult result) {
            auto answer = interpret(operation, result);
            if (!answer && !(isAnswer && isAnswer(answer.error().kind))) {
                const UserPoolError& error = answer.error();
                platform::log("UserPool: " + operation + " failed: " + userPoolErrorKindName(error.kind) +
                              (error.type.empty() ? std::string() : " (" + error.type + ")"));
            }
            next(std::move(answer));
        });
    }

    // The JSON object of a 2xx answer; the pool's refusal for another status.
    static Expected<json, UserPoolError> interpret(const std::string& operation, const platform::HttpResult& result) {
        if (!result.response) {
            const auto& error = *result.error;
            return failure<json>(UserPoolError::make(
                Kind::network, operation + ": " + platform::httpErrorCodeName(error.code) + ": " + error.message.toStdString(),
                platform::httpErrorCodeName(error.code)));
        }
        const platform::HttpResponse& response = *result.response;
        auto object =
            shared::parseJSON(std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())));
        const bool isObject = object && object->is_object();
        if (response.statusCode >= 200 && response.statusCode < 300) {
            if (!isObject) return failure<json>(malformed(operation, "the answer is not a JSON object"));
            return std::move(*object);
        }
        auto type = isObject ? nonEmptyString(*object, "__type") : std::nullopt;
        if (!type) {
            return failure<json>(
                malformed(operation, "HTTP status " + std::to_string(response.statusCode) + " without an error type"));
        }
        std::string message =
            shared::jsonString(*object, "message").value_or(shared::jsonString(*object, "Message").value_or(""));
        UserPoolError refusal = UserPoolError::fromService(*type, std::move(message));
        // A 5xx answer is the pool's own failure, not its answer to what was asked.
        if (response.statusCode >= 500) refusal.kind = Kind::serverError;
        return failure<json>(std::move(refusal));
    }

    // Reads "AuthenticationResult"; needsRefreshToken: the answer must carry a refresh token.
    static Expected<StoredSession, UserPoolError> tokensFrom(const std::string& operation, const json& answer,
                                                             bool needsRefreshToken, TimePoint now) {
        using Result = Expected<StoredSession, UserPoolError>;
        if (auto challenge = nonEmptyString(answer, "ChallengeName")) {
            return Result::failure(UserPoolError::make(Kind::unsupportedChallenge,
                                                       operation + ": the pool asked for an unsupported challenge", *challenge));
        }
        const json* result = shared::jsonObject(answer, "AuthenticationResult");
        if (!result) return Result::failure(malformed(operation, "no AuthenticationResult"));
        StoredSession tokens;
        tokens.accessToken = nonEmptyString(*result, "AccessToken");
        tokens.idToken = nonEmptyString(*result, "IdToken");
        tokens.refreshToken = nonEmptyString(*result, "RefreshToken");
        auto expiresIn = shared::jsonInt(*result, "ExpiresIn");
        if (!tokens.accessToken || !tokens.idToken) return Result::failure(malformed(operation, "tokens missing"));
        if (needsRefreshToken && !tokens.refreshToken) return Result::failure(malformed(operation, "refresh token missing"));
        if (!expiresIn || *expiresIn <= 0) return Result::failure(malformed(operation, "ExpiresIn missing or not positive"));
        tokens.issuedAt = std::clamp<std::int64_t>(seconds(now), 0, kLatestIssuedAt);
        tokens.expiresAt = tokens.issuedAt + std::min(*expiresIn, kMaxTokenLifetime);
        return tokens;
    }

    // The stored session when its tokens need no refresh (mutex held).
    std::optional<UserPoolSession> freshSessionLocked() const {
        if (!session || !session->hasTokens() || seconds(now()) >= session->refreshAt()) return std::nullopt;
        return session->publicSession();
    }

    void finishRefresh(std::uint64_t startedAt, const std::string& refreshToken, Expected<json, UserPoolError> answer) {
        using Outcome = Expected<UserPoolSession, UserPoolError>;
        std::optional<Outcome> outcome;
        std::vector<Waiter> answered;
        {
            // Every change of the session holds keychainMutex, so what is decided here still
            // holds when the item has been written.
            std::lock_guard order(keychainMutex);
            settleRefresh(startedAt, refreshToken, std::move(answer), outcome, answered);
        }
        for (auto& waiter : answered) deliver(waiter.queue, std::move(waiter.completion), *outcome);
    }

    // The refresh's outcome, the item and memory updated, and the callers to answer
    // (keychainMutex held).
    void settleRefresh(std::uint64_t startedAt, const std::string& refreshToken, Expected<json, UserPoolError> answer,
                       std::optional<Expected<UserPoolSession, UserPoolError>>& outcome, std::vector<Waiter>& answered) {
        using Outcome = Expected<UserPoolSession, UserPoolError>;
        std::optional<StoredSession> toStore;
        bool ended = false;  // the refresh token was refused: memory drops the tokens even if the write fails
        {
            std::lock_guard lock(mutex);
            if (generation != startedAt || !session || session->refreshToken != refreshToken) {
                // Signed out or signed in again meanwhile: the answer belongs to a session that is gone.
                if (auto fresh = freshSessionLocked()) {
                    outcome = *fresh;
                } else {
                    outcome = failure<UserPoolSession>(UserPoolError::make(Kind::notSignedIn, "nobody is signed in"));
                }
            } else if (!answer) {
                if (answer.error().kind == Kind::notAuthorized) {
                    // The refresh token is no longer accepted: the session is over, the user stays known.
                    toStore.emplace();
                    toStore->userName = session->userName;
                    toStore->userId = session->userId;
                    ended = true;
                }
                outcome = failure<UserPoolSession>(answer.error());
            } else {
                auto tokens = tokensFrom("InitiateAuth", *answer, false, now());
                if (!tokens) {
                    outcome = failure<UserPoolSession>(tokens.error());
                } else {
                    StoredSession renewed = *session;
                    renewed.accessToken = tokens->accessToken;
                    renewed.idToken = tokens->idToken;
                    if (tokens->refreshToken) renewed.refreshToken = tokens->refreshToken;
                    renewed.issuedAt = tokens->issuedAt;
                    renewed.expiresAt = tokens->expiresAt;
                    toStore = std::move(renewed);
                }
            }
        }
        const Status<UserPoolError> stored = toStore ? write(*toStore) : Status<UserPoolError>();
        {
            std::lock_guard lock(mutex);
            if (toStore && (stored || ended)) {
                // Refused tokens leave memory even when the keychain kept them: they cannot be used again.
                session = *toStore;
                loaded = true;
            }
            if (toStore && !ended) outcome = stored ? Outcome(toStore->publicSession()) : failure<UserPoolSession>(stored.error());
            // Callers that came during the write wait for this answer rather than start another refresh.
            refreshing = false;
            answered.swap(waiters);
        }
    }

    void currentSession(Completion<UserPoolSession> completion, platform::DispatchQueuePtr queue) {
        std::string refreshToken, userId;
        std::uint64_t startedAt = 0;
        if (auto loadedOk = load(); !loadedOk) {
            deliver(queue, std::move(completion), failure<UserPoolSession>(loadedOk.error()));
            return;
        }
        {
            std::unique_lock lock(mutex);
            if (!session || !session->hasTokens()) {
                lock.unlock();
                deliver(queue, std::move(completion),
                        failure<UserPoolSession>(UserPoolError::make(Kind::notSignedIn, "nobody is signed in")));
                return;
            }
            if (auto fresh = freshSessionLocked()) {
                lock.unlock();
                deliver(queue, std::move(completion), Expected<UserPoolSession, UserPoolError>(*fresh));
                return;
            }
            waiters.push_back(Waiter{std::move(completion), std::move(queue)});
            if (refreshing) return;
            refreshing = true;
            startedAt = generation;
            refreshToken = *session->refreshToken;
            userId = session->userId;
        }
        const json body = {
            {"AuthFlow", "REFRESH_TOKEN_AUTH"},
            {"ClientId", configuration.clientId},
            {"AuthParameters", {{"REFRESH_TOKEN", refreshToken}, {"SECRET_HASH", secretHash(userId)}}},
        };
        call("InitiateAuth", body, [self = shared_from_this(), startedAt, refreshToken](Expected<json, UserPoolError> answer) {
            offNetworkThread([self, startedAt, refreshToken, answer = std::move(answer)]() mutable {
                self->finishRefresh(startedAt, refreshToken, std::move(answer));
            });
        });
    }

    // Sends an operation whose answer carries nothing the caller needs.
    template <typename Body>
    void callForStatus(const std::string& operation, const Body& body, StatusCompletion completion,
                       platform::DispatchQueuePtr queue) {
        call(operation, body,
             [completion = std::move(completion), queue = std::move(queue)](Expected<json, UserPoolError> answer) {
                 deliver(queue, completion, answer ? Status<UserPoolError>() : Status<UserPoolError>::failure(answer.error()));
             });
    }
};

UserPool::UserPool(UserPoolConfiguration configuration, Dependencies dependencies) : state_(std::make_shared<State>()) {
    state_->configuration = std::move(configuration);
    state_->transport = std::move(dependencies.transport);
    state_->keychain = dependencies.keychain ? std::move(dependencies.keychain) : platform::Keychain::shared();
    state_->clock = std::move(dependencies.clock);
    state_->account = "userPool." + state_->configuration.clientId + ".session";
    state_->poolName = userPoolName(state_->configuration.poolId);
}

UserPool::~UserPool() = default;

const UserPoolConfiguration& UserPool::configuration() const { return state_->configuration; }

std::string UserPool::sessionAccount() const { return state_->account; }

void UserPool::getSession(const std::string& userName, const std::string& password, Completion<UserPoolSession> completion,
                          platform::DispatchQueuePtr queue, std::function<void()> willStore) {
    auto srp = std::make_shared<const SrpClient>(SrpClient::make());
    auto secret = std::make_shared<const Password>(password);
    const json body = {
        {"AuthFlow", "USER_SRP_AUTH"},
        {"ClientId", state_->configuration.clientId},
        {"AuthParameters",
         {{"USERNAME", userName}, {"SRP_A", srp->publicValueHex()}, {"SECRET_HASH", state_->secretHash(userName)}}},
    };
    auto finish = [completion = std::move(completion), queue = std::move(queue)](
                      Expected<UserPoolSession, UserPoolError> result) { deliver(queue, completion, std::move(result)); };
    state_->call("InitiateAuth", body, [state = state_, srp, secret, userName, finish, willStore](Expected<json, UserPoolError> answer) {
        const std::string operation = "InitiateAuth";
        if (!answer) return finish(failure<UserPoolSession>(answer.error()));
        const auto challenge = nonEmptyString(*answer, "ChallengeName");
        if (!challenge) return finish(failure<UserPoolSession>(malformed(operation, "no PASSWORD_VERIFIER challenge")));
        if (*challenge != "PASSWORD_VERIFIER") {
            return finish(failure<UserPoolSession>(UserPoolError::make(
                Kind::unsupportedChallenge, operation + ": the pool asked for an unsupported challenge", *challenge)));
        }
        const json* parameters = shared::jsonObject(*answer, "ChallengeParameters");
        if (!parameters) return finish(failure<UserPoolSession>(malformed(operation, "no ChallengeParameters")));
        const auto salt = nonEmptyString(*parameters, "SALT");
        const auto serverValue = nonEmptyString(*parameters, "SRP_B");
        const auto secretBlock = nonEmptyString(*parameters, "SECRET_BLOCK");
        const auto userId = nonEmptyString(*parameters, "USER_ID_FOR_SRP");
        if (!salt || !serverValue || !secretBlock || !userId) {
            return finish(failure<UserPoolSession>(malformed(operation, "challenge parameters missing")));
        }
        const std::string timestamp = srpTimestamp(state->now());
        auto claim = srp->claim(state->poolName, *userId, secret->text, *salt, *serverValue, *secretBlock, timestamp);
        if (!claim) return finish(failure<UserPoolSession>(malformed(operation, srpErrorDescription(claim.error()))));

        json respond = {
            {"ChallengeName", "PASSWORD_VERIFIER"},
            {"ClientId", state->configuration.clientId},
            {"ChallengeResponses",
             {
                 {"USERNAME", *userId},
                 {"PASSWORD_CLAIM_SECRET_BLOCK", *secretBlock},
                 {"PASSWORD_CLAIM_SIGNATURE", claim->signature},
                 {"TIMESTAMP", timestamp},
                 {"SECRET_HASH", state->secretHash(*userId)},
             }},
        };
        if (auto session = nonEmptyString(*answer, "Session")) respond["Session"] = *session;
        state->call("RespondToAuthChallenge", respond,
                    [state, userName, userId = *userId, finish, willStore](Expected<json, UserPoolError> reply) {
                        if (!reply) return finish(failure<UserPoolSession>(reply.error()));
                        auto tokens = State::tokensFrom("RespondToAuthChallenge", *reply, true, state->now());
                        if (!tokens) return finish(failure<UserPoolSession>(tokens.error()));
                        tokens->userName = userName;
                        tokens->userId = userId;
                        offNetworkThread([state, tokens = std::move(*tokens), finish, willStore] {
                            if (willStore) willStore();
                            Expected<UserPoolSession, UserPoolError> result = tokens.publicSession();
                            {
                                std::lock_guard order(state->keychainMutex);
                                if (auto stored = state->write(tokens); !stored) {
                                    result = failure<UserPoolSession>(stored.error());
                                } else {
                                    std::lock_guard lock(state->mutex);
                                    state->session = tokens;
                                    state->loaded = true;
                                    ++state->generation;
                                }
                            }
                            finish(std::move(result));
                        });
                    },
                    isSignInAnswer);
    }, isSignInAnswer);
}

std::optional<std::string> UserPool::currentUser() const {
    if (!state_->load()) return std::nullopt;
    std::lock_guard lock(state_->mutex);
    if (!state_->session) return std::nullopt;
    return state_->session->userName;
}

bool UserPool::isSignedIn() const {
    if (!state_->load()) return false;
    std::lock_guard lock(state_->mutex);
    return state_->session && state_->session->hasTokens();
}

void UserPool::currentSession(Completion<UserPoolSession> completion, platform::DispatchQueuePtr queue) {
    state_->currentSession(std::move(completion), std::move(queue));
}

Status<UserPoolError> UserPool::signOut() {
    std::lock_guard order(state_->keychainMutex);
    {
        std::lock_guard lock(state_->mutex);
        ++state_->generation;
        state_->session.reset();
        state_->loaded = true;
    }
    auto removed = state_->keychain->remove(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, state_->account);
    if (!removed) {
        platform::log("UserPool: removing the session from the keychain failed: " + removed.error().message);
        return Status<UserPoolError>::failure(keychainFailure("the session could not be removed from the keychain: ", removed.error()));
    }
    return {};
}

void UserPool::signUp(const std::string& userName, const std::string& password, const std::string& email,
                      Completion<UserPoolSignUpResult> completion, platform::DispatchQueuePtr queue) {
    const SecretJson body = {
        {"ClientId", state_->configuration.clientId},
        {"SecretHash", state_->secretHash(userName)},
        {"Username", userName},
        {"Password", password},
        {"UserAttributes", SecretJson::array({{{"Name", "email"}, {"Value", email}}})},
    };
    state_->call("SignUp", body,
                 [completion = std::move(completion), queue = std::move(queue)](Expected<json, UserPoolError> answer) {
                     if (!answer) return deliver(queue, completion, failure<UserPoolSignUpResult>(answer.error()));
                     const auto confirmed = shared::jsonBool(*answer, "UserConfirmed");
                     const auto sub = nonEmptyString(*answer, "UserSub");
                     if (!confirmed || !sub) {
                         return deliver(queue, completion,
                                        failure<UserPoolSignUpResult>(malformed("SignUp", "UserConfirmed or UserSub missing")));
                     }
                     UserPoolSignUpResult result{
                         *confirmed ? UserConfirmationStatus::confirmed : UserConfirmationStatus::unconfirmed, *sub};
                     deliver(queue, completion, Expected<UserPoolSignUpResult, UserPoolError>(std::move(result)));
                 });
}

void UserPool::confirmSignUp(const std::string& userName, const std::string& code, StatusCompletion completion,
                             platform::DispatchQueuePtr queue) {
    const SecretJson body = {
        {"ClientId", state_->configuration.clientId},
        {"SecretHash", state_->secretHash(userName)},
        {"Username", userName},
        {"ConfirmationCode", code},
    };
    state_->callForStatus("ConfirmSignUp", body, std::move(completion), std::move(queue));
}

void UserPool::resendConfirmationCode(const std::string& userName, StatusCompletion completion,
                                      platform::DispatchQueuePtr queue) {
    const json body = {
        {"ClientId", state_->configuration.clientId},
        {"SecretHash", state_->secretHash(userName)},
        {"Username", userName},
    };
    state_->callForStatus("ResendConfirmationCode", body, std::move(completion), std::move(queue));
}

void UserPool::forgotPassword(const std::string& userName, StatusCompletion completion, platform::DispatchQueuePtr queue) {
    const json body = {
        {"ClientId", state_->configuration.clientId},
        {"SecretHash", state_->secretHash(userName)},
        {"Username", userName},
    };
    state_->callForStatus("ForgotPassword", body, std::move(completion), std::move(queue));
}

void UserPool::confirmForgotPassword(const std::string& userName, const std::string& code, const std::string& newPassword,
                                     StatusCompletion completion, platform::DispatchQueuePtr queue) {
    const SecretJson body = {
        {"ClientId", state_->configuration.clientId},
        {"SecretHash", state_->secretHash(userName)},
        {"Username", userName},
        {"ConfirmationCode", code},
        {"Password", newPassword},
    };
    state_->callForStatus("ConfirmForgotPassword", body, std::move(completion), std::move(queue));
}

void UserPool::getUser(Completion<UserPoolUser> completion, platform::DispatchQueuePtr queue) {
    state_->currentSession(
        [state = state_, completion = std::move(completion),
         queue = std::move(queue)](Expected<UserPoolSession, UserPoolError> session) {
            if (!session) return deliver(queue, completion, failure<UserPoolUser>(session.error()));
            state->call("GetUser", json{{"AccessToken", session->accessToken}},
                        [completion, queue](Expected<json, UserPoolError> answer) {
                            if (!answer) return deliver(queue, completion, failure<UserPoolUser>(answer.error()));
                            UserPoolUser user;
                            const auto userName = nonEmptyString(*answer, "Username");
                            const json* attributes = shared::jsonArray(*answer, "UserAttributes");
                            if (!userName || !attributes) {
                                return deliver(queue, completion,
                                               failure<UserPoolUser>(malformed("GetUser", "Username or UserAttributes missing")));
                            }
                            user.userName = *userName;
                            for (const json& attribute : *attributes) {
                                const auto name = attribute.is_object() ? shared::jsonString(attribute, "Name") : std::nullopt;
                                const auto value = attribute.is_object() ? shared::jsonString(attribute, "Value") : std::nullopt;
                                if (!name || !value) {
                                    return deliver(
                                        queue, completion,
                                        failure<UserPoolUser>(malformed("GetUser", "an attribute without Name or Value")));
                                }
                                user.attributes[*name] = *value;
                            }
                            deliver(queue, completion, Expected<UserPoolUser, UserPoolError>(std::move(user)));
                        });
        },
        nullptr);
}

}  // namespace engine
