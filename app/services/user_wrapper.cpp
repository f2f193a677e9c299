#include "app/services/user_wrapper.h"

#include <sodium.h>

#include "app/services/user_wrapper_delegate.h"
#include "platform/core/log.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/shared_context.h"

namespace app {

// UserWrapper is no QObject (it is owned through std::shared_ptr and may be released on a
// worker), and its completions run exactly once also after it is released: its answers reach the
// main thread through a shared context, which each answer under way keeps alive. The delegate's
// calls are dropped once the wrapper is gone.

namespace {

// The service answered that it knows no such account or session (or no longer lets the token in):
// the stored sign-in is no longer valid.
bool refusesTheSignIn(const engine::NetworkError& network) {
    return network.isBadStatusCode(401) || network.isBadStatusCode(403) || network.isBadStatusCode(404);
}

std::optional<QString> text(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return QString::fromStdString(*value);
}

QByteArray toByteArray(const shared::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
}

// Runs the key completion on the main thread with the pair, then wipes this side's copy of the
// private key.
void deliverKeys(std::shared_ptr<QObject> context, CWEncryptionClientKeysProvider::Completion completion, QByteArray publicKey,
                 QByteArray privateKey) {
    platform::runOn(
        std::move(context),
        [completion = std::move(completion), publicKey = std::move(publicKey), privateKey = std::move(privateKey)]() mutable {
            completion(publicKey, privateKey);
            wipe(privateKey);
        });
}

}  // namespace

std::shared_ptr<UserWrapper> UserWrapper::create() {
    return create(engine::AuthenticationManager::create(engine::CognitoConfiguration::fromDeployment()));
}

std::shared_ptr<UserWrapper> UserWrapper::create(std::shared_ptr<engine::AuthenticationManager> authenticationManager) {
    auto wrapper = std::make_shared<UserWrapper>(Token{}, std::move(authenticationManager));
    // Any request's refused refresh, the Engine's or the REST client's, is heard here.
    if (!wrapper->authenticationManager_) return wrapper;
    wrapper->authenticationManager_->setSignInEndedHandler(
        [weak = std::weak_ptr<UserWrapper>(wrapper), context = wrapper->mainContext_] {
            platform::runOn(context, [weak] {
                if (auto self = weak.lock()) self->signInEnded();
            });
        });
    return wrapper;
}

UserWrapper::UserWrapper(Token, std::shared_ptr<engine::AuthenticationManager> authenticationManager)
    : authenticationManager_(std::move(authenticationManager)), mainContext_(platform::makeSharedContext()) {}

std::shared_ptr<UserWrapperDelegate> UserWrapper::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void UserWrapper::setDelegate(const std::shared_ptr<UserWrapperDelegate>& delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

std::optional<engine::UserAccount> UserWrapper::userAccount() const {
    std::lock_guard lock(mutex_);
    return userAccount_;
}

bool UserWrapper::isSignedIn() const {
    std::lock_guard lock(mutex_);
    return userAccount_.has_value();
}

std::optional<QString> UserWrapper::email() const {
    const auto account = userAccount();
    if (!account) return std::nullopt;
    return QString::fromStdString(account->email());
}

std::optional<QString> UserWrapper::username() const { return email(); }

std::optional<QString> UserWrapper::trevixLogin() const {
    const auto account = userAccount();
    return account ? text(account->trevixAccount().login) : std::nullopt;
}

std::optional<QString> UserWrapper::trevixPassword() const {
    const auto account = userAccount();
    return account ? text(account->trevixAccount().password) : std::nullopt;
}

std::optional<QString> UserWrapper::vpnLogin() const {
    const auto account = userAccount();
    return account ? text(account->trevixAccount().vpnLogin) : std::nullopt;
}

std::optional<QString> UserWrapper::vpnPassword() const {
    const auto account = userAccount();
    return account ? text(account->trevixAccount().vpnPassword) : std::nullopt;
}

void UserWrapper::loadUserData() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (auto listener = delegate()) listener->userDidStartLoadUserData(*this);
    std::weak_ptr<UserWrapper> weak = weak_from_this();
    // A user who logged out while the restore waited for the service stays logged out: its answer
    // is dropped.
    const auto signOuts = signOuts_;
    authenticationManager_->loadUserAccount(
        [weak, signOuts, context = mainContext_](engine::UserAccount account) {
            // The profile arrives on the network thread; the per-user set-up runs on the main thread.
            platform::runOn(context, [weak, signOuts, account = std::move(account)] {
                auto self = weak.lock();
                if (self && self->signOuts_ == signOuts) self->notifyUserDidFinishAuthorization(account);
            });
        },
        [weak, signOuts, context = mainContext_](const engine::AuthenticationManagerError& error) {
            platform::runOn(context, [weak, signOuts, error] {
                auto self = weak.lock();
                if (self && self->signOuts_ == signOuts) self->restoreFailed(error);
            });
        });
}

UserWrapper::RestoreFailure UserWrapper::restoreFailureOf(const engine::AuthenticationManagerError& error) {
    // A keyring that stayed locked is not a signed-out user: the sign-in is still stored.
    if (error.keychainError()) return RestoreFailure::keyringLocked;
    // Nothing stored, no session of the pool, no client key: there is no sign-in to keep.
    if (error.authenticationError()) return RestoreFailure::notSignedIn;
    if (const auto* network = error.networkError()) {
        if (network->kind() == engine::NetworkError::Kind::cancelled || network->kind() == engine::NetworkError::Kind::invalidRequest) {
            return RestoreFailure::notSignedIn;
        }
        // Only the user pool ends a stored sign-in: the API's 401, 403 or 404 to a token the pool
        // stands by may come from a filter or proxy in the service's place as well, and keeps it.
        if (network->signInFailure() == engine::SignInFailure::ended) return RestoreFailure::refused;
        return RestoreFailure::unavailable;
    }
    if (const auto* pool = error.userPoolError()) {
        using Kind = engine::UserPoolError::Kind;
        if (pool->kind == Kind::notAuthorized || pool->kind == Kind::userNotFound) return RestoreFailure::refused;
    }
    // No network, no answer in time, a server error or an answer that could not be read: the
    // service could not say anything about the sign-in, which stays.
    return RestoreFailure::unavailable;
}

void UserWrapper::restoreFailed(const engine::AuthenticationManagerError& error) {
    auto listener = delegate();
    if (!listener) return;
    switch (restoreFailureOf(error)) {
    case RestoreFailure::keyringLocked: listener->userDidFailToUnlockKeyring(*this, *error.keychainError()); return;
    case RestoreFailure::notSignedIn: listener->userWantsStartAuthorization(*this); return;
    case RestoreFailure::unavailable: listener->userDidFailToLoadUserData(*this, error); return;
    case RestoreFailure::refused: break;
    }
    // The log-in screen gets the address of the refused sign-in, read where the keychain is read.
    // The stored sign-in ends as one the service ends in use does: its session and tokens go, the
    // security key stays for that address. A keyring that keeps them leaves them to the next start.
    std::weak_ptr<UserWrapper> weak = weak_from_this();
    const auto manager = authenticationManager_;
    manager->loadStoredUserEmail([weak, manager, context = mainContext_](std::optional<std::string> email) {
        manager->endSession([weak, context, email = std::move(email)](std::optional<engine::AuthenticationManagerError> error) {
            if (error) platform::log("The refused sign-in could not be removed: " + error->description());
            platform::runOn(context, [weak, email] {
                auto self = weak.lock();
                if (!self) return;
                if (auto listener = self->delegate())
                    listener->userSignInWasRefused(*self, email ? QString::fromStdString(*email) : QString());
            });
        });
    });
}

void UserWrapper::signOut(SignOutCompletion completion) { startSignOut(std::move(completion), false); }

void UserWrapper::startSignOut(SignOutCompletion completion, bool keepSecurityKey) {
    QUILLON_ASSERT_MAIN_THREAD();
    // Two sign-outs at once (the user's and one the service led to) would tear the session down
    // twice: a second one waits for the first.
    if (signOutUnderWay_) {
        if (completion) signOutUnderWay_->push_back(std::move(completion));
        return;
    }
    auto completions = std::make_shared<std::vector<SignOutCompletion>>();
    if (completion) completions->push_back(std::move(completion));
    signOutUnderWay_ = completions;
    std::weak_ptr<UserWrapper> weak = weak_from_this();
    auto ended = [weak, context = mainContext_, completions](std::optional<engine::AuthenticationManagerError> error) {
        platform::runOn(context, [weak, completions, error = std::move(error)] {
            if (auto self = weak.lock()) {
                self->signOutUnderWay_.reset();
                if (!error) {
                    self->notifyUserDidSignOut();
                    // The cause belongs to this sign-out alone; a failed one keeps it for the next try.
                    self->signOutCause_ = SignOutCause::requested;
                } else if (auto listener = self->delegate()) {
                    listener->userDidFailToSignOut(*self, *error);
                }
            }
            for (const auto& completion : *completions) completion(error);
        });
    };
    if (keepSecurityKey) {
        authenticationManager_->endSession(std::move(ended));
    } else {
        authenticationManager_->signOut(std::move(ended));
    }
}

void UserWrapper::deleteAccount(DeleteAccountCompletion completion) {
    ++accountRequestsUnderWay_;
    // Counted down on the main thread right before the completion, which may sign out for itself.
    using Error = std::optional<engine::AuthenticationManagerError>;
    auto shared = std::make_shared<DeleteAccountCompletion>(
        [weak = weak_from_this(), completion = std::move(completion)](bool deleted, const Error& error) {
            if (auto self = weak.lock()) --self->accountRequestsUnderWay_;
            completion(deleted, error);
        });
    authenticationManager_->deleteUserAccount(
        [shared, context = mainContext_] { platform::runOn(context, [shared] { (*shared)(true, std::nullopt); }); },
        [shared, context = mainContext_](engine::AuthenticationManagerError error) {
            platform::runOn(context, [shared, error = std::move(error)] { (*shared)(false, error); });
        });
}

void UserWrapper::signOutDeletedAccount(SignOutCompletion completion) {
    QUILLON_ASSERT_MAIN_THREAD();
    signOutCause_ = SignOutCause::accountDeleted;
    signOut(std::move(completion));
}

void UserWrapper::signOutAfterRefusedDeletion(SignOutCompletion completion) {
    QUILLON_ASSERT_MAIN_THREAD();
    signOutCause_ = SignOutCause::deletionRefused;
    startSignOut(std::move(completion), true);
}

void UserWrapper::signOutEndedSignIn(SignOutCompletion completion) {
    QUILLON_ASSERT_MAIN_THREAD();
    signOutCause_ = SignOutCause::signInEnded;
    startSignOut(std::move(completion), true);
}

void UserWrapper::signInEnded() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!isSignedIn() || signInEndHeard_ || signOutUnderWay_ || accountRequestsUnderWay_ > 0) return;
    signInEndHeard_ = true;
    platform::log("The user pool ended the signed-in user's session");
    if (auto listener = delegate()) listener->userSignInDidEnd(*this);
}

bool UserWrapper::poolKnowsNoSuchUser(const engine::AuthenticationManagerError& error) {
    const auto* pool = error.userPoolError();
    return pool && pool->kind == engine::UserPoolError::Kind::userNotFound;
}

bool UserWrapper::refusesTheAccount(const engine::AuthenticationManagerError& error) {
    if (const auto* network = error.networkError(); network && refusesTheSignIn(*network)) return true;
    return restoreFailureOf(error) == RestoreFailure::refused;
}

void UserWrapper::checkAccount(std::function<void(AccountState state)> completion) {
    ++accountRequestsUnderWay_;
    auto shared = std::make_shared<std::function<void(AccountState)>>(
        [weak = weak_from_this(), completion = std::move(completion)](AccountState state) {
            if (auto self = weak.lock()) --self->accountRequestsUnderWay_;
            completion(state);
        });
    authenticationManager_->loadUserAccount(
        [shared, context = mainContext_](engine::UserAccount) {
            platform::runOn(context, [shared] { (*shared)(AccountState::exists); });
        },
        [shared, context = mainContext_](const engine::AuthenticationManagerError& error) {
            AccountState state = AccountState::unknown;
            if (refusesTheAccount(error) || (!error.networkError() && restoreFailureOf(error) == RestoreFailure::notSignedIn)) {
                state = AccountState::gone;
            }
            platform::runOn(context, [shared, state] { (*shared)(state); });
        });
}

void UserWrapper::requestToken(TokenCompletion completion) {
    requestTokenOrFailure([completion = std::move(completion)](const std::optional<QString>& accessToken,
                                                               const std::optional<QString>& identityToken,
                                                               const std::optional<platform::Error>&) { completion(accessToken, identityToken); });
}

void UserWrapper::requestTokenOrFailure(DetailedTokenCompletion completion) {
    const auto account = userAccount();
    if (!account || !account->tokensProvider()) {
        completion(std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    account->tokensProvider()->tokensOrFailure([completion = std::move(completion)](std::optional<std::string> accessToken,
                                                                                    std::optional<std::string> identityToken,
                                                                                    std::optional<engine::NetworkError> failure) {
        completion(text(accessToken), text(identityToken), failure ? std::optional(failure->toError()) : std::nullopt);
    });
}

void UserWrapper::provideKeys(Completion completion) {
    const auto account = userAccount();
    if (!account) {
        deliverKeys(mainContext_, std::move(completion), {}, {});
        return;
    }
    // Exactly one of the two handlers runs; the completion moves to whichever that is.
    auto shared = std::make_shared<Completion>(std::move(completion));
    account->provideKeys(
        [shared, context = mainContext_](shared::Bytes publicKey, shared::Bytes privateKey) {
            QByteArray privateCopy = toByteArray(privateKey);
            sodium_memzero(privateKey.data(), privateKey.size());
            deliverKeys(context, std::move(*shared), toByteArray(publicKey), std::move(privateCopy));
        },
        // The failure may come on the key provider's thread; the contract is the main thread.
        [shared, context = mainContext_] { deliverKeys(context, std::move(*shared), {}, {}); });
}

void UserWrapper::notifyUserDidFinishAuthorization(const engine::UserAccount& account) {
    QUILLON_ASSERT_MAIN_THREAD();
    {
        std::lock_guard lock(mutex_);
        userAccount_ = account;
    }
    signInEndHeard_ = false;
    if (auto listener = delegate()) listener->userDidFinishAuthorization(*this);
}

void UserWrapper::notifyUserDidSignOut() {
    QUILLON_ASSERT_MAIN_THREAD();
    ++signOuts_;
    {
        std::lock_guard lock(mutex_);
        userAccount_.reset();
    }
    if (auto listener = delegate()) listener->userDidSignOut(*this);
}

}  // namespace app
