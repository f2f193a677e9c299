#pragma once

#include <chrono>
#include <map>
#include <string>

namespace engine {

// The tokens of a signed-in user as the REST layer needs them.
struct UserPoolSession {
    std::string accessToken;  // "Authorization: Bearer ..."
    std::string idToken;      // the identity token ("X-User-Identity")
    // When the tokens stop being valid (by this client's clock). The client refreshes them
    // before then; a session handed out by UserPool::currentSession is never past it.
    std::chrono::system_clock::time_point expiresAt;
};

// Whether a new user may sign in at once or must first confirm the mailed code.
enum class UserConfirmationStatus { confirmed, unconfirmed };

// The pool's answer to a sign-up.
struct UserPoolSignUpResult {
    UserConfirmationStatus status = UserConfirmationStatus::unconfirmed;
    std::string userSub;  // the pool's identifier of the new user
};

// The signed-in user as the pool describes it (GetUser).
struct UserPoolUser {
    std::string userName;                           // the pool's own user name (for pools keyed by e-mail, the "sub")
    std::map<std::string, std::string> attributes;  // "email", "sub", "email_verified", ...
};

}  // namespace engine
