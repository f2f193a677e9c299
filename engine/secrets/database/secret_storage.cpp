#include "engine/secrets/database/secret_storage.h"

#include <algorithm>

#include "engine/secrets/database/secret_database_schema.h"
#include "platform/core/log.h"

namespace engine {

namespace {

using platform::objectdb::CollectionChange;
using platform::objectdb::ErrorCode;
using platform::objectdb::Key;
using platform::objectdb::NotificationToken;

// The failure slots of the update() calls running on this thread, innermost last. A change that
// fails inside update() records its error here so that update() rolls back and returns it.
thread_local std::vector<std::optional<StorageError>*> tUpdateFailures;

StorageStatus failure(ErrorCode code, std::string message) {
    return StorageStatus::failure(StorageError{code, std::move(message)});
}

StorageStatus statusOf(const StorageError& error) { return StorageStatus::failure(error); }

void logReadError(const StorageError& error) {
    platform::log("Secrets database read failed: " + platform::objectdb::describe(error));
}

}  // namespace

SecretStorage::SecretStorage(std::shared_ptr<platform::objectdb::ObjectDatabase> database, std::int64_t key)
    : database_(std::move(database)), key_(key) {}

StorageStatus SecretStorage::report(StorageStatus status) const {
    if (!status && !tUpdateFailures.empty() && !*tUpdateFailures.back()) *tUpdateFailures.back() = status.error();
    return status;
}

bool SecretStorage::rowStored() const {
    auto row = database_->object<SecretStorageRow>(Key(key_));
    return row && row->has_value();
}

std::int64_t SecretStorage::revisionId() const {
    auto row = database_->object<SecretStorageRow>(Key(key_));
    if (!row) {
        logReadError(row.error());
        return 0;
    }
    return row->has_value() ? (*row)->storageRevisionId : 0;
}

StorageStatus SecretStorage::setRevisionId(std::int64_t revision) const {
    if (!database_->isInWriteTransaction())
        return report(failure(ErrorCode::notInWriteTransaction, "setting the revision needs a write transaction"));
    auto row = database_->object<SecretStorageRow>(Key(key_));
    if (!row) return report(statusOf(row.error()));
    if (!row->has_value()) return report(failure(ErrorCode::notFound, "the secrets storage row has been deleted"));
    if (revision <= (*row)->storageRevisionId) return {};
    SecretStorageRow changed = **row;
    changed.storageRevisionId = revision;
    return report(database_->update(Key(key_), changed));
}

std::vector<SecretServerRecord> SecretStorage::serverRecords() const {
    std::vector<SecretServerRecord> records;
    auto keys = database_->list(secret_database::kStorageType, Key(key_), secret_database::kServerRecordsList);
    if (!keys) {
        logReadError(keys.error());
        return records;
    }
    records.reserve(keys->size());
    for (const auto& key : *keys) {
        auto record = database_->object<SecretServerRecord>(key);
        if (!record) {
            logReadError(record.error());
            return {};
        }
        if (record->has_value()) records.push_back(std::move(**record));
    }
    return records;
}

std::vector<SecretClientRecord> SecretStorage::clientRecords() const {
    std::vector<SecretClientRecord> clients;
    for (const auto& server : serverRecords()) {
        if (!server.secretClientRecord) continue;
        if (auto client = clientRecordBy(*server.secretClientRecord)) clients.push_back(std::move(*client));
    }
    return clients;
}

std::optional<SecretServerRecord> SecretStorage::serverRecordBy(const std::string& id) const {
    if (!rowStored()) return std::nullopt;
    auto record = database_->object<SecretServerRecord>(Key(id));
    if (!record) {
        logReadError(record.error());
        return std::nullopt;
    }
    return std::move(record.value());
}

std::optional<SecretClientRecord> SecretStorage::clientRecordBy(const std::string& id) const {
    if (!rowStored()) return std::nullopt;
    auto record = database_->object<SecretClientRecord>(Key(id));
    if (!record) {
        logReadError(record.error());
        return std::nullopt;
    }
    return std::move(record.value());
}

StorageStatus SecretStorage::addOrUpdate(const SecretServerRecord& record) const {
    return addOrUpdate(std::vector<SecretServerRecord>{record});
}

StorageStatus SecretStorage::addOrUpdate(const std::vector<SecretServerRecord>& records) const {
    if (!database_->isInWriteTransaction())
        return report(failure(ErrorCode::notInWriteTransaction, "storing server records needs a write transaction"));
    auto row = database_->object<SecretStorageRow>(Key(key_));
    if (!row) return report(statusOf(row.error()));
    // Appending to a deleted row would store nothing; say so instead of reporting success.
    if (!row->has_value()) return report(failure(ErrorCode::notFound, "the secrets storage row has been deleted"));
    std::int64_t revision = (*row)->storageRevisionId;

    for (const auto& record : records) {
        auto stored = database_->object<SecretServerRecord>(Key(record.id));
        if (!stored) return report(statusOf(stored.error()));

        SecretServerRecord value = record;
        value.pendingClient.reset();
        if (record.pendingClient) {
            SecretClientRecord client = *record.pendingClient;
            client.serverRecord = record.id;
            value.secretClientRecord = client.id;
            if (auto s = database_->addOrUpdate(client); !s) return report(s);
        }
        if (stored->has_value()) {
            // The client record the stored record links now would be left without a holder.
            const auto& previous = (*stored)->secretClientRecord;
            if (previous && previous != value.secretClientRecord)
                if (auto s = database_->remove<SecretClientRecord>(Key(*previous)); !s) return report(s);
            if (auto s = database_->addOrUpdate(value); !s) return report(s);
        } else {
            if (auto added = database_->add(value); !added) return report(statusOf(added.error()));
            if (auto s = database_->append(secret_database::kStorageType, Key(key_), secret_database::kServerRecordsList,
                                           Key(record.id));
                !s)
                return report(s);
        }
        revision = std::max(revision, record.revisionId());
    }
    return setRevisionId(revision);
}

StorageStatus SecretStorage::remove(const SecretServerRecord& record) const {
    return remove(std::vector<SecretServerRecord>{record});
}

StorageStatus SecretStorage::remove(const std::vector<SecretServerRecord>& records) const {
    if (!database_->isInWriteTransaction())
        return report(failure(ErrorCode::notInWriteTransaction, "deleting server records needs a write transaction"));
    if (!rowStored()) return {};
    for (const auto& record : records) {
        auto stored = database_->object<SecretServerRecord>(Key(record.id));
        if (!stored) return report(statusOf(stored.error()));
        if (stored->has_value() && (*stored)->secretClientRecord)
            if (auto s = database_->remove<SecretClientRecord>(Key(*(*stored)->secretClientRecord)); !s) return report(s);
    }
    for (const auto& record : records)
        if (auto s = database_->remove<SecretServerRecord>(Key(record.id)); !s) return report(s);
    return {};
}

StorageStatus SecretStorage::deleteBy(const std::string& id) const { return deleteBy(std::vector<std::string>{id}); }

StorageStatus SecretStorage::deleteBy(const std::vector<std::string>& ids) const {
    if (!database_->isInWriteTransaction())
        return report(failure(ErrorCode::notInWriteTransaction, "deleting server records needs a write transaction"));
    if (!rowStored()) return {};
    std::vector<SecretServerRecord> found;
    for (const auto& id : ids) {
        auto record = database_->object<SecretServerRecord>(Key(id));
        if (!record) return report(statusOf(record.error()));
        if (record->has_value()) found.push_back(std::move(**record));
    }
    return remove(found);
}

void SecretStorage::deleteAll() const {
    auto status = update([&] { report(database_->removeAll()); });
    if (!status) platform::log("Failed to empty the secrets database: " + platform::objectdb::describe(status.error()));
}

std::optional<SecretClientRecord> SecretStorage::client(const SecretServerRecord& record) const {
    if (record.pendingClient) return record.pendingClient;
    if (!record.secretClientRecord) return std::nullopt;
    return clientRecordBy(*record.secretClientRecord);
}

StorageStatus SecretStorage::setClient(SecretServerRecord& record, std::optional<SecretClientRecord> client) const {
    if (client) client->serverRecord = record.id;
    if (record.stored) {
        if (!database_->isInWriteTransaction())
            return report(failure(ErrorCode::notInWriteTransaction, "linking a stored server record needs a write transaction"));
        auto current = database_->object<SecretServerRecord>(Key(record.id));
        if (!current) return report(statusOf(current.error()));
        if (!current->has_value())
            return report(failure(ErrorCode::notFound, "server record \"" + record.id + "\" is no longer stored"));
        SecretServerRecord row = **current;
        // Linking the same record again replaces its content instead of deleting it first.
        if (row.secretClientRecord && (!client || client->id != *row.secretClientRecord))
            if (auto s = database_->remove<SecretClientRecord>(Key(*row.secretClientRecord)); !s) return report(s);
        if (client)
            if (auto s = database_->addOrUpdate(*client); !s) return report(s);
        row.secretClientRecord = client ? std::optional<std::string>(client->id) : std::nullopt;
        if (auto s = database_->addOrUpdate(row); !s) return report(s);
    }
    record.secretClientRecord = client ? std::optional<std::string>(client->id) : std::nullopt;
    record.pendingClient = std::move(client);
    return {};
}

platform::Expected<NotificationToken, StorageError> SecretStorage::observe(ChangeHandler handler) const {
    return database_->observeList(
        secret_database::kStorageType, Key(key_), secret_database::kServerRecordsList, nullptr,
        [handler = std::move(handler)](const platform::Expected<CollectionChange, StorageError>& change) {
            if (!change) {
                platform::log("Error during secretServerRecords observing: " + platform::objectdb::describe(change.error()));
                return;
            }
            handler(change->deleted, change->inserted, change->modified);
        });
}

StorageStatus SecretStorage::update(const std::function<void()>& block) const {
    std::optional<StorageError> failed;
    tUpdateFailures.push_back(&failed);
    struct Pop {
        ~Pop() { tUpdateFailures.pop_back(); }
    } pop;
    return database_->write([&]() -> StorageStatus {
        block();
        if (failed) return StorageStatus::failure(*failed);
        return {};
    });
}

}  // namespace engine
