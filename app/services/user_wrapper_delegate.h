#pragma once

#include <QString>

#include "engine/auth/authentication_error.h"
#include "platform/keychain/keychain.h"

namespace app {

class UserWrapper;

// Hears every change of the signed-in user from the user bridge, which holds it weakly. Every
// callback runs on the main thread, with the bridge that reports it; an absent delegate makes
// each notice a no-op (the bridge's own state still changes).
class UserWrapperDelegate {
public:
    virtual ~UserWrapperDelegate() = default;

    // The user is signed out: the account is gone from the bridge already. Tear down every
    // per-user service and return to the log-in screen.
    virtual void userDidSignOut(UserWrapper& user) = 0;
    // Nobody is signed in (nothing stored, or the restore failed): show the authorization screen.
    virtual void userWantsStartAuthorization(UserWrapper& user) = 0;
    // The service refused the stored sign-in (its session is no longer valid): show the log-in
    // screen with the address (empty when it could not be read). By default as
    // userWantsStartAuthorization.
    virtual void userSignInWasRefused(UserWrapper& user, const QString& email) {
        (void)email;
        userWantsStartAuthorization(user);
    }
    // The user pool ended the signed-in user's session while it was in use (revoked, or its refresh
    // token expired): every request that needs the sign-in fails until a new log-in. Heard once
    // per signed-in account, never for a refresh that got no answer. The user is still signed in
    // here; end the sign-in (signOutEndedSignIn). By default nothing.
    virtual void userSignInDidEnd(UserWrapper& user) { (void)user; }
    // The stored sign-in could not be restored for now: the service could not be reached, did
    // not answer in time or failed. The sign-in stays stored; say so and restore it again later
    // (loadUserData). By default nothing.
    virtual void userDidFailToLoadUserData(UserWrapper& user, const engine::AuthenticationManagerError& error) {
        (void)user;
        (void)error;
    }
    // The stored sign-in could not be read because the keyring stayed locked (its unlock prompt
    // was dismissed or refused) or is not there: the user is not signed out. Offer a retry
    // (loadUserData again) instead of the authorization screen.
    virtual void userDidFailToUnlockKeyring(UserWrapper& user, const platform::KeychainError& error) = 0;
    // A sign-out could not remove the stored sign-in (the keyring stayed locked, ...): nothing
    // was removed and the user is still signed in. Tell the user.
    virtual void userDidFailToSignOut(UserWrapper& user, const engine::AuthenticationManagerError& error) = 0;
    // A stored sign-in is being restored: show the loading screen.
    virtual void userDidStartLoadUserData(UserWrapper& user) = 0;
    // A user is signed in (the bridge holds the account already): build the per-user services.
    virtual void userDidFinishAuthorization(UserWrapper& user) = 0;
};

}  // namespace app
