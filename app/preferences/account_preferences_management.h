#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "engine/auth/authentication_error.h"

namespace app {

class UserWrapper;

// Why a password check did not confirm the password: the sentence to show under the field, and
// whether it is about the password typed (only then is the field marked).
struct PasswordCheckFailure {
    QString text;
    bool aboutPassword = false;

    bool operator==(const PasswordCheckFailure&) const = default;
};

// The account as the preferences window's Account tab sees it: the signed-in address and
// security key, a check of the account password before the key is shown, log-out and deletion.
class AccountPreferencesManagement {
public:
    // None: the password is right; otherwise what to show the user.
    using PasswordCheckCompletion = std::function<void(const std::optional<PasswordCheckFailure>& failure)>;
    // deleted is true exactly when error is absent.
    using DeleteCompletion = std::function<void(bool deleted, const std::optional<engine::AuthenticationManagerError>& error)>;

    virtual ~AccountPreferencesManagement() = default;

    // Checks password against the user pool for the signed-in address. Calls completion exactly
    // once: at once on the caller's thread without an address or a password, else on the main
    // thread once the pool answered. waitsForKeyring, when set, is
    // called at most once, before completion and on the pool's worker: the service took the
    // password, and the check now waits for the keyring, where the session is kept.
    virtual void checkMasterPassword(const std::optional<QString>& password, PasswordCheckCompletion completion,
                                     std::function<void()> waitsForKeyring) = 0;
    // The master secret as lower-case hexadecimal text, read afresh at each call; empty when none
    // is held.
    virtual QString securityKey() const = 0;
    // The loaded account's address; none without an account.
    virtual std::optional<QString> email() const = 0;
    virtual bool isLoggedIn() const = 0;
    // Signs the user out; the application's sign-out handling tears the per-user state down.
    // ended runs once the sign-out ended, whichever way, on the main thread.
    virtual void performLogOut(std::function<void()> ended) = 0;
    // The same once the account was deleted: the screens that follow say so.
    virtual void performLogOutAfterDeletion(std::function<void()> ended) { performLogOut(std::move(ended)); }
    // The same once the service refused the deletion as it refused the sign-in: the screens that
    // follow say that the account was not deleted.
    virtual void performLogOutAfterRefusedDeletion(std::function<void()> ended) { performLogOut(std::move(ended)); }
    // Deletes the account on the server; does not sign out. Exactly once, on the main thread.
    // Every failure comes as it is: a refusal (deletionRefused) deleted nothing.
    virtual void deleteAccount(DeleteCompletion completion) = 0;
    // Whether the account is still on the service, read again after a deletion that got no
    // answer: present, deleted (the service no longer knows the account or its session), or
    // unknown (no answer again). Exactly once, on the main thread; by default unknown at once.
    enum class AccountPresence { present, deleted, unknown };
    virtual void readAccountPresence(std::function<void(AccountPresence presence)> completion) { completion(AccountPresence::unknown); }
};

// The one implementation, over the signed-in user bridge. It holds nothing but the bridge: every
// read goes to the bridge and the Engine again. Made on the main thread; its operations are
// called there.
class AccountPreferencesManagementItem final : public AccountPreferencesManagement {
public:
    // nullptr without a user bridge.
    static std::shared_ptr<AccountPreferencesManagementItem> create(std::shared_ptr<UserWrapper> user);
    explicit AccountPreferencesManagementItem(std::shared_ptr<UserWrapper> user);

    void checkMasterPassword(const std::optional<QString>& password, PasswordCheckCompletion completion,
                             std::function<void()> waitsForKeyring) override;
    QString securityKey() const override;
    std::optional<QString> email() const override;
    bool isLoggedIn() const override { return true; }
    void performLogOut(std::function<void()> ended) override;
    void performLogOutAfterDeletion(std::function<void()> ended) override;
    void performLogOutAfterRefusedDeletion(std::function<void()> ended) override;
    void deleteAccount(DeleteCompletion completion) override;
    void readAccountPresence(std::function<void(AccountPresence presence)> completion) override;

private:
    const std::shared_ptr<UserWrapper> user_;
};

// What the password check shows for an error: "Incorrect password", about the password, when
// the user pool refused the address and password; for every other failure the plain sentence of
// its kind (no network, the service not reached or failing, the keyring, named by what held it:
// a keyring that runs but does not answer reads so), not about the password.
// The error's detail goes to the log.
PasswordCheckFailure passwordCheckFailure(const engine::AuthenticationManagerError& error);

// Whether a deletion failed as the service refused the sign-in (the account or its session, or
// the user pool ended the session before anything was sent): nothing was deleted, and only a new
// log-in can try again.
bool deletionRefused(const engine::AuthenticationManagerError& error);

}  // namespace app
