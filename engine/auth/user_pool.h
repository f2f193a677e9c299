#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/auth/user_pool_configuration.h"
#include "engine/auth/user_pool_error.h"
#include "engine/auth/user_pool_records.h"
#include "platform/core/expected.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/http_transport.h"
#include "platform/keychain/keychain.h"

namespace engine {

// Client of the hosted user pool over its JSON protocol (POST to the pool endpoint with
// "X-Amz-Target: AWSCognitoIdentityProviderService.<Operation>" and
// "Content-Type: application/x-amz-json-1.1"). Every call that names a user carries the app
// client's SECRET_HASH. Passwords are proved with SRP-6a (USER_SRP_AUTH and its
// PASSWORD_VERIFIER challenge, srp_client.h) and never sent, except to SignUp and
// ConfirmForgotPassword, where the pool derives its verifier from them. The bodies of those two
// and of ConfirmSignUp (a code) are built in memory wiped when released, and sent as one copy
// that the transport wipes once the exchange ended (HttpRequest::wipeBody).
//
// The session (access, identity and refresh tokens, their expiry, the user's names) lives in one
// keychain item: service shared::kCorvaneBaseBundleID, access group
// shared::kCorvaneKeychainGroupID, account sessionAccount(); never in a file. It is read on first
// use and kept in memory after; one UserPool per app client and process.
//
// Completions: every asynchronous call completes exactly once, through `queue->async` when a
// queue is given, else on the HTTP transport's network thread, or on a worker for an answer that
// wrote the session item (a sign-in, a refresh: the keychain may wait for the user's unlock, and
// must not hold up the network thread meanwhile); an answer that needs no request
// (fresh tokens, nobody signed in, a keychain failure) comes on the calling thread before the
// call returns when no queue is given. Requests in flight keep what they need: releasing the
// UserPool neither cancels them nor suppresses their completions. All members are thread-safe.
// Nothing logged ever holds a password, token, code or SRP value.
class UserPool {
public:
    template <typename T>
    using Completion = std::function<void(platform::Expected<T, UserPoolError>)>;
    using StatusCompletion = std::function<void(platform::Status<UserPoolError>)>;
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    struct Dependencies {
        std::shared_ptr<platform::HttpTransport> transport;  // nullptr: HttpTransport::shared() per request
        std::shared_ptr<platform::Keychain> keychain;        // nullptr: Keychain::shared()
        Clock clock;                                         // nullptr: the system clock
    };

    // Tokens are refreshed when less than this remains of their lifetime, or less than half of
    // the lifetime, whichever is shorter.
    static constexpr std::chrono::seconds kRefreshMargin{300};

    explicit UserPool(UserPoolConfiguration configuration, Dependencies dependencies = {});
    ~UserPool();
    UserPool(const UserPool&) = delete;
    UserPool& operator=(const UserPool&) = delete;

    const UserPoolConfiguration& configuration() const;
    // Account name of the session's keychain item: "userPool.<client id>.session".
    std::string sessionAccount() const;

    // Signs the user in: USER_SRP_AUTH, then the PASSWORD_VERIFIER answer. On success the session
    // is stored (replacing any other) and the user becomes the current user; on any failure
    // nothing is stored or changed. willStore, when set, is called once the pool took the
    // password, on a worker, before the session is written to the keychain.
    void getSession(const std::string& userName, const std::string& password, Completion<UserPoolSession> completion,
                    platform::DispatchQueuePtr queue = nullptr, std::function<void()> willStore = nullptr);

    // The user name of the last sign-in, until sign-out; nullopt when there is none or the
    // keychain cannot be read.
    std::optional<std::string> currentUser() const;
    // True while a session with a refresh token is stored.
    bool isSignedIn() const;

    // The current user's tokens, refreshed first (REFRESH_TOKEN_AUTH) when they are close to
    // expiry; concurrent calls share one refresh. notSignedIn when no session is stored. A
    // refresh token the pool refuses (notAuthorized) ends the session: its tokens are dropped,
    // the user name is kept.
    void currentSession(Completion<UserPoolSession> completion, platform::DispatchQueuePtr queue = nullptr);

    // Local sign-out: forgets the tokens and the last user (removes the keychain item). Answers
    // the keychain's failure to remove it; the session is forgotten in memory either way.
    // A refresh in flight is not stored; its callers get notSignedIn.
    platform::Status<UserPoolError> signOut();

    // SignUp with the one user attribute "email".
    void signUp(const std::string& userName, const std::string& password, const std::string& email,
                Completion<UserPoolSignUpResult> completion, platform::DispatchQueuePtr queue = nullptr);
    void confirmSignUp(const std::string& userName, const std::string& code, StatusCompletion completion,
                       platform::DispatchQueuePtr queue = nullptr);
    void resendConfirmationCode(const std::string& userName, StatusCompletion completion,
                                platform::DispatchQueuePtr queue = nullptr);
    void forgotPassword(const std::string& userName, StatusCompletion completion, platform::DispatchQueuePtr queue = nullptr);
    void confirmForgotPassword(const std::string& userName, const std::string& code, const std::string& newPassword,
                               StatusCompletion completion, platform::DispatchQueuePtr queue = nullptr);

    // GetUser for the current session (refreshed first when needed).
    void getUser(Completion<UserPoolUser> completion, platform::DispatchQueuePtr queue = nullptr);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace engine
