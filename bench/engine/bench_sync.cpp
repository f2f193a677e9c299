// Cost per saved login of one synchronisation that brings 10,000 of them (JSON, Base64, open,
// MAC check, database merge), and of listing 10,000 through the account manager (MAC check and
// metadata open of each). Compare the per-item times with BM_SodiumOpenVerifyFloor and
// BM_SecretOpenVerify of bench_crypto.cpp, which use items of the same sizes.
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/constants.h"
#include "common/sodium_init.h"
#include "engine/accounts/account_manager.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/crypto/session_encryption_client_key_storage.h"
#include "engine/secrets/cryptor/secret_records_cryptor.h"
#include "engine/secrets/cryptor/secrets_cryptor.h"
#include "engine/secrets/database/secret_database_schema.h"
#include "engine/secrets/protobuf/secret_email_password.pb.h"
#include "engine/secrets/protobuf/secret_metadata.pb.h"
#include "engine/secrets/service/secrets_service.h"
#include "platform/core/base64.h"
#include "platform/http/scripted_transport.h"
#include "platform/keychain/keychain.h"

namespace {

using shared::Bytes;

// Used for the fixture's size, the completeness checks and the divisor of per_item, so changing it
// here keeps all three in step; the benchmark names and messages keep their 10k.
constexpr int kItems = 10000;

// The main queue, where database change notifications go, needs an application object.
void ensureApplication() {
    // An application that already exists is reused, since Qt allows one per process. Otherwise
    // argc and argv must outlive the object, because QCoreApplication keeps references to them;
    // hence the statics. The object is not deleted and lasts until the process ends.
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "engine_bench";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

class NoTokens final : public engine::TokensProvider {
public:
    // Answers on the caller's thread before returning, so fetching a token adds no wait to the
    // timed synchronisation.
    void tokens(Completion completion) override { completion(std::string("bench"), std::nullopt); }
};

// 10,000 saved logins sealed to one key: as client records for the database and as the fetch
// answer that brings them.
struct SyncFixture {
    // The client key as a signed-in session holds it: read from the keychain once, then from memory.
    std::shared_ptr<engine::SessionEncryptionClientKeyStorage> keys;
    std::vector<engine::SecretClientRecord> records;
    QByteArray fetchAnswer;

    SyncFixture() {
        // libsodium must be initialised before the key generation and random bytes below.
        shared::ensureSodium();
        ensureApplication();
        keys = std::make_shared<engine::SessionEncryptionClientKeyStorage>(std::make_shared<engine::KeychainEncryptionClientKeyStorage>(
            shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, std::make_shared<platform::InMemoryKeychain>()));
        Bytes pub(crypto_box_PUBLICKEYBYTES), priv(crypto_box_SECRETKEYBYTES), mac(crypto_auth_KEYBYTES);
        crypto_box_keypair(pub.data(), priv.data());
        randombytes_buf(mac.data(), mac.size());
        // The key has to be in the storage before the cryptors are used, as they get it from
        // there. The same storage object later goes to each service, which is how a service can
        // open what is sealed here.
        keys->save(engine::EncryptionClientKey(pub, priv, mac));

        engine::SecretRecordsCryptor recordsCryptor(keys);
        engine::SecretsCryptor payloads(keys);
        nlohmann::json items = nlohmann::json::array();
        records.reserve(kItems);
        for (int i = 0; i < kItems; ++i) {
            // Login, password and domain are the same for all records, which keeps the items equal
            // in size; only the id is made anew for each.
            SecretLoginPassword login;
            login.set_login("someone@example.com");
            login.set_password("correct horse battery staple");
            SecretMetadata metadata;
            metadata.set_domain("accounts.example.com");
            engine::SecretClientRecord record;
            record.id = engine::SecretsServiceItem::newId();
            record.encryptedData = *payloads.encrypt(login, Secret::CONTENT_ENCODING_PLAIN);
            record.encryptedMetadata = *payloads.encrypt(metadata, Secret::CONTENT_ENCODING_PLAIN);
            record.setType(engine::SecretClientRecord::Type::loginPassword);
            record.setContentType(engine::SecretClientRecord::ContentType::protobuf);
            // The MAC is computed once the id, both ciphertexts and both types are set, and stored
            // before the whole record is sealed in the next step. Setting a field after this point
            // would leave the record and its MAC out of step.
            record.mac = *recordsCryptor.mac(record);
            Bytes sealed = *recordsCryptor.encrypt(record);
            QByteArray data(reinterpret_cast<const char*>(sealed.data()), static_cast<qsizetype>(sealed.size()));
            // The three pairs become one JSON object. Ids count from 0 and revisions from 1: the
            // first item is server-0 with revision 1, the last server-9999 with revision 10000.
            items.push_back({{"id", "server-" + std::to_string(i)},
                             {"revision_id", i + 1},
                             {"data", platform::base64Encode(data).toStdString()}});
            // Moved only now, because the sealing above still reads the record.
            records.push_back(std::move(record));
        }
        fetchAnswer = QByteArray::fromStdString(nlohmann::json{{"status", "ok"}, {"items", items}}.dump());
    }
};

// Built on the first call and then shared by both benchmarks, so the 10,000 records are sealed
// once. Callers fetch it before their timing loop to keep that cost out of the results.
SyncFixture& syncFixture() {
    static SyncFixture f;
    return f;
}

// The path depends only on the directory, so two calls with the same one name the same database
// file; the listing benchmark relies on this.
engine::SecretStorageConfiguration configurationIn(const QTemporaryDir& dir) {
    return {dir.filePath(QStringLiteral("secrets.sqlite")).toStdString(), engine::secret_database::objectTypes()};
}

std::shared_ptr<engine::SecretsService> makeService(const QTemporaryDir& dir,
                                                    std::shared_ptr<platform::HttpTransport> transport) {
    auto provider = std::make_shared<engine::DefaultNetworkConfigurationProvider>(std::make_shared<NoTokens>(), "api.invalid");
    return engine::SecretsService::create(provider, syncFixture().keys, configurationIn(dir), std::move(transport));
}

// Runs one synchronisation and waits for its completion.
bool synchronize(engine::SecretsService& service) {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool ok = false;
    service.synchronize([&](std::optional<engine::SecretsError> error) {
        // The notification is sent with the mutex held, so the waiting thread cannot return and
        // destroy these locals while the callback still uses them.
        std::lock_guard lock(mutex);
        finished = true;
        ok = !error;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate covers a completion that ran before the wait began, even inside the call
    // itself. The wait has no time limit and runs no event loop.
    done.wait(lock, [&] { return finished; });
    return ok;
}

void BM_SyncMerge10k(benchmark::State& state) {
    auto& f = syncFixture();
    for (auto _ : state) {
        state.PauseTiming();
        // A new directory and service for each iteration make every merge start from an empty
        // database; reusing them would measure a repeated synchronisation instead.
        auto dir = std::make_unique<QTemporaryDir>();
        auto transport = std::make_shared<platform::ScriptedHttpTransport>();
        transport->enqueueResponse(200, f.fetchAnswer);
        auto service = makeService(*dir, transport);
        state.ResumeTiming();

        bool ok = synchronize(*service);

        state.PauseTiming();
        if (!ok || service->items().size() != static_cast<std::size_t>(kItems))
            state.SkipWithError("the synchronisation did not store every item");
        // Released while the timing is paused, so the service's teardown is not counted.
        service.reset();
        // The change notification finds the service gone and does nothing.
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    // Seconds per saved login.
    state.counters["per_item"] =
        benchmark::Counter(kItems, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Wall time is used because work done on other threads would not show in this thread's CPU time.
// The per_item counter follows it: an iteration of 500 ms over 10,000 items gives 50 µs.
BENCHMARK(BM_SyncMerge10k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

void BM_AccountManagerItems10k(benchmark::State& state) {
    auto& f = syncFixture();
    QTemporaryDir dir;
    auto service = makeService(dir, std::make_shared<platform::ScriptedHttpTransport>());
    // A second storage on the service's own database file, used to put the records in directly,
    // without a synchronisation.
    engine::SecretStorage storage = engine::SecretStorageProvider(configurationIn(dir)).secretStorage();
    auto stored = storage.update([&]() -> engine::StorageStatus {
        std::vector<engine::SecretServerRecord> servers;
        servers.reserve(f.records.size());
        for (std::size_t i = 0; i < f.records.size(); ++i) {
            engine::SecretServerRecord server;
            server.id = "server-" + std::to_string(i);
            server.secretRevisionId = static_cast<std::int64_t>(i) + 1;
            // A failure ends the closure at once and its status becomes the result of the update,
            // which is checked below. Ids and revisions follow the numbering of the fetch answer.
            if (auto s = storage.setClient(server, f.records[i]); !s) return s;
            servers.push_back(std::move(server));
        }
        return storage.addOrUpdate(servers);
    });
    if (!stored) {
        state.SkipWithError("the items could not be stored");
        return;
    }
    auto manager = engine::AccountManager::create(service);
    // Runs what is already queued for the main thread before the timing starts.
    QCoreApplication::processEvents();

    for (auto _ : state) {
        auto items = manager->items();
        if (items.size() != static_cast<std::size_t>(kItems)) state.SkipWithError("not every item was listed");
        // Keeps the compiler from dropping the list as an unused result.
        benchmark::DoNotOptimize(items);
    }
    // Seconds per saved login.
    state.counters["per_item"] =
        benchmark::Counter(kItems, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AccountManagerItems10k)->Unit(benchmark::kMillisecond);

}  // namespace
