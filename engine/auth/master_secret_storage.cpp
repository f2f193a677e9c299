/*
 * Stores the master secret as JSON text in one keychain item and keeps a copy of it in memory. The
 * storage class turns bytes into text and back; the manager sits in front of it with a mutex and a
 * loaded flag. A change goes to the keychain first and reaches memory only if that worked, while a
 * load fills memory once and later loads return at once.
 */
#include "engine/auth/master_secret_storage.h"

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "platform/core/log.h"

namespace engine {

namespace {

// Overwrites the bytes in place but leaves the optional engaged, so callers replace or drop the
// value right after.
void wipe(std::optional<shared::Bytes>& bytes) {
    if (bytes) shared::secureZero(bytes->data(), bytes->size());
}

}  // namespace

std::string MasterSecretStorage::keptAccount(const std::string& email) {
    std::string account = std::string(masterSecretKey) + ".";
    for (char c : email) account.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return account;
}

MasterSecretStorage::MasterSecretStorage(std::shared_ptr<platform::Keychain> keychain, std::string service,
                                         std::string accessGroup, std::string account)
    : keychain_(keychain ? std::move(keychain) : platform::Keychain::shared()),
      service_(std::move(service)),
      accessGroup_(std::move(accessGroup)),
      account_(std::move(account)) {}

platform::Status<platform::KeychainError> MasterSecretStorage::save(const shared::Bytes& masterSecret) {
    std::string text = nlohmann::json(masterSecret).dump();
    QByteArray data(text.data(), static_cast<qsizetype>(text.size()));
    shared::secureZero(text.data(), text.size());
    auto written = keychain_->write(service_, accessGroup_, account_, data);
    shared::secureZero(data.data(), static_cast<std::size_t>(data.size()));
    if (!written) platform::log("MasterSecretStorage: writing the master secret failed: " + written.error().message);
    return written;
}

MasterSecretStorage::LoadResult MasterSecretStorage::load() const {
    auto read = keychain_->read(service_, accessGroup_, account_);
    if (!read) {
        platform::log("MasterSecretStorage: reading the master secret failed: " + read.error().message);
        return LoadResult::failure(read.error());
    }
    // The keychain answered but has no such item: a success holding none, unlike the failure
    // above.
    if (!*read) return std::optional<shared::Bytes>();
    QByteArray data = **read;
    auto json = shared::parseJSON(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    shared::secureZero(data.data(), static_cast<std::size_t>(data.size()));
    if (!json || !json->is_array()) return std::optional<shared::Bytes>();
    shared::Bytes secret;
    secret.reserve(json->size());
    for (const auto& element : *json) {
        if (!element.is_number_unsigned() && !element.is_number_integer()) break;
        const std::int64_t value = element.get<std::int64_t>();
        // The range is checked before the narrowing cast, which would turn 256 into 0. An unsigned
        // number too large for int64 arrives here as negative and is refused too.
        if (value < 0 || value > 255) break;
        secret.push_back(static_cast<std::uint8_t>(value));
    }
    // A break above leaves fewer bytes than elements: "[1,2,300]" gives 2 against 3, so the
    // partial secret is dropped. "[]" counts as complete and gives an empty secret, not none.
    const bool complete = secret.size() == json->size();
    if (!complete) {
        shared::secureZero(secret.data(), secret.size());
        return std::optional<shared::Bytes>();
    }
    return std::optional<shared::Bytes>(std::move(secret));
}

platform::Status<platform::KeychainError> MasterSecretStorage::remove() {
    auto removed = keychain_->remove(service_, accessGroup_, account_);
    if (!removed) platform::log("MasterSecretStorage: removing the master secret failed: " + removed.error().message);
    return removed;
}

MasterSecretManager::MasterSecretManager(std::shared_ptr<platform::Keychain> keychain) : storage_(std::move(keychain)) {}

MasterSecretManager::~MasterSecretManager() { wipe(masterSecret_); }

platform::Status<platform::KeychainError> MasterSecretManager::load() {
    // Held through the keychain read, so a second caller waits and then finds loaded_ set;
    // masterSecret() waits as well.
    std::lock_guard lock(mutex_);
    if (loaded_) return {};
    auto loaded = storage_.load();
    if (!loaded) return platform::Status<platform::KeychainError>::failure(loaded.error());
    wipe(masterSecret_);
    masterSecret_ = std::move(loaded.value());
    // Also set when no item exists, so that answer is remembered and not read again.
    loaded_ = true;
    return {};
}

std::optional<shared::Bytes> MasterSecretManager::masterSecret() const {
    std::lock_guard lock(mutex_);
    return masterSecret_;
}

platform::Status<platform::KeychainError> MasterSecretManager::setMasterSecret(std::optional<shared::Bytes> masterSecret) {
    std::lock_guard lock(mutex_);
    auto written = masterSecret ? storage_.save(*masterSecret) : storage_.remove();
    if (!written) {
        // The argument is this call's own copy, so wiping it leaves masterSecret_ untouched.
        wipe(masterSecret);
        return written;
    }
    wipe(masterSecret_);
    masterSecret_ = std::move(masterSecret);
    loaded_ = true;
    return written;
}

}  // namespace engine
