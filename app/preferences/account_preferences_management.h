#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "engine/auth/authentication_error.h"

namespace app {

class UserWrapper;

// The account as the preferences window's Account tab sees it: the signed-in address and
// security key, a check of the account password before the key is shown, log-out and deletion.
class AccountPreferencesManagement {
public:
    // None: the password is right; otherwise the text to show the user.
    using PasswordCheckCompletion = std::function<void(const std::optional<QString>& error)>;
    // deleted is true exactly when error is absent.
    using DeleteCompletion = std::function<void(bool deleted, const std::optional<engine::AuthenticationManagerError>& error)>;

    virtual ~AccountPreferencesManagement() = default;

    // Checks password against the user pool for the signed-in address. Calls completion exactly
    // once: at once on the caller's thread without an address or a password, else on the thread
    // where the pool answers (not necessarily the main thread).
    virtual void checkMasterPassword(const std::optional<QString>& password, PasswordCheckCompletion completion) = 0;
    // The master secret as lower-case hexadecimal text, read afresh at each call; empty when none
    // is held.
    virtual QString securityKey() const = 0;
    // The loaded account's address; none without an account.
    virtual std::optional<QString> email() const = 0;
    virtual bool isLoggedIn() const = 0;
    // Signs the user out; the application's sign-out handling tears the per-user state down.
    virtual void performLogOut() = 0;
    // Deletes the account on the server; does not sign out. Exactly once, on the main thread.
    virtual void deleteAccount(DeleteCompletion completion) = 0;
};

// The one implementation, over the signed-in user bridge. It holds nothing but the bridge: every
// read goes to the bridge and the Engine again. Made on the main thread; its operations are
// called there.
class AccountPreferencesManagementItem final : public AccountPreferencesManagement {
public:
    // nullptr without a user bridge.
    static std::shared_ptr<AccountPreferencesManagementItem> create(std::shared_ptr<UserWrapper> user);
    explicit AccountPreferencesManagementItem(std::shared_ptr<UserWrapper> user);

    void checkMasterPassword(const std::optional<QString>& password, PasswordCheckCompletion completion) override;
    QString securityKey() const override;
    std::optional<QString> email() const override;
    bool isLoggedIn() const override { return true; }
    void performLogOut() override;
    void deleteAccount(DeleteCompletion completion) override;

private:
    const std::shared_ptr<UserWrapper> user_;
};

// The text the password check shows for an error: "Incorrect password" when the user pool
// refused the address and password, "Error while checking password" for every other failure.
QString passwordCheckMessage(const engine::AuthenticationManagerError& error);

}  // namespace app
