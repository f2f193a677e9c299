#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/bytes.h"
#include "engine/auth/authentication_error.h"
#include "engine/auth/encryption_configuration.h"
#include "engine/auth/master_secret_storage.h"
#include "engine/auth/user_account.h"
#include "engine/auth/user_pool.h"
#include "engine/crypto/encryption_client_key_storage.h"
#include "engine/networking/account/authentication_network_manager.h"
#include "platform/dispatch/dispatch_queue.h"

namespace engine {

class AuthenticationManager;
class EncryptionKeyHandler;

// What a sign-in under way waits for: the service (the pool, then the account API) or the
// keychain (the pool's session is stored, then the master secret read and the sign-in's items
// written), where a locked or hung keyring may keep it waiting.
enum class SignInStage { service, keychain };

// The user pool's app client and the REST API the manager speaks to. All four are deployment
// values; where the pool itself is (region, endpoint) comes from the deployment values too.
struct CognitoConfiguration {
    std::string poolIdentifier;    // "userPoolId"
    std::string clientIdentifier;  // "userPoolClientId"
    std::string clientSecret;      // "userPoolClientSecret"
    std::string apiEndpoint;       // "apiHost" (the deployment value "apiBaseUrl" overrides it)

    static CognitoConfiguration fromDeployment();
};

// Receives the results of a sign-in. Held weakly by the manager. Callbacks come on the thread on
// which the step before them finished (the user pool's or the REST layer's completion thread,
// the key generator's worker, the manager's keychain queue, or the thread on which the delegate
// called a continuation); never moved to the main queue by the Engine.
class AuthenticationManagerDelegate {
public:
    virtual ~AuthenticationManagerDelegate() = default;

    // A new master secret was made for an account that has no key on the server yet; it is in
    // the keychain already. The sign-in goes on when the delegate calls the continuation (only
    // the first call counts).
    virtual void authenticationManagerDidGenerateMasterSecret(AuthenticationManager& manager, const shared::Bytes& masterSecret,
                                                              std::function<void()> completion) = 0;
    // The account has a key on the server, and no master secret is stored or the stored one does
    // not open it. The delegate asks the user and calls provideMasterSecret with the bytes typed;
    // every call checks them once more (ending in the signed-in or the failed callback).
    virtual void authenticationManagerDidRequireMasterSecret(AuthenticationManager& manager,
                                                             std::function<void(shared::Bytes)> provideMasterSecret) = 0;
    // The sign-in moved on to the stage: it begins with the service, then goes to the keychain
    // (the session), back to the service (the profile) and to the keychain again. Called on the
    // thread of the step before; a sign-in whose password is refused never leaves the service.
    virtual void authenticationManagerSignInDidReach(AuthenticationManager& manager, SignInStage stage) {
        (void)manager;
        (void)stage;
    }
    // The sign-in finished; the e-mail is in the keychain already.
    virtual void authenticationManagerDidSignIn(AuthenticationManager& manager, const UserAccount& account) = 0;
    // A sign-out notice for the delegate's own use; the Engine never calls it.
    virtual void authenticationManagerDidSignOut(AuthenticationManager& manager) { (void)manager; }
    // The sign-in failed: the pool's or the account API's error unchanged,
    // AuthenticationError::masterSecretInvalid for a typed master secret that does not open the
    // key, or the keychain's error when the stored master secret could not be read or the
    // session's items could not be written (a dismissed unlock prompt, no Secret Service).
    virtual void authenticationManagerDidFailToSignIn(AuthenticationManager& manager,
                                                      const AuthenticationManagerError& error) = 0;
};

// The Engine's account service: restores a session at start-up, signs users in (unlocking or
// creating their keys), signs them up, resends confirmation mail, resets passwords in two steps,
// checks a password, signs out and deletes the server account. Passwords go to the user pool,
// the profile comes from the account API.
//
// Keychain items, under the service shared::kCorvaneBaseBundleID and the access group
// shared::kCorvaneKeychainGroupID: "userEmail" (the signed-in address as UTF-8; written when a
// sign-in succeeds, removed by signOut()), "masterSecretKey" (MasterSecretManager), the master
// secret kept for an address by endSession() (see MasterSecretStorage::keptAccount; read by the
// next sign-in of that address when no "masterSecretKey" is stored, and removed once one
// succeeded) and "encryptionClientKey" (the client-key storage); the pool keeps its session in an
// item of its own. A user counts as signed in for a later start when "userEmail" names the pool's signed-in
// user and the client key is stored.
//
// Every keychain step (reading the stored e-mail, master secret and client key at a restore,
// reading the master secret and writing the session's items at a sign-in, the removals of a
// sign-out) runs on the manager's own serial keychain queue, a worker: a locked keyring is
// unlocked there through the desktop's prompt, which may wait for the user, so it never runs on
// the interface thread (which would not prompt) nor on the network thread (which every REST
// completion shares). A keychain that stays locked, whose prompt was dismissed or that is not
// there is the keychain's error (AuthenticationManagerError::Kind::keychain), never "nothing
// stored".
//
// Owned through std::shared_ptr (create()); callbacks hold it weakly. Every operation with a
// completion calls it exactly once, on the keychain queue or on the user pool's or the REST
// layer's completion thread; the manager never moves them to the main queue. A sign-in whose
// manager is released stops without further callbacks. Thread-safe.
class AuthenticationManager : public std::enable_shared_from_this<AuthenticationManager> {
public:
    // Account name of the keychain item with the signed-in e-mail address.
    static constexpr const char* userEmail = "userEmail";

    struct Dependencies {
        std::shared_ptr<platform::HttpTransport> transport;  // pool and API; nullptr: HttpTransport::shared()
        std::shared_ptr<platform::Keychain> keychain;        // nullptr: Keychain::shared()
        UserPool::Clock clock;                               // the pool's clock; nullptr: the system clock
    };

    using AccountHandler = std::function<void(UserAccount)>;
    using ErrorHandler = std::function<void(AuthenticationManagerError)>;
    using Completion = std::function<void(std::optional<AuthenticationManagerError>)>;

    // Makes the pool client and the account API client; sends nothing and reads no keychain item
    // (the master secret is read by the first restore or sign-in, on the keychain queue).
    static std::shared_ptr<AuthenticationManager> create(CognitoConfiguration configuration, Dependencies dependencies = {});
    ~AuthenticationManager();
    AuthenticationManager(const AuthenticationManager&) = delete;
    AuthenticationManager& operator=(const AuthenticationManager&) = delete;

    const CognitoConfiguration& cognitoConfiguration() const { return configuration_; }
    std::shared_ptr<AuthenticationManagerDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<AuthenticationManagerDelegate>& delegate);
    // Called whenever a request asked for the tokens and the user pool answered that the
    // signed-in session is over (the refresh token was revoked or expired, the user is gone), or
    // an earlier such answer left no tokens: on the thread of that answer, before the request
    // fails. A refresh that got no answer never calls it. Nothing is signed out here: the handler
    // decides. Replaces the previous handler; empty: none.
    void setSignInEndedHandler(std::function<void()> handler);

    // Restores the session of the last sign-in; answers after the call returned. Fails with
    // AuthenticationError::userNotFound without a request when "userEmail" is missing, when the
    // pool has no signed-in user, or when that user is not the stored address (then signing out
    // first). Otherwise gets the pool's tokens (refreshed when they are close to expiry): a pool
    // that refuses the session, could not be reached or failed fails with its error, and no
    // profile request goes without a token. Then fetches the profile: its error is passed on
    // unchanged (the API's 401, 403 or 404 as the pool's UserNotFound when the pool, asked then,
    // knows no such user any more) and nothing is signed out; without a stored client key the user is signed out
    // and the result is userNotFound. A keychain that cannot be read (locked and its unlock
    // dismissed, no Secret Service) fails with the keychain's error and changes nothing. The
    // account's key storage provider hands out the stored key's storage at once.
    void loadUserAccount(AccountHandler success, ErrorHandler failure);
    // The address of the stored sign-in ("userEmail"), read on the keychain queue, where the
    // completion runs once; none when nothing is stored or the keychain cannot be read.
    void loadStoredUserEmail(std::function<void(std::optional<std::string> email)> completion);
    // Asks the user pool itself whether it still stands by the signed-in session (GetUser with the
    // session's access token, renewed first when due): none when it does, else the pool's error
    // (its refusal, NotAuthorized or UserNotFound, or what kept it from answering). For a service
    // that refused a request whose token the pool gave: only the pool's refusal ends the sign-in.
    // The completion runs once, on the pool's completion thread.
    void confirmSession(Completion completion);
    // Deletes the server account (and everything the service keeps for it). Nothing local
    // changes: the caller signs out.
    void deleteUserAccount(std::function<void()> success, ErrorHandler failure);
    // The stored master secret, shown to the user as the security key; none until a restore or
    // sign-in has read or written it.
    std::optional<shared::Bytes> masterSecret() const;
    // Whether the password is the account's: none, or the pool's error. The pool keeps the new
    // session; no profile is fetched, no key touched, the delegate hears nothing. willStore, when
    // set, is called once the pool took the password, on a worker, before the session is written
    // to the keychain (where a locked or hung keyring may keep the check waiting).
    void checkCredentials(const std::string& email, const std::string& password, Completion completion,
                          std::function<void()> willStore = nullptr);
    // Signs in; the results reach the delegate (see AuthenticationManagerDelegate).
    void signIn(const std::string& email, const std::string& password);
    // None when the pool confirmed the new user at once; AuthenticationError::notConfirmed when
    // the user must first confirm the mailed code; else the pool's error.
    void signUp(const std::string& email, const std::string& password, Completion completion);
    // Password reset: asks the pool to mail a code, then sets the new password with that code.
    // The wrapped key is not re-wrapped: it stays tied to the old password.
    void restoreUserPassword(const std::string& email, Completion completion);
    void restoreUserPassword(const std::string& email, const std::string& confirmationCode, const std::string& newPassword,
                             Completion completion);
    // Forgets the master secret (its item, and the item kept for the signed-in address by an
    // earlier endSession), signs the pool's user out and removes "userEmail". Does not tell the
    // delegate and leaves the client key to the Engine. A keychain that stays locked (its unlock
    // prompt dismissed) or is not there is reported and removes nothing: the keyring is asked
    // first, so the session stays whole and restorable rather than half removed. Asynchronous:
    // the keychain steps run on the keychain queue, where the completion runs too, once.
    void signOut(Completion completion);
    // The same, synchronously on the calling thread; for workers (on the interface thread a
    // locked keyring fails as `locked`, without a prompt).
    std::optional<AuthenticationManagerError> signOut();
    // Signs out as signOut() does, but keeps the master secret on this computer for the signed-in
    // address ("userEmail", else the pool's user), in the item
    // MasterSecretStorage::keptAccount(address): a later sign-in of that address (in any case of
    // letters) with the password alone opens the data again. For a sign-out the user did not ask
    // for. Nothing is removed when the secret could not be kept.
    void endSession(Completion completion);
    std::optional<AuthenticationManagerError> endSession();
    // Asks the pool to mail the sign-up confirmation code again.
    void sendConfirmationMail(const std::string& email, Completion completion);

private:
    AuthenticationManager(CognitoConfiguration configuration, Dependencies dependencies);

    std::shared_ptr<TokensProvider> makeTokensProvider();
    // Where a signed-in account keeps its client key.
    std::shared_ptr<EncryptionClientKeyStorage> makeClientKeyStorage() const;

    void reachSignInStage(SignInStage stage);
    void continueSignIn(const std::string& email, const AccountPassword& password, const Profile& profile);
    void requireMasterSecret(const std::string& email, const AccountPassword& password, const Profile& profile);
    void createUserAccount(const std::string& email, const AccountPassword& password, const shared::Bytes& masterSecret,
                           const std::optional<AuthenticationEncryptionKey>& encryptionKey, const Profile& profile,
                           AccountHandler success, std::function<void()> failure);
    void finishSignIn(const UserAccount& account);
    void failSignIn(const AuthenticationManagerError& error);

    platform::Expected<std::optional<std::string>, platform::KeychainError> storedUserEmail() const;
    // signOut() and endSession() on the keychain queue; the sign-out itself, on the calling thread.
    void signOutOnQueue(bool keepMasterSecret, Completion completion);
    std::optional<AuthenticationManagerError> signOut(bool keepMasterSecret);
    // The item that keeps the master secret of the address between a sign-out the program started
    // and the address's next sign-in.
    MasterSecretStorage keptMasterSecret(const std::string& email) const;
    // The steps of loadUserAccount, on the keychain queue.
    void restore(const AccountHandler& success, const ErrorHandler& failure);
    void fetchRestoredProfile(const std::string& email, const AccountHandler& success, const ErrorHandler& failure);
    void finishRestore(const std::string& email, const Profile& profile, const AccountHandler& success,
                       const ErrorHandler& failure);

    const CognitoConfiguration configuration_;
    const std::shared_ptr<platform::Keychain> keychain_;
    const std::unique_ptr<UserPool> pool_;
    const platform::DispatchQueuePtr keychainQueue_;
    std::shared_ptr<AuthenticationNetworkManager> networkManager_;
    MasterSecretManager masterSecretManager_;

    mutable std::mutex delegateMutex_;  // guards delegate_ and signInEndedHandler_; never held while either runs
    std::weak_ptr<AuthenticationManagerDelegate> delegate_;
    std::function<void()> signInEndedHandler_;
};

}  // namespace engine
