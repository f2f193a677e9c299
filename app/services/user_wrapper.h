#pragma once

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/services/encryption_client_keys_provider.h"
#include "engine/auth/authentication_manager.h"
#include "engine/auth/user_account.h"

class QObject;

namespace app {

class UserWrapperDelegate;

// The signed-in user as the application sees it: one object per process over the Engine's
// AuthenticationManager and the current UserAccount. It restores a stored sign-in at start-up,
// keeps the account's e-mail and VPN credentials as strings, hands out tokens and the user's key
// pair, signs out and deletes the account, and tells its delegate of every change.
//
// Owned through std::shared_ptr (the extension channel holds it weakly as its key provider).
// loadUserData(), signOut() and the two notify operations run on the main thread, and every
// delegate callback comes there; the getters, requestToken() and provideKeys() are safe from any
// thread. No lock is held while the delegate, the Engine or a completion runs.
class UserWrapper final : public CWEncryptionClientKeysProvider, public std::enable_shared_from_this<UserWrapper> {
    struct Token {};

public:
    // deleted is true exactly when error is absent.
    using DeleteAccountCompletion =
        std::function<void(bool deleted, const std::optional<engine::AuthenticationManagerError>& error)>;
    // Either token may be absent; both are when nobody is signed in.
    using TokenCompletion = std::function<void(const std::optional<QString>& accessToken, const std::optional<QString>& identityToken)>;

    // Over an authentication manager made from the deployment values (the user pool's app client
    // and the API host).
    static std::shared_ptr<UserWrapper> create();
    static std::shared_ptr<UserWrapper> create(std::shared_ptr<engine::AuthenticationManager> authenticationManager);
    UserWrapper(Token, std::shared_ptr<engine::AuthenticationManager> authenticationManager);
    UserWrapper(const UserWrapper&) = delete;
    UserWrapper& operator=(const UserWrapper&) = delete;

    std::shared_ptr<UserWrapperDelegate> delegate() const;
    // Held weakly; replaces the previous delegate.
    void setDelegate(const std::shared_ptr<UserWrapperDelegate>& delegate);

    // Never replaced.
    const std::shared_ptr<engine::AuthenticationManager>& authenticationManager() const { return authenticationManager_; }
    std::optional<engine::UserAccount> userAccount() const;
    bool isSignedIn() const;

    // Copies of the account's fields, all absent while nobody is signed in. email and username
    // are both the account's e-mail address; the other four are its VPN credentials.
    std::optional<QString> email() const;
    std::optional<QString> username() const;
    std::optional<QString> trevixLogin() const;
    std::optional<QString> trevixPassword() const;
    std::optional<QString> vpnLogin() const;
    std::optional<QString> vpnPassword() const;

    // Restores the stored sign-in: userDidStartLoadUserData first; then, once the Engine has the
    // account, notifyUserDidFinishAuthorization; when nothing is stored, userWantsStartAuthorization;
    // when the service refuses the stored session (401, 403, 404, the pool's NotAuthorized or
    // UserNotFound), userSignInWasRefused with the stored address, once the stored sign-in has
    // ended as signOutEndedSignIn() ends it (the security key stays); when the keyring stayed locked
    // or is not there, userDidFailToUnlockKeyring; when the service could not be reached, did not
    // answer or failed, userDidFailToLoadUserData: the sign-in stays stored, and a later
    // loadUserData() may restore it. All later, on the main queue: the Engine reads the keychain
    // on a worker, where the desktop's unlock prompt may stay open for a while. A sign-out before
    // the answer drops it: the delegate hears nothing more of that restore.
    void loadUserData();
    // What a failed restore means for the stored sign-in.
    enum class RestoreFailure {
        notSignedIn,    // nothing (usable) is stored
        refused,        // the user pool says the stored sign-in is no longer valid
        keyringLocked,  // the keyring could not be read: the sign-in may well be there
        unavailable,    // the service could not be reached or failed: the sign-in stays
    };
    static RestoreFailure restoreFailureOf(const engine::AuthenticationManagerError& error);
    // Signs the Engine's user out (master secret, pool session and "userEmail" go; the client key
    // is the Engine facade's to remove) on a worker, then, on the main queue,
    // notifyUserDidSignOut() and the completion with no error. When the keychain could not remove
    // them (its unlock prompt dismissed, no keyring), nothing is removed, the user stays signed
    // in, the delegate hears userDidFailToSignOut and the completion gets the error. The
    // completion (optional) runs once, after the delegate. A call while a sign-out is under way
    // starts none of its own: its completion follows that one's end.
    using SignOutCompletion = std::function<void(const std::optional<engine::AuthenticationManagerError>& error)>;
    void signOut(SignOutCompletion completion = {});
    // Deletes the server account; does not sign out. The completion runs once, on the main queue,
    // with every failure as it is: a refusal (see refusesTheAccount) of this sending deleted
    // nothing. Only a read of the account after a deletion whose outcome is unknown (checkAccount)
    // may take a refusal for the account being gone.
    void deleteAccount(DeleteAccountCompletion completion);
    // Why the sign-out under way happens, for what the screens that follow it say: asked for; the
    // account was deleted; its deletion was refused as the sign-in was (nothing was deleted). The
    // cause lasts until that sign-out has succeeded: a failed one keeps it for the next try.
    // Or the user pool ended the sign-in while it was in use.
    enum class SignOutCause { requested, accountDeleted, deletionRefused, signInEnded };
    // Main thread.
    SignOutCause signOutCause() const { return signOutCause_; }
    // Signs out after the account was deleted: as signOut(), and the log-in screen that follows, or
    // a sign-out that fails, says that the account was deleted.
    void signOutDeletedAccount(SignOutCompletion completion = {});
    // The program's own sign-outs, which the user did not ask for: as signOut(), but the security
    // key stays on this computer for the signed-in address (the Engine's endSession), so that its
    // next log-in needs the password alone.
    // After the service refused the deletion as it refused the sign-in: the log-in screen that
    // follows says that the account was not deleted.
    void signOutAfterRefusedDeletion(SignOutCompletion completion = {});
    // After the user pool ended the sign-in (see userSignInDidEnd) or refused it to the per-user
    // set-up: the log-in screen that follows says that the sign-in ended.
    void signOutEndedSignIn(SignOutCompletion completion = {});
    // Whether the error is the service's refusal of the account or its session (401, 403 or 404
    // from the API; the pool's NotAuthorized or UserNotFound; a request not sent as the pool ended
    // the sign-in): the sign-in is no longer valid. The rule of the account check and the deletion;
    // a restore ends only on the pool's refusal (restoreFailureOf).
    static bool refusesTheAccount(const engine::AuthenticationManagerError& error);
    // Whether the user pool, asked about the session (AuthenticationManager::confirmSession), knows
    // no such user any more: the account is gone. A token the pool does not take says nothing of
    // the session, which its renewal settles.
    static bool poolKnowsNoSuchUser(const engine::AuthenticationManagerError& error);
    // Whether the account is still there, read from the service again (the profile, as a restore
    // reads it): exists; gone when the service refuses the session or knows no such account (a
    // deletion went through); unknown when no answer came or the service failed. Signs nothing in
    // or out. The completion runs once, on the main queue.
    enum class AccountState { exists, gone, unknown };
    void checkAccount(std::function<void(AccountState state)> completion);
    // The account's access and identity tokens, on the thread where the account's tokens provider
    // answers; without an account at once, with both absent. Exactly once.
    void requestToken(TokenCompletion completion);
    // As requestToken(), with the failure whenever the signed-in account has no access token (the
    // Engine's error of the kSignInDomain: the pool ended the session, or the tokens could not be
    // had for now); two absent tokens without a failure when nobody is signed in. Exactly once.
    using DetailedTokenCompletion = std::function<void(const std::optional<QString>& accessToken, const std::optional<QString>& identityToken,
                                                       const std::optional<platform::Error>& failure)>;
    void requestTokenOrFailure(DetailedTokenCompletion completion);
    // The master key pair (see CWEncryptionClientKeysProvider): exactly once, on the main queue;
    // two empty arrays without an account or without a stored key.
    void provideKeys(Completion completion) override;

    // Stores the account (the string copies follow), then userDidFinishAuthorization.
    void notifyUserDidFinishAuthorization(const engine::UserAccount& account);
    // Drops the account (the string copies become absent), then userDidSignOut.
    void notifyUserDidSignOut();

private:
    // keepSecurityKey: the Engine's endSession instead of its signOut.
    void startSignOut(SignOutCompletion completion, bool keepSecurityKey);
    void restoreFailed(const engine::AuthenticationManagerError& error);
    // The Engine heard the user pool end the session (main thread): the delegate hears
    // userSignInDidEnd once per signed-in account, unless a deletion or an account check is under
    // way, whose screen settles the sign-in itself.
    void signInEnded();

    const std::shared_ptr<engine::AuthenticationManager> authenticationManager_;

    mutable std::mutex mutex_;  // guards delegate_ and userAccount_
    std::weak_ptr<UserWrapperDelegate> delegate_;
    std::optional<engine::UserAccount> userAccount_;
    // The main-thread context of the answers (platform::makeSharedContext()).
    const std::shared_ptr<QObject> mainContext_;
    SignOutCause signOutCause_ = SignOutCause::requested;  // main thread
    // Counts sign-outs; a restore's answer that comes after one is dropped. Main thread.
    unsigned long long signOuts_ = 0;
    // The completions of the sign-out under way (null when none is): shared with its answer, which
    // runs them also after the wrapper is gone. Main thread.
    std::shared_ptr<std::vector<SignOutCompletion>> signOutUnderWay_;
    bool signInEndHeard_ = false;  // main thread; for the account signed in now
    // Deletions and account checks whose answer has not come yet.
    std::atomic<int> accountRequestsUnderWay_{0};
};

}  // namespace app
