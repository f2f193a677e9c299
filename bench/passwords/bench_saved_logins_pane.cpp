// The saved-logins pane at 10,000 logins: from the moment the view model holds the opened logins
// ("data loaded") to the first painted page of the list: the sort the pane applies from its stored
// choice, the list model's reset, the view's layout and the painting of the visible rows. The
// opening of the logins (off the interface thread, before the pane is involved) is outside the
// timing; so is the making of the stored logins.
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPixmap>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "app/passwords/saved_logins_pane.h"
#include "app/passwords/saved_logins_view_model.h"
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

namespace {

using shared::Bytes;

constexpr int kItems = 10000;

void ensureApplication() {
    if (QCoreApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "passwords_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    (void)application;
}

class NoTokens final : public engine::TokensProvider {
public:
    void tokens(Completion completion) override { completion(std::string("bench"), std::nullopt); }
};

struct Fixture {
    QTemporaryDir dir;
    std::shared_ptr<engine::SessionEncryptionClientKeyStorage> keys;
    std::shared_ptr<engine::SecretsService> service;
    std::shared_ptr<engine::AccountManager> manager;
    std::unique_ptr<app::SavedLoginsViewModel> model;
    std::string error;

    Fixture() {
        shared::ensureSodium();
        ensureApplication();
        keys = std::make_shared<engine::SessionEncryptionClientKeyStorage>(std::make_shared<engine::KeychainEncryptionClientKeyStorage>(
            shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, std::make_shared<platform::InMemoryKeychain>()));
        Bytes pub(crypto_box_PUBLICKEYBYTES), priv(crypto_box_SECRETKEYBYTES), mac(crypto_auth_KEYBYTES);
        crypto_box_keypair(pub.data(), priv.data());
        randombytes_buf(mac.data(), mac.size());
        keys->save(engine::EncryptionClientKey(pub, priv, mac));
        if (!storeLogins()) {
            error = "the saved logins could not be stored";
            return;
        }
        auto provider = std::make_shared<engine::DefaultNetworkConfigurationProvider>(std::make_shared<NoTokens>(), "api.invalid");
        service = engine::SecretsService::create(provider, keys, configuration(), std::make_shared<platform::ScriptedHttpTransport>());
        manager = engine::AccountManager::create(service);
        app::SavedLoginsViewModel::Dependencies d;
        d.sendEvent = [](const app::StatisticEvent&) {};
        d.postCredentialsSaved = [] {};
        d.loadIcon = [](const QString&, std::function<void(const QImage&)>) {};
        model = std::make_unique<app::SavedLoginsViewModel>(manager, nullptr, d);
        model->setup();
        QElapsedTimer waited;
        waited.start();
        while (!model->isLoaded() && waited.elapsed() < 300'000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (model->sortedItems().size() != std::size_t(kItems))
            error = "the view model loaded " + std::to_string(model->sortedItems().size()) + " saved logins" + (model->isLoaded() ? "" : " (not finished)");
    }

    engine::SecretStorageConfiguration configuration() const {
        return {dir.filePath(QStringLiteral("secrets.sqlite")).toStdString(), engine::secret_database::objectTypes()};
    }

    bool storeLogins() {
        engine::SecretRecordsCryptor recordsCryptor(keys);
        engine::SecretsCryptor payloads(keys);
        engine::SecretStorage storage = engine::SecretStorageProvider(configuration()).secretStorage();
        auto stored = storage.update([&]() -> engine::StorageStatus {
            std::vector<engine::SecretServerRecord> servers;
            servers.reserve(kItems);
            for (int i = 0; i < kItems; ++i) {
                SecretLoginPassword login;
                login.set_login("user" + std::to_string(i) + "@example.com");
                login.set_password("correct horse battery staple");
                SecretMetadata metadata;
                metadata.set_domain("site-" + std::to_string(i) + ".example");
                engine::SecretClientRecord record;
                record.id = engine::SecretsServiceItem::newId();
                record.encryptedData = *payloads.encrypt(login, Secret::CONTENT_ENCODING_PLAIN);
                record.encryptedMetadata = *payloads.encrypt(metadata, Secret::CONTENT_ENCODING_PLAIN);
                record.setType(engine::SecretClientRecord::Type::loginPassword);
                record.setContentType(engine::SecretClientRecord::ContentType::protobuf);
                record.mac = *recordsCryptor.mac(record);
                engine::SecretServerRecord server;
                server.id = "server-" + std::to_string(i);
                server.secretRevisionId = i + 1;
                if (auto s = storage.setClient(server, record); !s) return s;
                servers.push_back(std::move(server));
            }
            return storage.addOrUpdate(servers);
        });
        return static_cast<bool>(stored);
    }
};

void BM_SavedLoginsFirstPage10k(benchmark::State& state) {
    Fixture f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    for (auto _ : state) {
        auto pane = std::make_unique<app::SavedLoginsPane>(
            app::SavedLoginsPane::Dependencies{[](const app::StatisticEvent&) {}, [](const QUrl&) {}});
        pane->view()->resize(720, 520);
        pane->setViewModel(f.model.get());
        const QPixmap page = pane->view()->grab();
        benchmark::DoNotOptimize(page.cacheKey());

        state.PauseTiming();
        if (pane->model()->rowCount() != kItems) state.SkipWithError("the pane does not list every saved login");
        pane.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SavedLoginsFirstPage10k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
