#pragma once

#include <memory>

namespace engine {
class AuthenticationManager;
class UserAccount;
}  // namespace engine

namespace app {

// What the authorization flow needs of the signed-in user's wrapper (UserWrapper): its
// authentication manager, the two notices it passes on to the application core, and sign-out.
// Called on the main thread only.
class AuthorizationUserWrapper {
public:
    virtual ~AuthorizationUserWrapper() = default;
    virtual std::shared_ptr<engine::AuthenticationManager> authenticationManager() const = 0;
    // A sign-in finished: the application starts the per-user set-up.
    virtual void notifyUserDidFinishAuthorization(const engine::UserAccount& account) = 0;
    virtual void notifyUserDidSignOut() = 0;
    virtual void signOut() = 0;
};

}  // namespace app
