#pragma once

#include <QString>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ovrel/storage.h"
#include "platform/sqlite/sqlite.h"

namespace ovrel {

// Name of the framework's event store file.
inline constexpr const char* kOVEventStoreFileName = "9A6BA5CC-DB0F-4DFC-9490-08BB6A1093FA";

// The event store in one SQLite file. Each event is one row (identifier, name, date, payload
// and parameters as JSON text); every save is one transaction. The file and its folders are
// private to the user (0600 / 0700). Several instances may open the same file (a host that
// restarts its statistics opens it again while an upload of the old instance ends).
//
// What cannot be saved is kept: events whose addition fails (another connection holds the write
// lock past the busy time-out, a full disk) and removals whose transaction fails stay pending in
// this object and are saved with its next successful save (an addition, a removal or flush()).
// Pending additions are not fetched or counted until saved; events pending removal are no longer
// fetched. Pending work lives in memory only: a host flushes before it quits.
class OVSQLiteStorage final : public OVStorage {
public:
    // Opens or creates the store at path, creating missing folders. A file that is not an
    // SQLite database, or one made by something else or by another version of this schema, is
    // moved aside (nothing is deleted) and a new store is started; both are logged. The same
    // happens, once per instance, when the file turns out to be damaged only when events are
    // read, added, removed or counted: the call then goes on against the new, empty store.
    // nullptr when no store can be opened at all.
    static std::shared_ptr<OVSQLiteStorage> open(const QString& path);

    platform::Expected<std::vector<OVStatisticEvent>, std::string> fetchEvents(std::uint64_t limit) override;
    bool addEvents(const std::vector<OVStatisticEvent>& events) override;
    // An identifier whose removal fails on its own is skipped and logged (its events stay stored
    // and go out again); the others are removed. False when anything was skipped or is pending.
    bool removeEvents(const std::vector<OVStatisticEvent>& events) override;
    // Events saved in the file.
    std::optional<std::uint64_t> eventsCount() override;
    bool flush() override;

    const QString& path() const { return path_; }

    // Marks the schema in the file header: application id "OVRL" and this user version.
    static constexpr std::int32_t kApplicationId = 0x4F56524C;
    static constexpr std::int32_t kSchemaVersion = 1;

private:
    struct SaveAttempt;

    OVSQLiteStorage(QString path, std::unique_ptr<platform::sqlite::Database> db);
    bool prepareStatements();
    // Callers hold mutex_.
    bool saveLocked(std::size_t* skipped = nullptr);
    SaveAttempt trySaveLocked();
    bool recoverFromDamageLocked(const std::string& problem);
    bool pendingRemoval(const std::string& identifier) const;

    const QString path_;
    std::mutex mutex_;
    std::unique_ptr<platform::sqlite::Database> db_;  // null after a failed recovery
    std::optional<platform::sqlite::Statement> insert_;
    std::optional<platform::sqlite::Statement> remove_;
    std::optional<platform::sqlite::Statement> count_;
    std::optional<platform::sqlite::Statement> dataVersion_;
    // The count as of dataVersion_: kept up to date by this connection's own writes and read
    // again when another connection has committed since (the queue asks after every event).
    std::optional<std::uint64_t> cachedCount_;
    std::int64_t cachedVersion_ = 0;
    std::vector<OVStatisticEvent> pendingInserts_;  // in the order they were added
    std::vector<std::string> pendingRemovals_;      // identifiers, each once
    // A damaged file is moved aside once per instance: a new file that is damaged at once
    // would not be helped by moving it again.
    bool recovered_ = false;
};

}  // namespace ovrel
