#include "engine/auth/master_secret_storage.h"

#include <nlohmann/json.hpp>

#include "common/json.h"
#include "platform/core/log.h"

namespace engine {

namespace {

void wipe(std::optional<shared::Bytes>& bytes) {
    if (bytes) shared::secureZero(bytes->data(), bytes->size());
}

}  // namespace

MasterSecretStorage::MasterSecretStorage(std::shared_ptr<platform::Keychain> keychain, std::string service,
                                         std::string accessGroup)
    : keychain_(keychain ? std::move(keychain) : platform::Keychain::shared()),
      service_(std::move(service)),
      accessGroup_(std::move(accessGroup)) {}

void MasterSecretStorage::save(const shared::Bytes& masterSecret) {
    std::string text = nlohmann::json(masterSecret).dump();
    QByteArray data(text.data(), static_cast<qsizetype>(text.size()));
    shared::secureZero(text.data(), text.size());
    auto written = keychain_->write(service_, accessGroup_, masterSecretKey, data);
    shared::secureZero(data.data(), static_cast<std::size_t>(data.size()));
    if (!written) platform::log("MasterSecretStorage: writing the master secret failed: " + written.error().message);
}

std::optional<shared::Bytes> MasterSecretStorage::load() const {
    auto read = keychain_->read(service_, accessGroup_, masterSecretKey);
    if (!read) {
        platform::log("MasterSecretStorage: reading the master secret failed: " + read.error().message);
        return std::nullopt;
    }
    if (!*read) return std::nullopt;
    QByteArray data = **read;
    auto json = shared::parseJSON(std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
    shared::secureZero(data.data(), static_cast<std::size_t>(data.size()));
    if (!json || !json->is_array()) return std::nullopt;
    shared::Bytes secret;
    secret.reserve(json->size());
    for (const auto& element : *json) {
        if (!element.is_number_unsigned() && !element.is_number_integer()) break;
        const std::int64_t value = element.get<std::int64_t>();
        if (value < 0 || value > 255) break;
        secret.push_back(static_cast<std::uint8_t>(value));
    }
    const bool complete = secret.size() == json->size();
    if (!complete) {
        shared::secureZero(secret.data(), secret.size());
        return std::nullopt;
    }
    return secret;
}

void MasterSecretStorage::remove() {
    auto removed = keychain_->remove(service_, accessGroup_, masterSecretKey);
    if (!removed) platform::log("MasterSecretStorage: removing the master secret failed: " + removed.error().message);
}

MasterSecretManager::MasterSecretManager(std::shared_ptr<platform::Keychain> keychain)
    : storage_(std::move(keychain)), masterSecret_(storage_.load()) {}

MasterSecretManager::~MasterSecretManager() { wipe(masterSecret_); }

std::optional<shared::Bytes> MasterSecretManager::masterSecret() const {
    std::lock_guard lock(mutex_);
    return masterSecret_;
}

void MasterSecretManager::setMasterSecret(std::optional<shared::Bytes> masterSecret) {
    std::lock_guard lock(mutex_);
    wipe(masterSecret_);
    masterSecret_ = std::move(masterSecret);
    if (masterSecret_) {
        storage_.save(*masterSecret_);
    } else {
        storage_.remove();
    }
}

}  // namespace engine
