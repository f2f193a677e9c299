#pragma once
// Shared pieces of the secrets service and account manager tests: a client key in an in-memory
// keychain, fixed tokens, a probe that records how an operation completed, and helpers to seed
// the local secrets database and to write secrets answers.

#include <gtest/gtest.h>
#include <sodium.h>

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/constants.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/networking/core/network_configuration.h"
#include "engine/secrets/cryptor/secret_records_cryptor.h"
#include "engine/secrets/database/secret_database_schema.h"
#include "engine/secrets/database/secret_storage_provider.h"
#include "engine/secrets/service/secrets_service_error.h"
#include "platform/core/base64.h"
#include "platform/keychain/keychain.h"
#include "platform/sqlite/sqlite.h"

namespace svc_test {

using shared::Bytes;

class StaticTokens final : public engine::TokensProvider {
public:
    explicit StaticTokens(std::string access) : access_(std::move(access)) {}
    void tokens(Completion completion) override { completion(access_, std::nullopt); }

private:
    std::string access_;
};

inline std::shared_ptr<engine::NetworkConfigurationProvider> configurationFor(std::string accessToken) {
    return std::make_shared<engine::DefaultNetworkConfigurationProvider>(std::make_shared<StaticTokens>(std::move(accessToken)),
                                                                         "api.invalid");
}

inline engine::EncryptionClientKey newClientKey() {
    Bytes pub(crypto_box_PUBLICKEYBYTES), priv(crypto_box_SECRETKEYBYTES), mac(crypto_auth_KEYBYTES);
    crypto_box_keypair(pub.data(), priv.data());
    randombytes_buf(mac.data(), mac.size());
    return engine::EncryptionClientKey(pub, priv, mac);
}

// The client key in an in-memory keychain, as the keychain storage keeps it.
struct KeyStore {
    std::shared_ptr<platform::InMemoryKeychain> keychain = std::make_shared<platform::InMemoryKeychain>();
    engine::EncryptionClientKey key = newClientKey();
    std::shared_ptr<engine::KeychainEncryptionClientKeyStorage> storage = makeStorage();

    KeyStore() { storage->save(key); }
    // Another storage object over the same keychain item (a second engine of the same user).
    std::shared_ptr<engine::KeychainEncryptionClientKeyStorage> makeStorage() const {
        return std::make_shared<engine::KeychainEncryptionClientKeyStorage>(shared::kCorvaneBaseBundleID,
                                                                            shared::kCorvaneKeychainGroupID, keychain);
    }
};

// A secrets database file of its own in a temporary folder.
struct DatabaseFile {
    QTemporaryDir dir;
    engine::SecretStorageConfiguration configuration() const {
        return {dir.filePath(QStringLiteral("secrets.sqlite")).toStdString(), engine::secret_database::objectTypes()};
    }
    engine::SecretStorage storage() const { return engine::SecretStorageProvider(configuration()).secretStorage(); }
};

inline thread_local bool tInsideCall = false;

// How one operation completed: the number of calls, the first result, whether it came within
// the call that started the operation, and on which thread.
class CompletionProbe {
public:
    engine::SecretsCompletion callback() {
        auto state = state_;
        return [state](std::optional<engine::SecretsError> error) {
            std::lock_guard lock(state->mutex);
            if (++state->calls == 1) {
                state->error = std::move(error);
                state->withinCall = tInsideCall;
                state->thread = std::this_thread::get_id();
            }
            state->changed.notify_all();
        };
    }
    // Waits (bounded) for the first call; false when none came.
    bool wait(std::chrono::seconds timeout = std::chrono::seconds(120)) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return state_->calls > 0; });
    }
    int calls() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }
    std::optional<engine::SecretsError> error() const {
        std::lock_guard lock(state_->mutex);
        return state_->error;
    }
    bool withinCall() const {
        std::lock_guard lock(state_->mutex);
        return state_->withinCall;
    }
    std::thread::id thread() const {
        std::lock_guard lock(state_->mutex);
        return state_->thread;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int calls = 0;
        std::optional<engine::SecretsError> error;
        bool withinCall = false;
        std::thread::id thread;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Starts an operation with a probe's completion and waits for it.
inline CompletionProbe run(const std::function<void(engine::SecretsCompletion)>& start) {
    CompletionProbe probe;
    tInsideCall = true;
    start(probe.callback());
    tInsideCall = false;
    EXPECT_TRUE(probe.wait()) << "the operation did not complete";
    EXPECT_FALSE(probe.withinCall()) << "the completion ran within the call";
    return probe;
}

inline std::string describe(const std::optional<engine::SecretsError>& error) {
    return error ? error->description() : std::string("success");
}

// A saved-login record with a valid MAC (or the given one) for the key.
inline engine::SecretClientRecord loginRecord(const engine::SecretRecordsCryptor& cryptor, const std::string& id,
                                              std::uint8_t fill = 1) {
    engine::SecretClientRecord record;
    record.id = id;
    record.encryptedData = Bytes(60, fill);
    record.encryptedMetadata = Bytes(40, fill);
    record.setType(engine::SecretClientRecord::Type::loginPassword);
    record.setContentType(engine::SecretClientRecord::ContentType::protobuf);
    record.mac = cryptor.mac(record).value_or(Bytes{});
    return record;
}

// Stores server records, each with its client record, as if earlier synchronisations had.
inline void seed(const engine::SecretStorage& storage,
                 const std::vector<std::tuple<std::string, std::int64_t, engine::SecretClientRecord>>& entries) {
    auto status = storage.update([&]() -> engine::StorageStatus {
        for (const auto& [serverId, revision, client] : entries) {
            engine::SecretServerRecord server;
            server.id = serverId;
            server.secretRevisionId = revision;
            if (auto s = storage.setClient(server, client); !s) return s;
            if (auto s = storage.addOrUpdate(server); !s) return s;
        }
        return {};
    });
    ASSERT_TRUE(status);
}

// The value of a storage read that must succeed.
template <typename T>
T stored(engine::StorageResult<T> result) {
    EXPECT_TRUE(result) << (result ? "" : platform::objectdb::describe(result.error()));
    return result ? std::move(*result) : T{};
}

// Damages one table of a closed SQLite file so that it still opens but reading that table fails:
// the page-type byte of the table's root page is overwritten.
inline void damageTablePage(const std::string& path, const std::string& table) {
    std::int64_t root = 0, pageSize = 0;
    {
        auto db = std::move(platform::sqlite::Database::open(path).value());
        auto rootQuery = std::move(db->prepare("SELECT rootpage FROM sqlite_master WHERE name = ?1").value());
        rootQuery.bind(1, table);
        ASSERT_EQ(rootQuery.step(), SQLITE_ROW) << "no table " << table;
        root = rootQuery.int64(0);
        auto sizeQuery = std::move(db->prepare("PRAGMA page_size").value());
        ASSERT_EQ(sizeQuery.step(), SQLITE_ROW);
        pageSize = sizeQuery.int64(0);
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((root - 1) * pageSize);
    file.put('\x7f');
    ASSERT_TRUE(file.good());
}

// The damaged copies moved aside beside a database file.
inline QStringList filesMovedAside(const std::string& path) {
    const QFileInfo info(QString::fromStdString(path));
    return info.dir().entryList({info.fileName() + ".damaged-*"}, QDir::Files);
}

inline std::string base64(const Bytes& bytes) {
    return platform::base64Encode(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())))
        .toStdString();
}

inline QByteArray jsonBody(const nlohmann::json& json) { return QByteArray::fromStdString(json.dump()); }

// {"status":"ok","item":{"id":..,"revision_id":..}}: the answer of a write.
inline QByteArray writeAnswer(const std::string& serverId, std::int64_t revision) {
    return jsonBody({{"status", "ok"}, {"item", {{"id", serverId}, {"revision_id", revision}}}});
}

// One entry of a fetch answer: data is Base64 of the bytes, or absent (a deletion).
inline nlohmann::json fetchedEntry(const std::string& serverId, std::int64_t revision, const std::optional<Bytes>& data) {
    nlohmann::json entry{{"id", serverId}, {"revision_id", revision}};
    if (data) entry["data"] = base64(*data);
    return entry;
}

inline QByteArray fetchAnswer(const std::vector<nlohmann::json>& entries) {
    return jsonBody({{"status", "ok"}, {"items", entries}});
}

}  // namespace svc_test
