/*
 * Keeps the server records, their client records, the followed revision and the marks of
 * unreadable server ids consistent in one object database, under the storage row named by key_.
 * Row, records and marks are read from the database when needed, not cached. Changes to them
 * belong inside update(), which runs a block in a write transaction; deleteAll opens its own. A
 * client record lives while some server record links to it: addOrUpdate, remove and setClient
 * change the link first and then let removeClientIfUnheld decide.
 */
#include "engine/secrets/database/secret_storage.h"

#include <algorithm>

#include "common/json.h"
#include "engine/secrets/database/secret_database_schema.h"
#include "platform/core/log.h"

namespace engine {

namespace {

using platform::objectdb::CollectionChange;
using platform::objectdb::ErrorCode;
using platform::objectdb::Key;
using platform::objectdb::NotificationToken;

// Must equal the link property's name in the SecretServerRecord schema, since the database finds
// holders by it.
constexpr const char* kClientLink = "secretClientRecord";

StorageStatus failure(ErrorCode code, std::string message) {
    return StorageStatus::failure(StorageError{code, std::move(message)});
}

StorageStatus statusOf(const StorageError& error) { return StorageStatus::failure(error); }

template <typename T>
StorageResult<T> failed(const StorageError& error) {
    return StorageResult<T>::failure(error);
}

// The metadata value holding the marked server ids, as a JSON array of strings (server ids
// are the server's text, so no separator is safe).
constexpr const char* kUnreadableOnServer = "unreadableOnServer";

// The marked ids a stored value names: none for an empty value; nothing when the value is
// missing or cannot be read.
std::optional<std::set<std::string>> parseMarks(const std::optional<std::string>& value) {
    // A missing value and an empty one differ: the first means no marks were ever readable here,
    // the second that there are none. The array ["a","b"] gives two ids, while ["a",1] gives
    // nothing at all rather than a partial set.
    if (!value) return std::nullopt;
    std::set<std::string> ids;
    if (value->empty()) return ids;
    auto json = shared::parseJSON(*value);
    if (!json || !json->is_array()) return std::nullopt;
    for (const auto& id : *json) {
        if (!id.is_string()) return std::nullopt;
        ids.insert(id.get<std::string>());
    }
    return ids;
}

StorageError rowDeleted() { return StorageError{ErrorCode::notFound, "the secrets storage row has been deleted"}; }

}  // namespace

SecretStorage::SecretStorage(std::shared_ptr<platform::objectdb::ObjectDatabase> database, std::int64_t key)
    : database_(std::move(database)), key_(key) {}

// Reports a missing transaction instead of opening one. Callers check it before their first
// change, so a refused call leaves the database as it was.
StorageStatus SecretStorage::requireWrite(const char* what) const {
    if (database_->isInWriteTransaction()) return {};
    return failure(ErrorCode::notInWriteTransaction, std::string(what) + " needs a write transaction");
}

StorageResult<bool> SecretStorage::rowStored() const {
    auto row = database_->object<SecretStorageRow>(Key(key_));
    if (!row) return failed<bool>(row.error());
    return row->has_value();
}

// A deleted row reads as revision 0, not as an error; setRevisionId, by contrast, fails with
// notFound.
StorageResult<std::int64_t> SecretStorage::revisionId() const {
    auto row = database_->object<SecretStorageRow>(Key(key_));
    if (!row) return failed<std::int64_t>(row.error());
    return row->has_value() ? (*row)->storageRevisionId : std::int64_t{0};
}

StorageStatus SecretStorage::setRevisionId(std::int64_t revision) const {
    if (auto s = requireWrite("setting the revision"); !s) return s;
    auto row = database_->object<SecretStorageRow>(Key(key_));
    if (!row) return statusOf(row.error());
    if (!row->has_value()) return statusOf(rowDeleted());
    // The revision never goes back: with 12 stored, setting 9 or 12 succeeds and writes nothing.
    if (revision <= (*row)->storageRevisionId) return {};
    SecretStorageRow changed = **row;
    changed.storageRevisionId = revision;
    return database_->update(Key(key_), changed);
}

// Follows the order of the row's list. A key whose record is no longer stored is skipped, so the
// result can be shorter than the list.
StorageResult<std::vector<SecretServerRecord>> SecretStorage::serverRecords() const {
    using R = std::vector<SecretServerRecord>;
    auto keys = database_->list(secret_database::kStorageType, Key(key_), secret_database::kServerRecordsList);
    if (!keys) return failed<R>(keys.error());
    R records;
    records.reserve(keys->size());
    for (const auto& key : *keys) {
        auto record = database_->object<SecretServerRecord>(key);
        if (!record) return failed<R>(record.error());
        if (record->has_value()) records.push_back(std::move(**record));
    }
    return records;
}

// Goes through the server records, so a client record that none of them links is left out, and one
// linked by two of them appears twice.
StorageResult<std::vector<SecretClientRecord>> SecretStorage::clientRecords() const {
    using R = std::vector<SecretClientRecord>;
    auto servers = serverRecords();
    if (!servers) return failed<R>(servers.error());
    R clients;
    for (const auto& server : *servers) {
        if (!server.secretClientRecord) continue;
        auto client = database_->object<SecretClientRecord>(Key(*server.secretClientRecord));
        if (!client) return failed<R>(client.error());
        if (client->has_value()) clients.push_back(std::move(**client));
    }
    return clients;
}

// Looks the id up among the stored objects, not in the row's list. The row check makes a deleted
// storage answer none even if a record with that id is still there.
StorageResult<std::optional<SecretServerRecord>> SecretStorage::serverRecordBy(const std::string& id) const {
    using R = std::optional<SecretServerRecord>;
    auto stored = rowStored();
    if (!stored) return failed<R>(stored.error());
    if (!*stored) return R();
    return database_->object<SecretServerRecord>(Key(id));
}

StorageResult<std::optional<SecretClientRecord>> SecretStorage::clientRecordBy(const std::string& id) const {
    using R = std::optional<SecretClientRecord>;
    auto stored = rowStored();
    if (!stored) return failed<R>(stored.error());
    if (!*stored) return R();
    return database_->object<SecretClientRecord>(Key(id));
}

StorageResult<std::vector<SecretServerRecord>> SecretStorage::serverRecordsLinking(const std::string& clientId) const {
    return database_->linking<SecretServerRecord>(kClientLink, Key(clientId));
}

// Call this after the old link has been replaced or its server record removed; before that, the
// old holder is still found and the client record stays. It makes no transaction check itself and
// relies on its callers for that.
StorageStatus SecretStorage::removeClientIfUnheld(const std::string& clientId) const {
    auto holders = serverRecordsLinking(clientId);
    if (!holders) return statusOf(holders.error());
    if (!holders->empty()) return {};
    return database_->remove<SecretClientRecord>(Key(clientId));
}

StorageStatus SecretStorage::addOrUpdate(const SecretServerRecord& record) const {
    return addOrUpdate(std::vector<SecretServerRecord>{record});
}

// Stores the records in order and raises the revision once at the end. A failure returns at once,
// with earlier records of the batch already written in the caller's transaction.
StorageStatus SecretStorage::addOrUpdate(const std::vector<SecretServerRecord>& records) const {
    if (auto s = requireWrite("storing server records"); !s) return s;
    auto row = database_->object<SecretStorageRow>(Key(key_));
    if (!row) return statusOf(row.error());
    // Appending to a deleted row would store nothing; say so instead of reporting success.
    if (!row->has_value()) return statusOf(rowDeleted());
    std::int64_t revision = (*row)->storageRevisionId;

    for (const auto& record : records) {
        // Looked up before anything is written, to tell an update from an addition. Records are
        // appended to the list just when new, so an id given twice in one batch is listed once:
        // the second pass finds the first one stored.
        auto stored = database_->object<SecretServerRecord>(Key(record.id));
        if (!stored) return statusOf(stored.error());

        SecretServerRecord value = record;
        value.pendingClient.reset();
        // A pending client decides the link, whatever secretClientRecord said, and the client gets
        // the link back to this record.
        if (record.pendingClient) {
            SecretClientRecord client = *record.pendingClient;
            client.serverRecord = record.id;
            value.secretClientRecord = client.id;
            if (auto s = database_->addOrUpdate(client); !s) return s;
        }
        if (stored->has_value()) {
            if (auto s = database_->addOrUpdate(value); !s) return s;
            // The client record the stored record linked until now may have no holder left.
            const auto& previous = (*stored)->secretClientRecord;
            // Compares with the link as it was before this update. A record given with neither
            // link nor pending client differs too, so its old client is removed unless another
            // server record holds it.
            if (previous && previous != value.secretClientRecord)
                if (auto s = removeClientIfUnheld(*previous); !s) return s;
        } else {
            if (auto added = database_->add(value); !added) return statusOf(added.error());
            if (auto s = database_->append(secret_database::kStorageType, Key(key_), secret_database::kServerRecordsList,
                                           Key(record.id));
                !s)
                return s;
        }
        // With the row at 5 and records at 7 and 6, this ends at 7; records at 3 and 4 leave it at
        // 5.
        revision = std::max(revision, record.revisionId());
    }
    return setRevisionId(revision);
}

StorageStatus SecretStorage::remove(const SecretServerRecord& record) const {
    return remove(std::vector<SecretServerRecord>{record});
}

// Uses just the ids of the given records; the client to clean up comes from the stored copy, which
// is why deleteBy can pass records with nothing but an id. A deleted storage row counts as
// success, as there is nothing to remove.
StorageStatus SecretStorage::remove(const std::vector<SecretServerRecord>& records) const {
    if (auto s = requireWrite("deleting server records"); !s) return s;
    auto rowIsStored = rowStored();
    if (!rowIsStored) return statusOf(rowIsStored.error());
    if (!*rowIsStored) return {};
    // Read once, then edited in memory. A missing or unreadable value gives an empty set, from
    // which nothing can be erased, so it is not rewritten and unreadableOnServerRecorded keeps
    // answering false.
    auto marked = unreadableOnServer();
    if (!marked) return statusOf(marked.error());
    bool unmarked = false;
    for (const auto& record : records) {
        auto stored = database_->object<SecretServerRecord>(Key(record.id));
        if (!stored) return statusOf(stored.error());
        // Ids that are not stored, or come a second time in the batch, are skipped without an
        // error.
        if (!stored->has_value()) continue;
        // Removed before the client check, so that this record no longer counts as a holder. The
        // copy in stored still has the link.
        if (auto s = database_->remove<SecretServerRecord>(Key(record.id)); !s) return s;
        if (const auto& client = (*stored)->secretClientRecord)
            if (auto s = removeClientIfUnheld(*client); !s) return s;
        if (marked->erase(record.id)) unmarked = true;
    }
    if (unmarked) return setUnreadableOnServer(*marked);
    return {};
}

// Answers an empty set also when the value is missing or unreadable; unreadableOnServerRecorded
// tells that case from a recorded empty set.
StorageResult<std::set<std::string>> SecretStorage::unreadableOnServer() const {
    using R = std::set<std::string>;
    auto value = database_->metadata(kUnreadableOnServer);
    if (!value) return failed<R>(value.error());
    auto marks = parseMarks(*value);
    return marks ? std::move(*marks) : R();
}

StorageResult<bool> SecretStorage::unreadableOnServerRecorded() const {
    auto value = database_->metadata(kUnreadableOnServer);
    if (!value) return failed<bool>(value.error());
    return parseMarks(*value).has_value();
}

// Replaces the whole set rather than adding to it. Ids with no stored server record are dropped
// silently, so marks do not name records that are absent at the time of writing.
StorageStatus SecretStorage::setUnreadableOnServer(const std::set<std::string>& serverIds) const {
    if (auto s = requireWrite("marking server records"); !s) return s;
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& id : serverIds) {
        auto stored = database_->object<SecretServerRecord>(Key(id));
        if (!stored) return statusOf(stored.error());
        if (stored->has_value()) ids.push_back(id);
    }
    if (ids.empty()) return database_->setMetadata(kUnreadableOnServer, "");
    // By default dump throws on text that is not valid UTF-8; the replace handler writes U+FFFD
    // for the bad bytes instead.
    return database_->setMetadata(kUnreadableOnServer, ids.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

StorageStatus SecretStorage::deleteBy(const std::string& id) const { return deleteBy(std::vector<std::string>{id}); }

StorageStatus SecretStorage::deleteBy(const std::vector<std::string>& ids) const {
    std::vector<SecretServerRecord> records(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) records[i].id = ids[i];
    return remove(records);
}

// Both steps share one transaction. The caller gets no result: a failure is just logged.
void SecretStorage::deleteAll() const {
    auto status = update([&]() -> StorageStatus {
        if (auto s = database_->removeAll(); !s) return s;
        // Metadata outlives removeAll; the marks go with the records.
        return database_->setMetadata(kUnreadableOnServer, "");
    });
    if (!status) platform::log("Failed to empty the secrets database: " + platform::objectdb::describe(status.error()));
}

// A pending client comes first, so a client given by setClient is seen before it is stored. A link
// to a record that is gone gives none, not an error.
StorageResult<std::optional<SecretClientRecord>> SecretStorage::client(const SecretServerRecord& record) const {
    using R = std::optional<SecretClientRecord>;
    if (record.pendingClient) return record.pendingClient;
    if (!record.secretClientRecord) return R();
    return clientRecordBy(*record.secretClientRecord);
}

// For a record made in code this changes memory alone and needs no transaction; addOrUpdate stores
// the client later. For a stored one the database changes first and the caller's record last, so a
// failure leaves that record untouched.
StorageStatus SecretStorage::setClient(SecretServerRecord& record, std::optional<SecretClientRecord> client) const {
    if (client) client->serverRecord = record.id;
    if (record.stored) {
        if (auto s = requireWrite("linking a stored server record"); !s) return s;
        auto current = database_->object<SecretServerRecord>(Key(record.id));
        if (!current) return statusOf(current.error());
        if (!current->has_value())
            return failure(ErrorCode::notFound, "server record \"" + record.id + "\" is no longer stored");
        // Starts from the row as stored, not from the caller's copy, so other changes in that copy
        // are not written: a revision raised to 8 in memory leaves a stored 5 at 5.
        SecretServerRecord row = **current;
        const std::optional<std::string> previous = row.secretClientRecord;
        if (client)
            if (auto s = database_->addOrUpdate(*client); !s) return s;
        row.secretClientRecord = client ? std::optional<std::string>(client->id) : std::nullopt;
        if (auto s = database_->addOrUpdate(row); !s) return s;
        // Linking the same record again replaces its content instead of deleting it.
        if (previous && previous != row.secretClientRecord)
            if (auto s = removeClientIfUnheld(*previous); !s) return s;
    }
    // The id must be taken before the next line moves the client away. Passing no client clears
    // both the link and any pending client.
    record.secretClientRecord = client ? std::optional<std::string>(client->id) : std::nullopt;
    record.pendingClient = std::move(client);
    return {};
}

// The handler sees changes to the row's server record list. Errors are logged and do not reach it,
// so it cannot tell a failed observation from a quiet one.
StorageResult<NotificationToken> SecretStorage::observe(ChangeHandler handler) const {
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

// Gives the block the write transaction that requireWrite asks for, and passes on the status of
// the write.
StorageStatus SecretStorage::update(const std::function<StorageStatus()>& block) const { return database_->write(block); }

}  // namespace engine
