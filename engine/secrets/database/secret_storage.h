#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/secrets/database/secret_records.h"
#include "platform/core/expected.h"
#include "platform/objectdb/object_database.h"

namespace engine {

using StorageError = platform::objectdb::Error;
using StorageStatus = platform::Status<StorageError>;

// The secrets database's single root row: the list of server records, each with its sealed
// client record, and the revision up to which the local copy follows the server.
//
// A handle: it names the row and reads and writes through the shared database, so copies see
// the same data and records are value snapshots. Get it from SecretStorageProvider.
//
// Changes need an open write transaction on the calling thread; open it with update():
//     storage.update([&] { storage.addOrUpdate(record); storage.setRevisionId(revision); });
// The changing operations are setRevisionId, addOrUpdate, remove (delete is a C++ keyword), deleteBy,
// and setClient on a stored server record. Each returns its error and also fails the
// update() around it, which then rolls back and returns that error. deleteAll() opens its own
// transaction. Reads may run anywhere.
//
// A server record value is stored when it was read from the database (SecretServerRecord::stored);
// one made in code is not, even when its id is stored (addOrUpdate then replaces that record).
class SecretStorage {
public:
    using ChangeHandler = std::function<void(const std::vector<std::size_t>& deleted,
                                             const std::vector<std::size_t>& inserted,
                                             const std::vector<std::size_t>& modified)>;

    SecretStorage(std::shared_ptr<platform::objectdb::ObjectDatabase> database, std::int64_t key);

    // The stored revision; 0 once the row has been deleted.
    std::int64_t revisionId() const;
    // Keeps the larger of the stored and the given revision. Needs a write transaction;
    // notFound when the row has been deleted.
    StorageStatus setRevisionId(std::int64_t revision) const;

    // The server records in list order.
    std::vector<SecretServerRecord> serverRecords() const;
    // For each server record in list order its client record; records without one are skipped.
    std::vector<SecretClientRecord> clientRecords() const;
    // The stored record with that id, or none (also when the row has been deleted).
    std::optional<SecretServerRecord> serverRecordBy(const std::string& id) const;
    std::optional<SecretClientRecord> clientRecordBy(const std::string& id) const;

    // Stores each record in order: a record whose id is stored replaces that record's properties
    // and keeps its list position; any other is appended to the list. A record's pending client
    // record is added or replaces the stored one with its id; a client record that a stored
    // server record linked before and no longer links is deleted (no orphans). The row's revision
    // becomes the largest of its own and the records' revisions. Needs a write transaction;
    // notFound when the row has been deleted.
    StorageStatus addOrUpdate(const SecretServerRecord& record) const;
    StorageStatus addOrUpdate(const std::vector<SecretServerRecord>& records) const;

    // Deletes the stored server records with these records' ids and their client records; the
    // revision stays. Records that are not stored are skipped; nothing happens when the row has
    // been deleted. Needs a write transaction.
    StorageStatus remove(const SecretServerRecord& record) const;
    StorageStatus remove(const std::vector<SecretServerRecord>& records) const;
    // The same by server record id; unknown ids are skipped.
    StorageStatus deleteBy(const std::string& id) const;
    StorageStatus deleteBy(const std::vector<std::string>& ids) const;

    // Deletes every object of the database, this row included, in its own write transaction.
    // A failure is logged and otherwise ignored (the database keeps its objects). The next
    // SecretStorageProvider::secretStorage() makes a new row at revision 0.
    void deleteAll() const;

    // The client record of a server record: its pending one, else the stored one it links.
    std::optional<SecretClientRecord> client(const SecretServerRecord& record) const;
    // Links a new client record (or none) to the server record, in three steps: when the record
    // is stored and links a client record, that client record is deleted from the database
    // (unless it is the very record being linked again); the new value becomes the record's
    // link; a new client record gets the record as its server record. For a stored record the
    // database changes at once (needs a write transaction); for any record the value changes
    // (on success), so a later addOrUpdate stores the pair.
    StorageStatus setClient(SecretServerRecord& record, std::optional<SecretClientRecord> client) const;

    // Calls handler(deleted, inserted, modified) with positions in the server-record list after
    // each committed write transaction that changed the list or a record in it (or the client
    // record it links), on the calling thread's dispatch queue (the main queue by default).
    // Registering reports nothing. A notification error is logged and not passed on.
    platform::Expected<platform::objectdb::NotificationToken, StorageError> observe(ChangeHandler handler) const;

    // Runs block in a write transaction and commits it, notifying observers; a failure of any
    // change inside block or of the commit rolls everything back and is returned.
    StorageStatus update(const std::function<void()>& block) const;

    std::int64_t key() const { return key_; }
    const std::shared_ptr<platform::objectdb::ObjectDatabase>& database() const { return database_; }

private:
    StorageStatus report(StorageStatus status) const;
    bool rowStored() const;

    std::shared_ptr<platform::objectdb::ObjectDatabase> database_;
    std::int64_t key_;
};

}  // namespace engine
