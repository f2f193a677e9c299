#pragma once
// Shared pieces of the breach-monitoring tests: a client key in an in-memory keychain, and
// reading and writing the sealed cache file as another program would.

#include <gtest/gtest.h>
#include <sodium.h>

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/constants.h"
#include "engine/crypto/encryption_client_key.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "platform/keychain/keychain.h"

namespace exposed_test {

inline engine::EncryptionClientKey newClientKey() {
    shared::Bytes pub(crypto_box_PUBLICKEYBYTES), priv(crypto_box_SECRETKEYBYTES), mac(crypto_auth_KEYBYTES);
    crypto_box_keypair(pub.data(), priv.data());
    randombytes_buf(mac.data(), mac.size());
    return engine::EncryptionClientKey(pub, priv, mac);
}

// A user's client key in the keychain storage the Engine uses, over an in-memory keychain.
struct UserKey {
    std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
    engine::EncryptionClientKey key = newClientKey();
    std::shared_ptr<engine::KeychainEncryptionClientKeyStorage> storage =
        std::make_shared<engine::KeychainEncryptionClientKeyStorage>(shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID,
                                                                     keychain);
    UserKey() { storage->save(key); }
};

inline std::optional<QByteArray> readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
}

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

inline QByteArray seal(const std::string& text, const engine::EncryptionClientKey& key) {
    QByteArray sealed(static_cast<qsizetype>(text.size() + crypto_box_SEALBYTES), '\0');
    crypto_box_seal(reinterpret_cast<unsigned char*>(sealed.data()), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), key.masterPublicKey().data());
    return sealed;
}

// The text a cache file holds, opened with the key; nullopt when it is missing or does not open.
inline std::optional<std::string> openedText(const QString& path, const engine::EncryptionClientKey& key) {
    auto sealed = readFile(path);
    if (!sealed || sealed->size() < static_cast<qsizetype>(crypto_box_SEALBYTES)) return std::nullopt;
    std::string text(static_cast<std::size_t>(sealed->size()) - crypto_box_SEALBYTES, '\0');
    if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(text.data()), reinterpret_cast<const unsigned char*>(sealed->constData()),
                             static_cast<unsigned long long>(sealed->size()), key.masterPublicKey().data(),
                             key.masterPrivateKey().data()) != 0) {
        return std::nullopt;
    }
    return text;
}

// The addresses of the cache file's array, sorted; nullopt when it does not open or parse.
inline std::optional<std::vector<std::string>> storedAddresses(const QString& path, const engine::EncryptionClientKey& key) {
    auto text = openedText(path, key);
    if (!text) return std::nullopt;
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_array()) return std::nullopt;
    std::vector<std::string> addresses;
    for (const auto& element : json) addresses.push_back(element.value("email", std::string("?")));
    std::sort(addresses.begin(), addresses.end());
    return addresses;
}

}  // namespace exposed_test
