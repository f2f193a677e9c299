/*
 * Stores the client key as JSON in one keychain item and makes its keychain calls on a serial
 * queue. save() and remove() queue their work and return, while loadResult() and removeAndWait()
 * use sync() on the same queue, so they run after work queued earlier and can bring back an
 * answer. load() is loadResult() with the error dropped. Service, access group and keychain sit in
 * an immutable Target that queued work shares, so that work does not need the storage object.
 */
#include "engine/crypto/keychain_encryption_client_key_storage.h"

#include <mutex>

#include "common/bytes.h"
#include "platform/core/log.h"

namespace engine {

namespace {

// Builds the log text from the error code and, when there is one, the message: a locked error with
// the message "no prompt" becomes "locked (no prompt)".
std::string describe(const platform::KeychainError& error) {
    const char* kind = "failed";
    switch (error.code) {
        case platform::KeychainError::Code::unavailable:
            kind = "unavailable";
            break;
        case platform::KeychainError::Code::notAnswering:
            kind = "not answering";
            break;
        case platform::KeychainError::Code::locked:
            kind = "locked";
            break;
        case platform::KeychainError::Code::dismissed:
            kind = "unlock dismissed";
            break;
        case platform::KeychainError::Code::refused:
            kind = "unlock refused";
            break;
        // Keeps the initial text "failed".
        case platform::KeychainError::Code::failed:
            break;
    }
    std::string text(kind);
    if (!error.message.empty()) text += " (" + error.message + ")";
    return text;
}

void logFailure(const char* action, const platform::KeychainError& error) {
    platform::log(std::string("KeychainEncryptionClientKeyStorage: ") + action + " the client key failed: " + describe(error));
}

// One serial queue for every storage alive in the process, so that a load() on one storage waits
// for a save() or remove() queued earlier on another (a storage made at the next sign-in or
// restore reads what the previous one wrote). The queue goes when the last storage has gone and
// its work has run.
platform::DispatchQueuePtr sharedQueue() {
    // Guards the check and the replacement together; without it two storages made at the same time
    // could each create a queue and lose the common order.
    static std::mutex mutex;
    static std::weak_ptr<platform::DispatchQueue> current;
    std::lock_guard lock(mutex);
    auto queue = current.lock();
    if (!queue) {
        queue = platform::DispatchQueue::serial(KeychainEncryptionClientKeyStorage::queueLabel());
        current = queue;
    }
    return queue;
}

}  // namespace

KeychainEncryptionClientKeyStorage::KeychainEncryptionClientKeyStorage(std::string service, std::string accessGroup,
                                                                       std::shared_ptr<platform::Keychain> keychain)
    : queue_(sharedQueue()) {
    auto target = std::make_shared<Target>();
    target->service = std::move(service);
    target->accessGroup = std::move(accessGroup);
    // Work items still test for null: without a keychain save() writes nothing, a load finds no
    // key and removeAndWait() answers false.
    target->keychain = keychain ? std::move(keychain) : platform::Keychain::shared();
    target_ = std::move(target);
}

KeychainEncryptionClientKeyStorage::~KeychainEncryptionClientKeyStorage() = default;

std::string KeychainEncryptionClientKeyStorage::queueLabel() {
    return std::string(shared::kCorvaneBaseBundleID) + ".KeychainEncryptionClientKeyStorage.queue";
}

void KeychainEncryptionClientKeyStorage::save(const EncryptionClientKey& key) {
    // Encode now, on the caller's thread; write later on the queue.
    std::string json = key.jsonString();
    // This constructor copies the bytes, so the JSON string can be wiped right away.
    QByteArray data(json.data(), static_cast<qsizetype>(json.size()));
    shared::secureZero(json.data(), json.size());
    // Mutable because the wipe at the end writes to data. The wipe is skipped while the bytes are
    // shared, since data() would then detach and only a fresh copy would be cleared.
    queue_->async([target = target_, data = std::move(data)]() mutable {
        if (target->keychain) {
            auto status = target->keychain->write(target->service, target->accessGroup, encryptionClientKey, data);
            if (!status) logFailure("writing", status.error());
        }
        // Only this copy is wiped; the keychain keeps its own.
        if (data.isDetached()) shared::secureZero(data.data(), static_cast<std::size_t>(data.size()));
    });
}

std::optional<EncryptionClientKey> KeychainEncryptionClientKeyStorage::load() {
    auto result = loadResult();
    // A locked keyring and a missing key look the same from here on; callers that must tell them
    // apart use loadResult().
    if (!result) return std::nullopt;
    return std::move(result.value());
}

EncryptionClientKeyStorage::LoadResult KeychainEncryptionClientKeyStorage::loadResult() {
    // The queue is serial, so a sync() from its own work would wait for itself.
    if (queue_->isCurrent()) return read();
    std::optional<LoadResult> result;
    // sync() returns after the block has run, so result is filled when it is dereferenced below.
    queue_->sync([&] { result = read(); });
    return std::move(*result);
}

EncryptionClientKeyStorage::LoadResult KeychainEncryptionClientKeyStorage::read() const {
    const Target& target = *target_;
    if (!target.keychain) return std::optional<EncryptionClientKey>();
    auto result = target.keychain->read(target.service, target.accessGroup, encryptionClientKey);
    if (!result) {
        logFailure("reading", result.error());
        return LoadResult::failure(result.error());
    }
    // The read worked but there is no such item, which is an answer and not an error.
    if (!result.value()) return std::optional<EncryptionClientKey>();
    const QByteArray& data = *result.value();
    auto decoded = EncryptionClientKey::fromJSONText(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    // A key of lengths libsodium cannot use reads as no key; the item is left as it is.
    if (!decoded || !decoded->hasUsableLengths()) return std::optional<EncryptionClientKey>();
    return decoded;
}

void KeychainEncryptionClientKeyStorage::remove() {
    queue_->async([target = target_] {
        if (target->keychain) {
            auto status = target->keychain->remove(target->service, target->accessGroup, encryptionClientKey);
            if (!status) logFailure("removing", status.error());
        }
    });
}

bool KeychainEncryptionClientKeyStorage::removeAndWait() {
    bool removed = false;
    // Runs behind saves queued earlier, so none of those can write the key back after the
    // deletion.
    queue_->sync([&] {
        const Target& target = *target_;
        if (!target.keychain) return;
        auto status = target.keychain->remove(target.service, target.accessGroup, encryptionClientKey);
        if (!status) {
            logFailure("removing", status.error());
            return;
        }
        // Reached only when the keychain reported success; the other paths leave false.
        removed = true;
    });
    return removed;
}

}  // namespace engine
