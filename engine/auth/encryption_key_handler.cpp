/*
 * Gets the user's client key into a storage and hands that storage to whoever asked. The key is
 * unwrapped from the server's record when one is known, otherwise generated, wrapped and uploaded;
 * after a failed upload the profile is read first to see whether the record arrived. Requests
 * queue their handlers, one run of work answers them all, and every run ends in finishWithKey() or
 * finishWithFailure(). One mutex guards the state, and handlers are called after it is released.
 * Once a key is saved the password and master secret are dropped, and after invalidate() no key is
 * saved.
 */
#include "engine/auth/encryption_key_handler.h"

#include <limits>

#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/crypto/session_encryption_client_key_storage.h"
#include "platform/core/log.h"
#include "platform/dispatch/dispatch_queue.h"

namespace engine {

namespace {

// Largest limit that survives the cast to a signed 64-bit value, 9223372036854775807; one more
// would turn negative.
constexpr std::uint64_t kSignedMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The server record as the key generator takes it; none when its limits do not fit the signed
// form (only a server could send such values).
std::optional<EncryptionServerKey> serverKey(const AuthenticationEncryptionKey& key) {
    if (key.kdfOpsLimit() > kSignedMax || key.kdfMemLimit() > kSignedMax) return std::nullopt;
    // The argument order differs from the record built in upload(): the encrypted MAC secret comes
    // second here and fourth there.
    return EncryptionServerKey(key.encryptedMasterPrivateKey(), key.encryptedMacSecret(), key.masterPublicKey(),
                               key.masterNonce(), key.macNonce(), static_cast<std::int64_t>(key.kdfOpsLimit()),
                               static_cast<std::int64_t>(key.kdfMemLimit()));
}

}  // namespace

// Copies for one derivation, wiped when the operation has copied them in turn.
struct EncryptionKeyHandler::DerivationInput {
    shared::Bytes password;
    shared::Bytes masterSecret;
    explicit DerivationInput(const EncryptionConfiguration& configuration)
        : password(configuration.masterPassword().keyDerivationBytes()), masterSecret(configuration.masterSecret()) {}
    DerivationInput(const DerivationInput&) = delete;
    DerivationInput& operator=(const DerivationInput&) = delete;
    ~DerivationInput() {
        shared::secureZero(password.data(), password.size());
        shared::secureZero(masterSecret.data(), masterSecret.size());
    }
};

std::shared_ptr<EncryptionKeyHandler> EncryptionKeyHandler::create(
    std::shared_ptr<AuthenticationNetworkManager> networkManager, EncryptionConfiguration encryptionConfiguration,
    std::optional<AuthenticationEncryptionKey> authenticationEncryptionKey,
    std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage) {
    return std::shared_ptr<EncryptionKeyHandler>(
        new EncryptionKeyHandler(std::move(networkManager), std::move(encryptionConfiguration),
                                 std::move(authenticationEncryptionKey), std::move(encryptionKeyStorage)));
}

// The limits of an existing record win over the defaults, because its key opens only with the
// limits it was wrapped under: a record with 3 operations is derived with 3 even if the default is
// 4. Members are initialised in declaration order, so the generator has to be declared before the
// two members that move its sources away.
EncryptionKeyHandler::EncryptionKeyHandler(std::shared_ptr<AuthenticationNetworkManager> networkManager,
                                           EncryptionConfiguration encryptionConfiguration,
                                           std::optional<AuthenticationEncryptionKey> authenticationEncryptionKey,
                                           std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage)
    : networkManager_(std::move(networkManager)),
      encryptionKeyStorage_(encryptionKeyStorage ? std::move(encryptionKeyStorage)
                                                 : std::make_shared<SessionEncryptionClientKeyStorage>(
                                                       std::make_shared<KeychainEncryptionClientKeyStorage>())),
      encryptionKeyGenerator_(authenticationEncryptionKey ? authenticationEncryptionKey->kdfOpsLimit()
                                                          : encryptionConfiguration.defaultOperationsLimit(),
                              authenticationEncryptionKey ? authenticationEncryptionKey->kdfMemLimit()
                                                          : encryptionConfiguration.defaultMemoryLimit()),
      encryptionConfiguration_(std::move(encryptionConfiguration)),
      authenticationEncryptionKey_(std::move(authenticationEncryptionKey)) {}

shared::Bytes EncryptionKeyHandler::masterSecret() { return EncryptionKeyGenerator::randomBytes(); }

std::optional<AuthenticationEncryptionKey> EncryptionKeyHandler::authenticationEncryptionKey() const {
    std::lock_guard lock(mutex_);
    return authenticationEncryptionKey_;
}

void EncryptionKeyHandler::setAuthenticationEncryptionKey(std::optional<AuthenticationEncryptionKey> key) {
    std::lock_guard lock(mutex_);
    authenticationEncryptionKey_ = std::move(key);
}

// True until finishWithKey() has saved a key; a failed attempt keeps the password for the next
// one.
bool EncryptionKeyHandler::holdsPassword() const {
    std::lock_guard lock(mutex_);
    return encryptionConfiguration_.has_value();
}

// Copies under the lock, so that finishWithKey() on another thread cannot drop the configuration
// halfway. Returns null once it has been dropped, which callers must check.
std::unique_ptr<EncryptionKeyHandler::DerivationInput> EncryptionKeyHandler::derivationInput() const {
    std::lock_guard lock(mutex_);
    if (!encryptionConfiguration_) return nullptr;
    return std::make_unique<DerivationInput>(*encryptionConfiguration_);
}

// Decides under the lock what to start and starts it after the release. For example, when three
// requests arrive during one generation, the first has set keyInProgress_, the others only queue,
// and all three get the same answer.
void EncryptionKeyHandler::provideEncryptionKeyStorage(SuccessHandler success, FailureHandler failure) {
    std::optional<AuthenticationEncryptionKey> wrapped;
    bool read = false;
    bool generate = false;
    {
        std::lock_guard lock(mutex_);
        // Checked before keySaved_, so an invalidated handler refuses even when its key was saved
        // earlier. The answer is posted to a queue, so the caller's handler does not run inside
        // this call.
        if (invalidated_) {
            platform::DispatchQueue::global()->async([failure = std::move(failure)] { failure(std::nullopt); });
            return;
        }
        if (keySaved_) {
            // The storage holds the key for the session: nothing to derive again.
            platform::DispatchQueue::global()->async(
                [success = std::move(success), storage = encryptionKeyStorage_] { success(storage); });
            return;
        }
        // Both handlers of a request go in together, and finishing empties both lists, so a
        // request hears either success or failure, once.
        successHandlers_.push_back(std::move(success));
        failureHandlers_.push_back(std::move(failure));
        // Requests made while a key is being generated or unwrapped share its answer. An unwrap
        // of its own for each would also save the key once more when it ends, possibly after a
        // sign-out has removed it.
        if (!keyInProgress_) {
            keyInProgress_ = true;
            // The order matters: a known record must be opened, not replaced, and after a failed
            // upload the service may already hold a key, so generating at once could put a second
            // key in its place.
            if (authenticationEncryptionKey_) wrapped = authenticationEncryptionKey_;
            else if (uploadFailed_) read = true;
            else generate = true;
        }
    }
    // Keeps the handler alive until the work answers; this needs an object owned by a shared_ptr,
    // as create() makes it.
    auto self = shared_from_this();
    if (wrapped) {
        unwrap(
            *wrapped, [self](EncryptionClientKey key) { self->finishWithKey(key); }, [self] { self->finishWithFailure(); });
    } else if (read) {
        readServerKey();
    } else if (generate) {
        generateClientKey();
    }
}

// Settles an upload whose outcome is unknown, since a request can reach the service although its
// answer is lost.
void EncryptionKeyHandler::readServerKey() {
    auto self = shared_from_this();
    networkManager_->fetchProfile(
        [self](Profile profile) {
            std::optional<AuthenticationEncryptionKey> wrapped = profile.encryptionKey();
            {
                std::lock_guard lock(self->mutex_);
                // Cleared only when the profile arrived; after a failed fetch the flag stays and
                // the next request reads again.
                self->uploadFailed_ = false;
                if (wrapped) self->authenticationEncryptionKey_ = wrapped;
            }
            // The service holds no key, so a new one replaces nothing.
            if (!wrapped) return self->generateClientKey();
            platform::log("The service holds the key of an upload that seemed to fail; opening it");
            self->unwrap(
                *wrapped, [self](EncryptionClientKey key) { self->finishWithKey(key); }, [self] { self->finishWithFailure(); });
        },
        [self](NetworkError error) {
            platform::log("The wrapped key could not be read: " + error.description());
            self->finishWithFailure(std::move(error));
        });
}

// Tests the secret by a full unwrap and discards the key, touching neither the queued requests nor
// the storage. Ask before a key is saved: afterwards there is no configuration left to test and
// the answer is false.
void EncryptionKeyHandler::isConfigurationMasterSecretValid(std::function<void(bool)> completion) {
    auto wrapped = authenticationEncryptionKey();
    if (!wrapped) {
        platform::DispatchQueue::global()->async([completion = std::move(completion)] { completion(false); });
        return;
    }
    unwrap(
        *wrapped, [completion](EncryptionClientKey) { completion(true); }, [completion] { completion(false); });
}

// Failures found before the derivation starts are posted to a queue, so they too arrive after this
// call has begun its way out of the caller's locks and state.
void EncryptionKeyHandler::unwrap(const AuthenticationEncryptionKey& key, EncryptionKeyGenerator::ClientKeyHandler success,
                                  EncryptionKeyGenerator::FailureHandler failure) {
    auto server = serverKey(key);
    if (!server) {
        platform::DispatchQueue::global()->async(std::move(failure));
        return;
    }
    const auto input = derivationInput();
    if (!input) {
        platform::DispatchQueue::global()->async(std::move(failure));
        return;
    }
    encryptionKeyGenerator_.decryptServerKey(*server, input->password, input->masterSecret, std::move(success), std::move(failure));
}

// The new key goes to upload() first and reaches the storage only once the service has accepted
// its wrapped form.
void EncryptionKeyHandler::generateClientKey() {
    auto self = shared_from_this();
    encryptionKeyGenerator_.generateClientKey([self](EncryptionClientKey key) { self->upload(key); },
                                              [self] { self->finishWithFailure(); });
}

void EncryptionKeyHandler::upload(const EncryptionClientKey& clientKey) {
    auto self = shared_from_this();
    const auto input = derivationInput();
    if (!input) return finishWithFailure();
    encryptionKeyGenerator_.encryptClientKey(
        clientKey, input->password, input->masterSecret,
        [self, clientKey](EncryptionServerKey server) {
            AuthenticationEncryptionKey record(server.encryptedMasterPrivateKey(), server.masterPublicKey(), server.masterNonce(),
                                               server.encryptedMacSecret(), server.macNonce(),
                                               static_cast<std::uint64_t>(server.operationsLimit()),
                                               static_cast<std::uint64_t>(server.memoryLimit()));
            self->networkManager_->updateEncryptionKey(
                record,
                [self, clientKey, record](std::string identifier) {
                    platform::debugLog("Encryption key id: " + identifier);
                    // Stored before the requests are answered, so a success handler that asks for
                    // the record already finds it.
                    self->setAuthenticationEncryptionKey(record);
                    self->finishWithKey(clientKey);
                },
                [self](NetworkError error) {
                    platform::log("Failed to upload encryption key: " + error.description());
                    {
                        // Set before finishWithFailure() clears keyInProgress_; otherwise a
                        // request arriving in between would generate a second key. The block ends
                        // the lock first, because finishWithFailure() takes the same mutex.
                        std::lock_guard lock(self->mutex_);
                        self->uploadFailed_ = true;
                    }
                    self->finishWithFailure(std::move(error));
                });
        },
        [self] { self->finishWithFailure(); });
}

// Does not stop work under way; that work finds the flag in finishWithKey() and ends as a failure.
// Nothing here resets the flag.
void EncryptionKeyHandler::invalidate() {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
}

void EncryptionKeyHandler::finishWithKey(const EncryptionClientKey& clientKey) {
    std::vector<SuccessHandler> successes;
    bool saved = false;
    {
        std::lock_guard lock(mutex_);
        if (!invalidated_) {
            saved = true;
            // Saved under the lock, so the save is queued either before an invalidation (and so
            // before the sign-out's removal) or not at all.
            encryptionKeyStorage_->save(clientKey);
            keySaved_ = true;
            keyInProgress_ = false;
            // Nothing is derived any more: the password's copy and the master secret go now.
            encryptionConfiguration_.reset();
            // Swapped out so that the handlers run without the mutex and may call back into this
            // object.
            successes.swap(successHandlers_);
            failureHandlers_.clear();
        }
    }
    // Invalidated while the key was being made: the waiting requests fail without a service error.
    if (!saved) return finishWithFailure();
    for (auto& handler : successes) handler(encryptionKeyStorage_);
}

// An empty error means the failure did not come from the service, such as a key that would not
// open. The configuration stays, and with keyInProgress_ cleared the next request starts a new
// attempt.
void EncryptionKeyHandler::finishWithFailure(std::optional<NetworkError> serviceError) {
    std::vector<FailureHandler> failures;
    {
        std::lock_guard lock(mutex_);
        keyInProgress_ = false;
        failures.swap(failureHandlers_);
        successHandlers_.clear();
    }
    for (auto& handler : failures) handler(serviceError);
}

}  // namespace engine
