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
using platform::objectdb::Key;
using platform::objectdb::ObjectDatabase;

constexpr const char* kOwnerMetadata = "ownerEmailHash";

[[noreturn]] void cannotInitialise(const Error& error) {
    platform::fatalError("The secrets database cannot be initialised: " + platform::objectdb::describe(error));
}

using platform::objectdb::isReplaceable;

// A copy whose marks of records unreadable on the server are not known (see
// SecretStorage::unreadableOnServerRecorded) would take any such record for a readable copy of
// its item, keep it over the readable ones and delete those on the server. Its revision goes
// back to 0, so the next synchronisation reads every record of the server, as a new device does,
// and records the marks; until then a write of this copy meets a conflict and synchronises first.
StorageStatus ensureMarksKnown(const SecretStorage& storage) {
    auto known = storage.unreadableOnServerRecorded();
    if (!known) return StorageStatus::failure(known.error());
    if (*known) return {};
    return storage.update([&]() -> StorageStatus {
        // Again inside the transaction: another process may have settled it since.
        auto again = storage.unreadableOnServerRecorded();
        if (!again) return StorageStatus::failure(again.error());
        auto revision = storage.revisionId();
        if (!revision) return StorageStatus::failure(revision.error());
        if (*again || *revision == 0) return {};
        platform::log("The secrets database holds no readable marks of records unreadable on the server; "
                      "synchronising again from revision 0");
        // Revisions only grow through the storage row's operations; this one starts over.
        return storage.database()->update(Key(storage.key()), SecretStorageRow{storage.key(), 0});
    });
}

// Opens the database and finds or creates its one storage row. Errors that moving the file
// aside could mend are returned; the others stop the process.
platform::Expected<SecretStorage, Error> openStorage(const SecretStorageConfiguration& configuration) {
    using Result = platform::Expected<SecretStorage, Error>;
    const QString path = QFile::decodeName(QByteArray::fromStdString(configuration.path));
    platform::ensureDirectory(QFileInfo(path).absolutePath());
    auto opened = ObjectDatabase::open(configuration.path, configuration.objectTypes);
    if (!opened) {
        if (isReplaceable(opened.error())) return Result::failure(opened.error());
        cannotInitialise(opened.error());
    }
    std::shared_ptr<ObjectDatabase> database = std::move(opened.value());
    auto rows = database->all<SecretStorageRow>();
    if (!rows) {
        if (isReplaceable(rows.error())) return Result::failure(rows.error());
        cannotInitialise(rows.error());
    }
    if (rows->size() > 1) platform::fatalError("Only one instance of SecretStorage should present in database");
    if (rows->size() == 1) {
        SecretStorage storage(database, rows->front().key);
        auto known = ensureMarksKnown(storage);
        if (!known) {
            if (isReplaceable(known.error())) return Result::failure(known.error());
            cannotInitialise(known.error());
        }
        return storage;
    }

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
        // A new copy holds no record yet, so none is marked: recorded as such from the start.
        return SecretStorage(database, key).setUnreadableOnServer({});
    });
    if (!created) {
        if (isReplaceable(created.error())) return Result::failure(created.error());
        platform::fatalError("Failed to write SecretStorage instance into database: " +
                             platform::objectdb::describe(created.error()));
    }
    return SecretStorage(database, key);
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

bool SecretStorageProvider::moveAside(const StorageError& cause) const {
    // The file only mirrors the server: keep the damaged one for inspection and start over.
    return ObjectDatabase::moveDamagedFileAside(configuration_.path, "secrets database", cause);
}

SecretStorage SecretStorageProvider::secretStorage() const {
    auto storage = openStorage(configuration_);
    if (!storage) {
        // openStorage released the database when it failed, so the file is closed here unless
        // it is open elsewhere in the process.
        if (!moveAside(storage.error())) cannotInitialise(storage.error());
        storage = openStorage(configuration_);
        if (!storage) cannotInitialise(storage.error());
    }
    return std::move(storage.value());
}

SecretStorage SecretStorageProvider::replaceDamaged(SecretStorage damaged, const StorageError& cause) const {
    {
        SecretStorage released = std::move(damaged);
    }
    moveAside(cause);
    return secretStorage();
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
        auto revision = storage.revisionId();
        if (!revision) return StorageStatus::failure(revision.error());
        if (!servers->empty() || !clients->empty() || *revision != 0) {
            platform::log("The secrets database held another account's copy; emptying it");
            for (const auto& client : *clients)
                if (auto s = database->remove<SecretClientRecord>(Key(client.id)); !s) return s;
            for (const auto& server : *servers)
                if (auto s = database->remove<SecretServerRecord>(Key(server.id)); !s) return s;
            if (auto s = storage.setUnreadableOnServer({}); !s) return s;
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
