#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/secrets/database/secret_records.h"
#include "platform/core/expected.h"
#include "platform/objectdb/object_database.h"

namespace engine {

using StorageError = platform::objectdb::Error;
using StorageStatus = platform::Status<StorageError>;
template <typename T>
using StorageResult = platform::Expected<T, StorageError>;

// The secrets database's single root row: the list of server records, each with its sealed
// client record, and the revision up to which the local copy follows the server.
//
// A handle: it names the row and reads and writes through the shared database, so copies see
// the same data and records are value snapshots. Get it from SecretStorageProvider.
//
// Reads may run on any thread; a failed read is an error, never an empty result. Changes run
// inside update() on the calling thread, whose block returns the first failing change:
//     storage.update([&]() -> StorageStatus {
//         if (auto s = storage.addOrUpdate(record); !s) return s;
//         return storage.setRevisionId(revision);
//     });
// The changing operations are setRevisionId, addOrUpdate, remove (delete is a C++ keyword),
// deleteBy, setUnreadableOnServer, and setClient on a stored server record; outside update()
// they fail with notInWriteTransaction. deleteAll() opens its own transaction.
//
// A server record value is stored when it was read from the database (SecretServerRecord::stored);
// one made in code is not, even when its id is stored (addOrUpdate then replaces that record).
// Each client record is held by the server records that link it and is deleted with the last
// of them.
class SecretStorage {
public:
    using ChangeHandler = std::function<void(const std::vector<std::size_t>& deleted,
                                             const std::vector<std::size_t>& inserted,
                                             const std::vector<std::size_t>& modified)>;

    SecretStorage(std::shared_ptr<platform::objectdb::ObjectDatabase> database, std::int64_t key);

    // The stored revision; 0 once the row has been deleted.
    StorageResult<std::int64_t> revisionId() const;
    // Keeps the larger of the stored and the given revision. Needs a write transaction;
    // notFound when the row has been deleted.
    [[nodiscard]] StorageStatus setRevisionId(std::int64_t revision) const;

    // The server records in list order.
    StorageResult<std::vector<SecretServerRecord>> serverRecords() const;
    // For each server record in list order its client record; records without one are skipped.
    StorageResult<std::vector<SecretClientRecord>> clientRecords() const;
    // The stored record with that id, or none (also when the row has been deleted).
    StorageResult<std::optional<SecretServerRecord>> serverRecordBy(const std::string& id) const;
    StorageResult<std::optional<SecretClientRecord>> clientRecordBy(const std::string& id) const;
    // The stored server records that link the client record with that id, in the order they
    // were added: one, or none, except in databases written before copies were kept apart.
    StorageResult<std::vector<SecretServerRecord>> serverRecordsLinking(const std::string& clientId) const;

    // Stores each record in order: a record whose id is stored replaces that record's properties
    // and keeps its list position; any other is appended to the list. A record's pending client
    // record is added or replaces the stored one with its id; a client record that a stored
    // server record linked before and that no server record links any more is deleted (no
    // orphans). The row's revision becomes the largest of its own and the records' revisions.
    // Needs a write transaction; notFound when the row has been deleted.
    [[nodiscard]] StorageStatus addOrUpdate(const SecretServerRecord& record) const;
    [[nodiscard]] StorageStatus addOrUpdate(const std::vector<SecretServerRecord>& records) const;

    // Deletes the stored server records with these records' ids, their marks, and each one's
    // client record unless another server record still links it; the revision stays. Records
    // that are not stored are skipped; nothing happens when the row has been deleted. Needs a
    // write transaction.
    [[nodiscard]] StorageStatus remove(const SecretServerRecord& record) const;
    [[nodiscard]] StorageStatus remove(const std::vector<SecretServerRecord>& records) const;
    // The same by server record id; unknown ids are skipped.
    [[nodiscard]] StorageStatus deleteBy(const std::string& id) const;
    [[nodiscard]] StorageStatus deleteBy(const std::vector<std::string>& ids) const;

    // The stored server records whose newest version on the server failed its MAC. Such a record
    // keeps the content it had here, but it is no copy of its item to keep over a readable one.
    // The marks are kept in the database's metadata beside the records, written in the same
    // transactions, so the file's tables stay as they were. A mark goes with its record (remove,
    // deleteAll). Without a recorded value (unreadableOnServerRecorded) no record is marked.
    StorageResult<std::set<std::string>> unreadableOnServer() const;
    // Whether the marks are known: a readable value, written when the storage row is made. "No
    // marks yet" (a file last written by a build from before the marks) and a damaged value are
    // not "none marked": such a copy cannot tell which of its records the server holds unreadable
    // (SecretStorageProvider reads the server's records again from revision 0 for it).
    StorageResult<bool> unreadableOnServerRecorded() const;
    // Marks exactly those of the given server records that are stored. Needs a write transaction.
    [[nodiscard]] StorageStatus setUnreadableOnServer(const std::set<std::string>& serverIds) const;

    // Deletes every object of the database, this row included, in its own write transaction.
    // A failure is logged and otherwise ignored (the database keeps its objects). The next
    // SecretStorageProvider::secretStorage() makes a new row at revision 0.
    void deleteAll() const;

    // The client record of a server record: its pending one, else the stored one it links.
    StorageResult<std::optional<SecretClientRecord>> client(const SecretServerRecord& record) const;
    // Links a new client record (or none) to the server record, in three steps: when the record
    // is stored and links a client record, that client record is deleted from the database
    // (unless it is the very record being linked again, or another server record links it too);
    // the new value becomes the record's link; a new client record gets the record as its server
    // record. For a stored record the database changes at once (needs a write transaction); for
    // any record the value changes (on success), so a later addOrUpdate stores the pair.
    [[nodiscard]] StorageStatus setClient(SecretServerRecord& record, std::optional<SecretClientRecord> client) const;

    // Calls handler(deleted, inserted, modified) with positions in the server-record list after
    // each committed write transaction that changed the list or a record in it (or the client
    // record it links), on the calling thread's dispatch queue (the main queue by default).
    // Registering reports nothing. A notification error is logged and not passed on.
    StorageResult<platform::objectdb::NotificationToken> observe(ChangeHandler handler) const;

    // Runs block in a write transaction and commits it, notifying observers. A failure that
    // block returns, or of the commit, rolls everything back and is returned.
    StorageStatus update(const std::function<StorageStatus()>& block) const;

    std::int64_t key() const { return key_; }
    const std::shared_ptr<platform::objectdb::ObjectDatabase>& database() const { return database_; }

private:
    StorageResult<bool> rowStored() const;
    StorageStatus requireWrite(const char* what) const;
    // Deletes the client record unless a stored server record still links it.
    StorageStatus removeClientIfUnheld(const std::string& clientId) const;

    std::shared_ptr<platform::objectdb::ObjectDatabase> database_;
    std::int64_t key_;
};

}  // namespace engine
