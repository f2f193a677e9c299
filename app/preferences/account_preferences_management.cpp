/*
 * Carries the account settings' actions to the signed-in user's wrapper and reduces its answers to
 * what a screen needs: a sentence for a failed password check, a plain callback for an ended
 * log-out, one of three states for the account's presence. The password check's answer arrives on
 * another thread and is moved to the main one before it is put in words. The three log-outs differ
 * only in the wrapper call they make.
 */
#include "app/preferences/account_preferences_management.h"

#include "app/preferences/preferences_texts.h"
#include "app/services/failure_texts.h"
#include "app/services/user_wrapper.h"
#include "common/bytes.h"
#include "platform/qt/shared_context.h"

namespace app {

PasswordCheckFailure passwordCheckFailure(const engine::AuthenticationManagerError& error) {
    // This case is settled first: it is the only one that returns true for aboutPassword, and it
    // returns before the failure is logged.
    const engine::UserPoolError* pool = error.userPoolError();
    if (pool && pool->kind == engine::UserPoolError::Kind::notAuthorized) return {PreferencesText::incorrectPassword(), true};
    const failures::Failure failure = failures::logged("The password could not be checked", error);
    // Any other refusal is not about the password the user typed for the signed-in address.
    if (failure == failures::Failure::refusedInput) return {failures::readSentence(failures::Failure::serviceError), false};
    // The keyring's sentence depends on the error's detail, so it is built from the whole error
    // and not from the failure kind alone.
    if (failure == failures::Failure::keyring) return {failures::keyringSentence(error.toError()), false};
    // Checking changes nothing: a check that got no answer is simply to be tried again.
    return {failures::readSentence(failure), false};
}

bool deletionRefused(const engine::AuthenticationManagerError& error) { return UserWrapper::refusesTheAccount(error); }

std::shared_ptr<AccountPreferencesManagementItem> AccountPreferencesManagementItem::create(std::shared_ptr<UserWrapper> user) {
    // The constructor does not check the pointer and the methods follow it unconditionally, so
    // null has to be stopped here.
    if (!user) return nullptr;
    return std::make_shared<AccountPreferencesManagementItem>(std::move(user));
}

AccountPreferencesManagementItem::AccountPreferencesManagementItem(std::shared_ptr<UserWrapper> user) : user_(std::move(user)) {}

void AccountPreferencesManagementItem::checkMasterPassword(const std::optional<QString>& password,
                                                           PasswordCheckCompletion completion, std::function<void()> waitsForKeyring) {
    const std::optional<QString> email = user_->email();
    if (!email || !password) {
        // The flag is !password: a missing password marks the field, while a missing address with
        // a password given does not. The completion runs before this method returns, so callers
        // must be ready for that.
        completion(PasswordCheckFailure{PreferencesText::passwordCheckFailed(), !password});
        return;
    }
    // The password goes as typed: blanks are part of it.
    user_->authenticationManager()->checkCredentials(
        email->toStdString(), password->toStdString(),
        [completion = std::move(completion), context = platform::makeSharedContext()](
            const std::optional<engine::AuthenticationManagerError>& error) {
            // The pool answers on its own thread; the failure is put in words on the main thread,
            // where the network's state is read.
            platform::runOn(context, [completion, error] {
                // Both captures are copies, since error is only a reference into the pool's call
                // and this runs later. No error becomes no failure, which means the password is
                // right.
                completion(error ? std::optional<PasswordCheckFailure>(passwordCheckFailure(*error)) : std::nullopt);
            });
        },
        std::move(waitsForKeyring));
}

QString AccountPreferencesManagementItem::securityKey() const {
    const std::optional<shared::Bytes> secret = user_->authenticationManager()->masterSecret();
    if (!secret) return {};
    // Two digits stand for each byte: the bytes 10 and 255 give "0aff".
    return QString::fromStdString(shared::hexString(*secret));
}

std::optional<QString> AccountPreferencesManagementItem::email() const {
    // Read from the loaded account, whereas checkMasterPassword() takes the address from the
    // wrapper's own email().
    const std::optional<engine::UserAccount> account = user_->userAccount();
    if (!account) return std::nullopt;
    return QString::fromStdString(account->email());
}

void AccountPreferencesManagementItem::performLogOut(std::function<void()> ended) {
    // The outcome is ignored, so ended runs after a failed sign-out too; an empty function is
    // allowed.
    user_->signOut([ended = std::move(ended)](const auto&) {
        if (ended) ended();
    });
}

void AccountPreferencesManagementItem::performLogOutAfterDeletion(std::function<void()> ended) {
    user_->signOutDeletedAccount([ended = std::move(ended)](const auto&) {
        if (ended) ended();
    });
}

void AccountPreferencesManagementItem::performLogOutAfterRefusedDeletion(std::function<void()> ended) {
    user_->signOutAfterRefusedDeletion([ended = std::move(ended)](const auto&) {
        if (ended) ended();
    });
}

void AccountPreferencesManagementItem::deleteAccount(DeleteCompletion completion) {
    // The completion is handed on unchanged, so the caller sees the wrapper's error itself and can
    // pass it to deletionRefused().
    user_->deleteAccount(std::move(completion));
}

void AccountPreferencesManagementItem::readAccountPresence(std::function<void(AccountPresence presence)> completion) {
    user_->checkAccount([completion = std::move(completion)](UserWrapper::AccountState state) {
        // The first two cases return as they call the completion, and the third leaves the switch
        // for the call below it, so each state leads to exactly one call.
        switch (state) {
        case UserWrapper::AccountState::exists: return completion(AccountPresence::present);
        case UserWrapper::AccountState::gone: return completion(AccountPresence::deleted);
        case UserWrapper::AccountState::unknown: break;
        }
        completion(AccountPresence::unknown);
    });
}

}  // namespace app
