#include "engine/secrets/database/secret_storage_provider.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "engine/secrets/database/secret_database_schema.h"
#include "platform/core/fatal.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"

namespace engine {

namespace {

using platform::objectdb::Error;
using platform::objectdb::ErrorCode;
using platform::objectdb::Key;
using platform::objectdb::ObjectDatabase;

constexpr const char* kOwnerMetadata = "ownerEmailHash";

[[noreturn]] void cannotInitialise(const Error& error) {
    platform::fatalError("The secrets database cannot be initialised: " + platform::objectdb::describe(error));
}

std::shared_ptr<ObjectDatabase> openDatabase(const SecretStorageConfiguration& configuration) {
    const QString path = QFile::decodeName(QByteArray::fromStdString(configuration.path));
    platform::ensureDirectory(QFileInfo(path).absolutePath());
    auto opened = ObjectDatabase::open(configuration.path, configuration.objectTypes);
    if (!opened && (opened.error().code == ErrorCode::notADatabase || opened.error().code == ErrorCode::schemaMismatch)) {
        // The file only mirrors the server: keep the damaged one for inspection and start over.
        platform::log("The secrets database " + configuration.path + " cannot be used (" +
                      platform::objectdb::describe(opened.error()) + "); moving it aside and starting empty");
        if (!ObjectDatabase::moveFileAside(configuration.path)) cannotInitialise(opened.error());
        opened = ObjectDatabase::open(configuration.path, configuration.objectTypes);
    }
    if (!opened) cannotInitialise(opened.error());
    return std::move(opened.value());
}

}  // namespace

SecretStorageConfiguration SecretStorageConfiguration::secretStorage() {
    SecretStorageConfiguration configuration;
    configuration.path = QFile::encodeName(QDir(platform::applicationSupportDirectory()).filePath(QStringLiteral("secrets.sqlite")))
                             .toStdString();
    configuration.objectTypes = secret_database::objectTypes();
    return configuration;
}

SecretStorageProvider::SecretStorageProvider(SecretStorageConfiguration configuration)
    : configuration_(std::move(configuration)) {}

SecretStorage SecretStorageProvider::secretStorage() const {
    auto database = openDatabase(configuration_);
    auto rows = database->all<SecretStorageRow>();
    if (!rows) cannotInitialise(rows.error());
    if (rows->size() == 1) return SecretStorage(database, rows->front().key);
    if (rows->size() > 1) platform::fatalError("Only one instance of SecretStorage should present in database");

    // Look again inside the write transaction: another thread or process may have created the
    // row since, and the transaction excludes every other writer.
    std::int64_t key = 0;
    auto created = database->write([&]() -> StorageStatus {
        auto again = database->all<SecretStorageRow>();
        if (!again) return StorageStatus::failure(again.error());
        if (again->size() > 1) platform::fatalError("Only one instance of SecretStorage should present in database");
        if (again->size() == 1) {
            key = again->front().key;
            return {};
        }
        auto added = database->add(SecretStorageRow{});
        if (!added) return StorageStatus::failure(added.error());
        key = std::get<std::int64_t>(added.value());
        return {};
    });
    if (!created)
        platform::fatalError("Failed to write SecretStorage instance into database: " +
                             platform::objectdb::describe(created.error()));
    return SecretStorage(database, key);
}

StorageStatus SecretStorageProvider::claimOwner(std::string_view ownerHash) const {
    SecretStorage storage = secretStorage();
    const auto& database = storage.database();
    return database->write([&]() -> StorageStatus {
        auto owner = database->metadata(kOwnerMetadata);
        if (!owner) return StorageStatus::failure(owner.error());
        if (owner->has_value() && **owner == ownerHash) return {};

        auto servers = database->all<SecretServerRecord>();
        if (!servers) return StorageStatus::failure(servers.error());
        auto clients = database->all<SecretClientRecord>();
        if (!clients) return StorageStatus::failure(clients.error());
        if (!servers->empty() || !clients->empty() || storage.revisionId() != 0) {
            platform::log("The secrets database held another account's copy; emptying it");
            for (const auto& client : *clients)
                if (auto s = database->remove<SecretClientRecord>(Key(client.id)); !s) return s;
            for (const auto& server : *servers)
                if (auto s = database->remove<SecretServerRecord>(Key(server.id)); !s) return s;
            // Revisions only grow through the storage row's operations; a new owner starts over.
            if (auto s = database->update(Key(storage.key()), SecretStorageRow{storage.key(), 0}); !s) return s;
        }
        return database->setMetadata(kOwnerMetadata, ownerHash);
    });
}

std::string SecretStorageProvider::ownerHash(std::string_view email) {
    QByteArray bytes(email.data(), static_cast<qsizetype>(email.size()));
    for (auto& c : bytes)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
}

}  // namespace engine
