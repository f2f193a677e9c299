#include "engine/auth/authentication_manager.h"

#include <atomic>
#include <utility>

#include "common/ascii.h"
#include "common/constants.h"
#include "engine/auth/encryption_key_handler.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/crypto/session_encryption_client_key_storage.h"
#include "platform/core/deployment.h"
#include "platform/core/log.h"

namespace engine {

namespace {

// Tokens of the pool's current user, through a closure that holds the manager weakly.
class CognitoTokensProvider final : public TokensProvider {
public:
    using Source = std::function<void(DetailedCompletion)>;
    explicit CognitoTokensProvider(Source source) : source_(std::move(source)) {}
    void tokens(Completion completion) override {
        source_([completion = std::move(completion)](std::optional<std::string> accessToken, std::optional<std::string> identityToken,
                                                     std::optional<NetworkError>) {
            completion(std::move(accessToken), std::move(identityToken));
        });
    }
    void tokensOrFailure(DetailedCompletion completion) override { source_(std::move(completion)); }

private:
    Source source_;
};

// Why the pool gave no tokens. Only its refusal of the session (or of the user), or no stored
// session, ends the sign-in; anything else leaves the session standing.
SignInFailure signInFailureOf(const UserPoolError& error) {
    using Kind = UserPoolError::Kind;
    switch (error.kind) {
    case Kind::notAuthorized:
    case Kind::userNotFound:
    case Kind::notSignedIn: return SignInFailure::ended;
    case Kind::network: {
        using Code = platform::HttpError::Code;
        for (Code code : {Code::connectionRefused, Code::hostNotFound, Code::sslFailed}) {
            if (error.type == platform::httpErrorCodeName(code)) return SignInFailure::unreachable;
        }
        return SignInFailure::noAnswer;
    }
    // A 5xx, a gateway's page, an answer cut short: nothing readable came back.
    case Kind::serverError:
    case Kind::malformedAnswer: return SignInFailure::noAnswer;
    case Kind::keychain: return SignInFailure::keyring;
    default: return SignInFailure::refused;
    }
}

NetworkError signInError(const UserPoolError& error) {
    std::string detail = std::string("user pool: ") + userPoolErrorKindName(error.kind);
    if (!error.type.empty()) detail += " (" + error.type + ")";
    if (!error.message.empty()) detail += ": " + error.message;
    return NetworkError::signIn(signInFailureOf(error), std::move(detail));
}

// The storage of a restored session, whose client key is in the keychain already: handed out at
// once, on the caller's thread; never fails.
class CachedEncryptionKeyStorageProvider final : public EncryptionKeyStorageProvider {
public:
    explicit CachedEncryptionKeyStorageProvider(std::shared_ptr<EncryptionClientKeyStorage> storage)
        : storage_(std::move(storage)) {}
    void provideEncryptionKeyStorage(SuccessHandler success, FailureHandler) override { success(storage_); }

private:
    std::shared_ptr<EncryptionClientKeyStorage> storage_;
};

std::function<void(platform::Status<UserPoolError>)> forwardStatus(AuthenticationManager::Completion completion) {
    return [completion = std::move(completion)](platform::Status<UserPoolError> status) {
        if (status) {
            completion(std::nullopt);
        } else {
            completion(AuthenticationManagerError::fromUserPool(status.error()));
        }
    };
}

std::string keychainQueueLabel() { return std::string(shared::kCorvaneBaseBundleID) + ".AuthenticationManager.keychain"; }

}  // namespace

CognitoConfiguration CognitoConfiguration::fromDeployment() {
    const auto& settings = platform::DeploymentSettings::shared();
    auto value = [&settings](const char* key) { return settings.value(QString::fromLatin1(key)).toStdString(); };
    return CognitoConfiguration{value("userPoolId"), value("userPoolClientId"), value("userPoolClientSecret"), value("apiHost")};
}

std::shared_ptr<AuthenticationManager> AuthenticationManager::create(CognitoConfiguration configuration,
                                                                     Dependencies dependencies) {
    auto transport = dependencies.transport;
    std::shared_ptr<AuthenticationManager> manager(new AuthenticationManager(std::move(configuration), std::move(dependencies)));
    // Its tokens provider holds the manager weakly (the client may outlive it inside a key
    // handler), so the client is made once the manager is owned.
    manager->networkManager_ = AuthenticationNetworkManager::create(
        std::make_shared<DefaultNetworkConfigurationProvider>(manager->makeTokensProvider(), manager->configuration_.apiEndpoint),
        std::move(transport));
    return manager;
}

AuthenticationManager::AuthenticationManager(CognitoConfiguration configuration, Dependencies dependencies)
    : configuration_(std::move(configuration)),
      keychain_(dependencies.keychain ? dependencies.keychain : platform::Keychain::shared()),
      pool_(std::make_unique<UserPool>(
          [this] {
              // Where the pool is stays a deployment value beside the app client's identifiers.
              const UserPoolConfiguration deployed = UserPoolConfiguration::fromDeployment();
              return UserPoolConfiguration{deployed.endpoint, deployed.region, configuration_.poolIdentifier,
                                           configuration_.clientIdentifier, configuration_.clientSecret};
          }(),
          UserPool::Dependencies{dependencies.transport, keychain_, dependencies.clock})),
      keychainQueue_(platform::DispatchQueue::serial(keychainQueueLabel())),
      masterSecretManager_(keychain_) {}

AuthenticationManager::~AuthenticationManager() = default;

std::shared_ptr<AuthenticationManagerDelegate> AuthenticationManager::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void AuthenticationManager::setDelegate(const std::shared_ptr<AuthenticationManagerDelegate>& delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = delegate;
}

void AuthenticationManager::setSignInEndedHandler(std::function<void()> handler) {
    std::lock_guard lock(delegateMutex_);
    signInEndedHandler_ = std::move(handler);
}

std::shared_ptr<TokensProvider> AuthenticationManager::makeTokensProvider() {
    std::weak_ptr<AuthenticationManager> weak = weak_from_this();
    return std::make_shared<CognitoTokensProvider>([weak](TokensProvider::DetailedCompletion completion) {
        auto self = weak.lock();
        if (!self || !self->pool_->currentUser()) {
            completion(std::nullopt, std::nullopt, NetworkError::signIn(SignInFailure::ended, "nobody is signed in"));
            return;
        }
        self->pool_->currentSession(
            [weak, completion = std::move(completion)](platform::Expected<UserPoolSession, UserPoolError> session) {
                if (session) return completion(session->accessToken, session->idToken, std::nullopt);
                NetworkError error = signInError(session.error());
                if (error.signInFailure() == SignInFailure::ended) {
                    // Heard before the request fails, so that whoever ends the sign-in knows why
                    // before the request's own screen does.
                    std::function<void()> handler;
                    if (auto self = weak.lock()) {
                        std::lock_guard lock(self->delegateMutex_);
                        handler = self->signInEndedHandler_;
                    }
                    if (handler) handler();
                }
                completion(std::nullopt, std::nullopt, std::move(error));
            });
    });
}

std::shared_ptr<EncryptionClientKeyStorage> AuthenticationManager::makeClientKeyStorage() const {
    // One storage per signed-in session: the key is read from the keychain once and kept in
    // memory for the cryptors, and wiped when the session's last holder lets it go.
    return std::make_shared<SessionEncryptionClientKeyStorage>(std::make_shared<KeychainEncryptionClientKeyStorage>(
        shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, keychain_));
}

platform::Expected<std::optional<std::string>, platform::KeychainError> AuthenticationManager::storedUserEmail() const {
    auto read = keychain_->read(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, userEmail);
    if (!read) {
        platform::log("AuthenticationManager: reading the signed-in e-mail failed: " + read.error().message);
        return platform::Expected<std::optional<std::string>, platform::KeychainError>::failure(read.error());
    }
    if (!*read) return std::optional<std::string>();
    return std::optional<std::string>((*read)->toStdString());
}

void AuthenticationManager::loadUserAccount(AccountHandler success, ErrorHandler failure) {
    std::weak_ptr<AuthenticationManager> weak = weak_from_this();
    keychainQueue_->async([weak, success = std::move(success), failure = std::move(failure)] {
        auto self = weak.lock();
        if (!self) return failure(NetworkError::cancelled());
        self->restore(success, failure);
    });
}

void AuthenticationManager::loadStoredUserEmail(std::function<void(std::optional<std::string> email)> completion) {
    std::weak_ptr<AuthenticationManager> weak = weak_from_this();
    keychainQueue_->async([weak, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return completion(std::nullopt);
        auto email = self->storedUserEmail();
        completion(email ? email.value() : std::nullopt);
    });
}

void AuthenticationManager::restore(const AccountHandler& success, const ErrorHandler& failure) {
    const auto email = storedUserEmail();
    if (!email) return failure(email.error());
    if (!email.value()) return failure(AuthenticationError::userNotFound);
    // Read now, while the keyring is open, so that the security key is at hand afterwards.
    if (auto loaded = masterSecretManager_.load(); !loaded) return failure(loaded.error());
    const auto current = pool_->currentUser();
    if (!current || !pool_->isSignedIn()) return failure(AuthenticationError::userNotFound);
    if (!shared::equalIgnoringAsciiCase(*current, *email.value())) {
        // The pool's session belongs to someone else than the stored address: neither is trusted.
        // The security key stays, kept for the stored address, as at any sign-out nobody asked for.
        platform::log("AuthenticationManager: the pool's user is not the stored user; signing out");
        endSession();
        return failure(AuthenticationError::userNotFound);
    }
    // The pool decides first whether the session stands. A refresh that got no answer leaves no
    // token, and the profile request sent without one would be refused (401) as if the pool had
    // ended the session; only the pool's own refusal of the refresh does.
    std::weak_ptr<AuthenticationManager> weak = weak_from_this();
    pool_->currentSession([weak, email = *email.value(), success, failure](platform::Expected<UserPoolSession, UserPoolError> session) {
        auto self = weak.lock();
        if (!self) return failure(NetworkError::cancelled());
        if (!session) {
            if (session.error().kind == UserPoolError::Kind::notSignedIn) return failure(AuthenticationError::userNotFound);
            return failure(AuthenticationManagerError::fromUserPool(session.error()));
        }
        self->fetchRestoredProfile(email, success, failure);
    });
}

void AuthenticationManager::confirmSession(Completion completion) {
    pool_->getUser([completion = std::move(completion)](platform::Expected<UserPoolUser, UserPoolError> user) {
        if (user) return completion(std::nullopt);
        completion(AuthenticationManagerError::fromUserPool(user.error()));
    });
}

void AuthenticationManager::fetchRestoredProfile(const std::string& email, const AccountHandler& success, const ErrorHandler& failure) {
    std::weak_ptr<AuthenticationManager> weak = weak_from_this();
    networkManager_->fetchProfile(
        [weak, email, success, failure](Profile profile) {
            auto self = weak.lock();
            if (!self) return failure(NetworkError::cancelled());
            // The client key is read on the keychain queue, off the network thread.
            self->keychainQueue_->async([weak, email, profile = std::move(profile), success, failure] {
                auto self = weak.lock();
                if (!self) return failure(NetworkError::cancelled());
                self->finishRestore(email, profile, success, failure);
            });
        },
        [weak, failure](NetworkError error) {
            auto self = weak.lock();
            const bool refusedByTheApi = error.isBadStatusCode(401) || error.isBadStatusCode(403) || error.isBadStatusCode(404);
            if (!self || !refusedByTheApi) return failure(std::move(error));
            // The API refused a token the pool gave; a filter or proxy in the service's place may
            // answer so as well. The pool, asked, knows whether the account is still there: an
            // account it no longer knows (deleted elsewhere) ends the stored sign-in; anything else
            // (a token it does not take: its renewal decides about the session) leaves the API's
            // answer as it is.
            self->confirmSession([failure, error](std::optional<AuthenticationManagerError> refusal) {
                const auto* pool = refusal ? refusal->userPoolError() : nullptr;
                if (pool && pool->kind == UserPoolError::Kind::userNotFound) return failure(*refusal);
                failure(error);
            });
        });
}

void AuthenticationManager::finishRestore(const std::string& email, const Profile& profile, const AccountHandler& success,
                                          const ErrorHandler& failure) {
    auto storage = makeClientKeyStorage();
    auto key = storage->loadResult();
    if (!key) return failure(key.error());
    if (!key.value()) {
        // Nothing to restore without the client key; the security key stays for the address, and
        // the next log-in with the password makes the client key again.
        endSession();
        return failure(AuthenticationError::userNotFound);
    }
    success(UserAccount(email, profile, makeTokensProvider(), std::make_shared<CachedEncryptionKeyStorageProvider>(std::move(storage))));
}

void AuthenticationManager::deleteUserAccount(std::function<void()> success, ErrorHandler failure) {
    networkManager_->deleteProfile(std::move(success),
                                   [failure = std::move(failure)](NetworkError error) { failure(std::move(error)); });
}

std::optional<shared::Bytes> AuthenticationManager::masterSecret() const { return masterSecretManager_.masterSecret(); }

void AuthenticationManager::checkCredentials(const std::string& email, const std::string& password, Completion completion,
                                             std::function<void()> willStore) {
    pool_->getSession(
        email, password,
        [completion = std::move(completion)](platform::Expected<UserPoolSession, UserPoolError> session) {
            if (session) {
                completion(std::nullopt);
            } else {
                completion(AuthenticationManagerError::fromUserPool(session.error()));
            }
        },
        nullptr, std::move(willStore));
}

void AuthenticationManager::signUp(const std::string& email, const std::string& password, Completion completion) {
    pool_->signUp(email, password, email,
                  [completion = std::move(completion)](platform::Expected<UserPoolSignUpResult, UserPoolError> result) {
                      // The pool's own error goes on as it is: an answer that cannot be read (a
                      // gateway's page among them) may hide an account that was made.
                      if (!result) {
                          completion(AuthenticationManagerError::fromUserPool(result.error()));
                      } else if (result->status == UserConfirmationStatus::confirmed) {
                          completion(std::nullopt);
                      } else {
                          completion(AuthenticationManagerError(AuthenticationError::notConfirmed));
                      }
                  });
}

void AuthenticationManager::restoreUserPassword(const std::string& email, Completion completion) {
    pool_->forgotPassword(email, forwardStatus(std::move(completion)));
}

void AuthenticationManager::restoreUserPassword(const std::string& email, const std::string& confirmationCode,
                                                const std::string& newPassword, Completion completion) {
    pool_->confirmForgotPassword(email, confirmationCode, newPassword, forwardStatus(std::move(completion)));
}

void AuthenticationManager::sendConfirmationMail(const std::string& email, Completion completion) {
    pool_->resendConfirmationCode(email, forwardStatus(std::move(completion)));
}

void AuthenticationManager::signOut(Completion completion) { signOutOnQueue(false, std::move(completion)); }

std::optional<AuthenticationManagerError> AuthenticationManager::signOut() { return signOut(false); }

void AuthenticationManager::endSession(Completion completion) { signOutOnQueue(true, std::move(completion)); }

std::optional<AuthenticationManagerError> AuthenticationManager::endSession() { return signOut(true); }

void AuthenticationManager::signOutOnQueue(bool keepMasterSecret, Completion completion) {
    std::weak_ptr<AuthenticationManager> weak = weak_from_this();
    keychainQueue_->async([weak, keepMasterSecret, completion = std::move(completion)] {
        auto self = weak.lock();
        if (!self) return completion(AuthenticationManagerError(NetworkError::cancelled()));
        completion(self->signOut(keepMasterSecret));
    });
}

MasterSecretStorage AuthenticationManager::keptMasterSecret(const std::string& email) const {
    return MasterSecretStorage(keychain_, shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID,
                               MasterSecretStorage::keptAccount(email));
}

std::optional<AuthenticationManagerError> AuthenticationManager::signOut(bool keepMasterSecret) {
    // Ask the keyring first: a locked one prompts here, and when the user dismisses the prompt
    // nothing is removed yet, so the session stays whole instead of half signed out.
    auto asked = storedUserEmail();
    if (!asked) return AuthenticationManagerError(asked.error());
    std::optional<std::string> owner = asked.value();
    if (!owner) owner = pool_->currentUser();
    if (owner) {
        // The secret is kept (or its kept copy goes) before the current item is removed, so that a
        // failure leaves it where the next sign-in finds it.
        auto kept = keptMasterSecret(*owner);
        if (keepMasterSecret) {
            if (auto loaded = masterSecretManager_.load(); !loaded) return AuthenticationManagerError(loaded.error());
            if (auto secret = masterSecretManager_.masterSecret()) {
                auto saved = kept.save(*secret);
                shared::secureZero(secret->data(), secret->size());
                if (!saved) return AuthenticationManagerError(saved.error());
            }
        } else if (auto removed = kept.remove(); !removed) {
            return AuthenticationManagerError(removed.error());
        }
    }
    if (auto removed = masterSecretManager_.setMasterSecret(std::nullopt); !removed) return AuthenticationManagerError(removed.error());
    if (pool_->currentUser()) {
        if (auto poolSignedOut = pool_->signOut(); !poolSignedOut)
            return AuthenticationManagerError::fromUserPool(poolSignedOut.error());
    }
    auto removed = keychain_->remove(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, userEmail);
    if (!removed) {
        platform::log("AuthenticationManager: removing the signed-in e-mail failed: " + removed.error().message);
        return AuthenticationManagerError(removed.error());
    }
    return std::nullopt;
}

// ---- sign-in ----

void AuthenticationManager::signIn(const std::string& email, const std::string& password) {
    std::weak_ptr<AuthenticationManager> weak = weak_from_this();
    const AccountPassword accountPassword(password);
    pool_->getSession(email, password,
                      [weak, email, accountPassword](platform::Expected<UserPoolSession, UserPoolError> session) {
                          auto self = weak.lock();
                          if (!self) return;
                          if (!session) {
                              self->failSignIn(AuthenticationManagerError::fromUserPool(session.error()));
                              return;
                          }
                          self->reachSignInStage(SignInStage::service);
                          // The session itself is not needed: the API client asks the pool for
                          // its tokens.
                          self->networkManager_->fetchProfile(
                              [weak, email, accountPassword](Profile profile) {
                                  auto self = weak.lock();
                                  if (!self) return;
                                  self->reachSignInStage(SignInStage::keychain);
                                  // The stored master secret is read on the keychain queue, where a
                                  // locked keyring can be unlocked, off the network thread.
                                  self->keychainQueue_->async([weak, email, accountPassword, profile = std::move(profile)] {
                                      auto self = weak.lock();
                                      if (!self) return;
                                      if (auto loaded = self->masterSecretManager_.load(); !loaded) {
                                          self->failSignIn(loaded.error());
                                          return;
                                      }
                                      self->continueSignIn(email, accountPassword, profile);
                                  });
                              },
                              [weak](NetworkError error) {
                                  if (auto self = weak.lock()) self->failSignIn(error);
                              });
                      },
                      nullptr,
                      // The pool took the password and stores the session in the keychain.
                      [weak] {
                          if (auto self = weak.lock()) self->reachSignInStage(SignInStage::keychain);
                      });
}

void AuthenticationManager::reachSignInStage(SignInStage stage) {
    if (auto delegate = this->delegate()) delegate->authenticationManagerSignInDidReach(*this, stage);
}

void AuthenticationManager::continueSignIn(const std::string& email, const AccountPassword& password, const Profile& profile) {
    std::weak_ptr<AuthenticationManager> weak = weak_from_this();
    const auto& wrapped = profile.encryptionKey();
    if (!wrapped) {
        // A new account's first sign-in: the secret is stored before anyone sees it, so it is
        // not lost if the user never confirms it.
        const shared::Bytes masterSecret = EncryptionKeyHandler::masterSecret();
        if (auto saved = masterSecretManager_.setMasterSecret(masterSecret); !saved) {
            failSignIn(saved.error());
            return;
        }
        auto delegate = this->delegate();
        if (!delegate) return;
        auto continued = std::make_shared<std::atomic_bool>(false);
        // The delegate may keep its continuation as long as its screen lives: the password is
        // taken out of it by the one call that counts, so that once the key handler has let go of
        // it no copy is left.
        auto pendingPassword = std::make_shared<std::optional<AccountPassword>>(password);
        delegate->authenticationManagerDidGenerateMasterSecret(
            *this, masterSecret, [weak, email, pendingPassword, masterSecret, profile, continued] {
                if (continued->exchange(true)) return;
                const std::optional<AccountPassword> password = std::exchange(*pendingPassword, std::nullopt);
                auto self = weak.lock();
                if (!self) return;
                self->createUserAccount(
                    email, *password, masterSecret, std::nullopt, profile,
                    [weak](UserAccount account) {
                        if (auto self = weak.lock()) self->finishSignIn(account);
                    },
                    [weak] {
                        if (auto self = weak.lock()) self->failSignIn(AuthenticationError::masterSecretInvalid);
                    });
            });
        return;
    }
    auto stored = masterSecretManager_.masterSecret();
    if (!stored) {
        // A sign-out the program started by itself kept this address's secret (and only this
        // address's): it is checked as a stored one, and stays where it is when it does not open
        // the key (the password it was made with may be set again).
        auto kept = keptMasterSecret(email).load();
        if (!kept) {
            failSignIn(kept.error());
            return;
        }
        stored = std::move(kept.value());
    }
    if (!stored) {
        requireMasterSecret(email, password, profile);
        return;
    }
    createUserAccount(
        email, password, *stored, wrapped, profile,
        [weak](UserAccount account) {
            if (auto self = weak.lock()) self->finishSignIn(account);
        },
        [weak, email, password, profile] {
            // The stored secret does not open the key (and is forgotten): ask the user.
            if (auto self = weak.lock()) self->requireMasterSecret(email, password, profile);
        });
}

void AuthenticationManager::requireMasterSecret(const std::string& email, const AccountPassword& password,
                                                const Profile& profile) {
    auto delegate = this->delegate();
    if (!delegate) return;
    std::weak_ptr<AuthenticationManager> weak = weak_from_this();
    delegate->authenticationManagerDidRequireMasterSecret(*this, [weak, email, password, profile](shared::Bytes typed) {
        auto self = weak.lock();
        if (!self) return;
        self->createUserAccount(
            email, password, typed, profile.encryptionKey(), profile,
            [weak](UserAccount account) {
                if (auto self = weak.lock()) self->finishSignIn(account);
            },
            [weak] {
                if (auto self = weak.lock()) self->failSignIn(AuthenticationError::masterSecretInvalid);
            });
        shared::secureZero(typed.data(), typed.size());
    });
}

void AuthenticationManager::createUserAccount(const std::string& email, const AccountPassword& password,
                                              const shared::Bytes& masterSecret,
                                              const std::optional<AuthenticationEncryptionKey>& encryptionKey,
                                              const Profile& profile, AccountHandler success, std::function<void()> failure) {
    EncryptionConfiguration configuration(password, masterSecret, profile.defaultKdfOpsLimit(), profile.defaultKdfMemLimit());
    auto handler = EncryptionKeyHandler::create(networkManager_, std::move(configuration), encryptionKey, makeClientKeyStorage());
    if (!encryptionKey) {
        // The key pair is made, wrapped and uploaded when a feature first asks for it.
        success(UserAccount(email, profile, makeTokensProvider(), handler));
        return;
    }
    std::weak_ptr<AuthenticationManager> weak = weak_from_this();
    handler->isConfigurationMasterSecretValid(
        [weak, handler, email, masterSecret, profile, success = std::move(success), failure = std::move(failure)](bool valid) {
            auto self = weak.lock();
            if (!self) return;
            // The check answers on the key generator's worker; the secret's item is written on
            // the keychain queue, in order with the sign-in's other keychain steps.
            self->keychainQueue_->async([weak, handler, email, masterSecret, profile, success, failure, valid] {
                auto self = weak.lock();
                if (!self) return;
                if (!valid) {
                    // A removal that fails leaves the stale secret stored; it is checked (and
                    // removed) again at the next sign-in.
                    (void)self->masterSecretManager_.setMasterSecret(std::nullopt);
                    failure();
                    return;
                }
                if (auto saved = self->masterSecretManager_.setMasterSecret(masterSecret); !saved) {
                    self->failSignIn(saved.error());
                    return;
                }
                success(UserAccount(email, profile, self->makeTokensProvider(), handler));
            });
        });
}

void AuthenticationManager::finishSignIn(const UserAccount& account) {
    // The delegate may have called its continuation on the interface thread, and the key check
    // answers on a worker: the e-mail is written on the keychain queue in either case. Without it
    // the session could not be restored, so a failed write fails the sign-in.
    std::weak_ptr<AuthenticationManager> weak = weak_from_this();
    keychainQueue_->async([weak, account] {
        auto self = weak.lock();
        if (!self) return;
        const QByteArray email = QByteArray::fromStdString(account.email());
        auto written = self->keychain_->write(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, userEmail, email);
        if (!written) {
            platform::log("AuthenticationManager: writing the signed-in e-mail failed: " + written.error().message);
            self->failSignIn(written.error());
            return;
        }
        // The secret kept for the address at a sign-out the program started is "masterSecretKey"
        // again (or was replaced by the one that opened the key): its copy goes.
        (void)self->keptMasterSecret(account.email()).remove();
        if (auto delegate = self->delegate()) delegate->authenticationManagerDidSignIn(*self, account);
    });
}

void AuthenticationManager::failSignIn(const AuthenticationManagerError& error) {
    if (auto delegate = this->delegate()) delegate->authenticationManagerDidFailToSignIn(*this, error);
}

}  // namespace engine
