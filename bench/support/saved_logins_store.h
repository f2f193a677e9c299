/*
 * Builds a ready account manager in its constructor, in an order the steps depend on. A new key is
 * saved first, because the two cryptors that fill the database take it from the same key storage
 * that the service is given later. The records are then written to the database file, and only
 * after that are the service and the manager created over that file. A failure while storing ends
 * construction early with the error text set, so callers look at the error before they use the
 * manager.
 */
#pragma once

// The Engine's saved-logins stack over many stored logins, for the benchmarks that time what
// follows once the logins are stored: an in-memory keychain with a fresh client key, the secrets
// database in a temporary folder (filled directly, without the network), the secrets service
// (whose network is never used) and the account manager over it.
#include <sodium.h>

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "common/constants.h"
#include "common/sodium_init.h"
#include "engine/accounts/account_manager.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/crypto/session_encryption_client_key_storage.h"
#include "engine/secrets/cryptor/secret_records_cryptor.h"
#include "engine/secrets/cryptor/secrets_cryptor.h"
#include "engine/secrets/database/secret_database_schema.h"
#include "engine/secrets/database/secret_storage_provider.h"
#include "engine/secrets/protobuf/secret_email_password.pb.h"
#include "engine/secrets/protobuf/secret_metadata.pb.h"
#include "engine/secrets/service/secrets_service.h"
#include "platform/http/scripted_transport.h"
#include "platform/keychain/keychain.h"

namespace bench_support {

// Completes inside the call with a fixed text and no error, so whoever asks for tokens is answered
// without a sign-in.
class NoTokens final : public engine::TokensProvider {
public:
    void tokens(Completion completion) override { completion(std::string("bench"), std::nullopt); }
};

struct SavedLoginsStore {
    // Declared first and so destroyed last: the folder is removed only after this struct has let
    // go of the manager, the service and the keys.
    QTemporaryDir dir;
    std::shared_ptr<engine::SessionEncryptionClientKeyStorage> keys;
    std::shared_ptr<engine::SecretsService> service;
    std::shared_ptr<engine::AccountManager> manager;
    std::string error;  // empty when the logins are stored and the manager is made

    // count logins; login i is "user<i>@example.com" at "site-<i % domains>.example".
    SavedLoginsStore(int count, int domains) {
        // Comes before the key pair and the random bytes below, which are drawn from libsodium.
        shared::ensureSodium();
        keys = std::make_shared<engine::SessionEncryptionClientKeyStorage>(std::make_shared<engine::KeychainEncryptionClientKeyStorage>(
            shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, std::make_shared<platform::InMemoryKeychain>()));
        shared::Bytes pub(crypto_box_PUBLICKEYBYTES), priv(crypto_box_SECRETKEYBYTES), mac(crypto_auth_KEYBYTES);
        crypto_box_keypair(pub.data(), priv.data());
        randombytes_buf(mac.data(), mac.size());
        keys->save(engine::EncryptionClientKey(pub, priv, mac));
        // On failure the service and the manager stay null.
        if (!storeLogins(count, domains)) {
            error = "the saved logins could not be stored";
            return;
        }
        auto provider = std::make_shared<engine::DefaultNetworkConfigurationProvider>(std::make_shared<NoTokens>(), "api.invalid");
        service = engine::SecretsService::create(provider, keys, configuration(), std::make_shared<platform::ScriptedHttpTransport>());
        manager = engine::AccountManager::create(service);
    }

    // Used both for filling the database and for creating the service; the path and object types
    // must agree, or the service would not find the stored logins.
    engine::SecretStorageConfiguration configuration() const {
        return {dir.filePath(QStringLiteral("secrets.sqlite")).toStdString(), engine::secret_database::objectTypes()};
    }

private:
    bool storeLogins(int count, int domains) {
        engine::SecretRecordsCryptor recordsCryptor(keys);
        engine::SecretsCryptor payloads(keys);
        engine::SecretStorage storage = engine::SecretStorageProvider(configuration()).secretStorage();
        // All writes happen inside one update call, and the first failing status leaves the lambda
        // at once and becomes its result.
        auto stored = storage.update([&]() -> engine::StorageStatus {
            std::vector<engine::SecretServerRecord> servers;
            servers.reserve(count);
            for (int i = 0; i < count; ++i) {
                SecretLoginPassword login;
                login.set_login("user" + std::to_string(i) + "@example.com");
                login.set_password("correct horse battery staple");
                SecretMetadata metadata;
                // With 3 domains, logins 0, 3 and 6 share site-0; with as many domains as logins,
                // each login has its own site. The domain count must not be zero when there are
                // logins.
                metadata.set_domain("site-" + std::to_string(i % domains) + ".example");
                engine::SecretClientRecord record;
                record.id = engine::SecretsServiceItem::newId();
                record.encryptedData = *payloads.encrypt(login, Secret::CONTENT_ENCODING_PLAIN);
                record.encryptedMetadata = *payloads.encrypt(metadata, Secret::CONTENT_ENCODING_PLAIN);
                record.setType(engine::SecretClientRecord::Type::loginPassword);
                record.setContentType(engine::SecretClientRecord::ContentType::protobuf);
                // Computed last, once the id, both encrypted parts and the types are set, since it
                // is taken over the record as it stands here.
                record.mac = *recordsCryptor.mac(record);
                engine::SecretServerRecord server;
                server.id = "server-" + std::to_string(i);
                // Revisions count from 1: login 0 gets 1 and login 9999 gets 10000.
                server.secretRevisionId = i + 1;
                if (auto s = storage.setClient(server, record); !s) return s;
                servers.push_back(std::move(server));
            }
            return storage.addOrUpdate(servers);
        });
        return static_cast<bool>(stored);
    }
};

}  // namespace bench_support
