#include "app/preferences/account_preferences_management.h"

#include "app/preferences/preferences_texts.h"
#include "app/services/user_wrapper.h"
#include "common/bytes.h"

namespace app {

QString passwordCheckMessage(const engine::AuthenticationManagerError& error) {
    const engine::UserPoolError* pool = error.userPoolError();
    if (pool && pool->kind == engine::UserPoolError::Kind::notAuthorized) return PreferencesText::incorrectPassword();
    return PreferencesText::passwordCheckFailed();
}

std::shared_ptr<AccountPreferencesManagementItem> AccountPreferencesManagementItem::create(std::shared_ptr<UserWrapper> user) {
    if (!user) return nullptr;
    return std::make_shared<AccountPreferencesManagementItem>(std::move(user));
}

AccountPreferencesManagementItem::AccountPreferencesManagementItem(std::shared_ptr<UserWrapper> user) : user_(std::move(user)) {}

void AccountPreferencesManagementItem::checkMasterPassword(const std::optional<QString>& password,
                                                           PasswordCheckCompletion completion) {
    const std::optional<QString> email = user_->email();
    if (!email || !password) {
        completion(PreferencesText::passwordCheckFailed());
        return;
    }
    // The password goes as typed: blanks are part of it.
    user_->authenticationManager()->checkCredentials(
        email->toStdString(), password->toStdString(),
        [completion = std::move(completion)](const std::optional<engine::AuthenticationManagerError>& error) {
            completion(error ? std::optional<QString>(passwordCheckMessage(*error)) : std::nullopt);
        });
}

QString AccountPreferencesManagementItem::securityKey() const {
    const std::optional<shared::Bytes> secret = user_->authenticationManager()->masterSecret();
    if (!secret) return {};
    return QString::fromStdString(shared::hexString(*secret));
}

std::optional<QString> AccountPreferencesManagementItem::email() const {
    const std::optional<engine::UserAccount> account = user_->userAccount();
    if (!account) return std::nullopt;
    return QString::fromStdString(account->email());
}

void AccountPreferencesManagementItem::performLogOut() { user_->signOut(); }

void AccountPreferencesManagementItem::deleteAccount(DeleteCompletion completion) {
    user_->deleteAccount(std::move(completion));
}

}  // namespace app
