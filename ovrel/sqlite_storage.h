#pragma once

#include <QString>

#include <memory>
#include <mutex>

#include "ovrel/storage.h"
#include "platform/sqlite/sqlite.h"

namespace ovrel {

// Name of the framework's event store file.
inline constexpr const char* kOVEventStoreFileName = "9A6BA5CC-DB0F-4DFC-9490-08BB6A1093FA";

// The event store in one SQLite file. Each event is one row (identifier, name, date, payload
// and parameters as JSON text); every add and every removal is one transaction. The file and its
// folders are private to the user (0600 / 0700). Several instances may open the same file (a
// host that restarts its statistics opens it again while an upload of the old instance ends).
class OVSQLiteStorage final : public OVStorage {
public:
    // Opens or creates the store at path, creating missing folders. A file that is not an
    // SQLite database, or one made by something else or by another version of this schema, is
    // moved aside (nothing is deleted) and a new store is started; both are logged. nullptr when
    // no store can be opened at all.
    static std::shared_ptr<OVSQLiteStorage> open(const QString& path);

    platform::Expected<std::vector<OVStatisticEvent>, std::string> fetchEvents(std::uint64_t limit) override;
    bool addEvents(const std::vector<OVStatisticEvent>& events) override;
    bool removeEvents(const std::vector<OVStatisticEvent>& events) override;
    std::optional<std::uint64_t> eventsCount() override;

    const QString& path() const { return path_; }

    // Marks the schema in the file header: application id "OVRL" and this user version.
    static constexpr std::int32_t kApplicationId = 0x4F56524C;
    static constexpr std::int32_t kSchemaVersion = 1;

private:
    OVSQLiteStorage(QString path, std::unique_ptr<platform::sqlite::Database> db);
    bool prepareStatements();

    const QString path_;
    std::mutex mutex_;
    std::unique_ptr<platform::sqlite::Database> db_;
    std::optional<platform::sqlite::Statement> insert_;
    std::optional<platform::sqlite::Statement> remove_;
    std::optional<platform::sqlite::Statement> count_;
    std::optional<platform::sqlite::Statement> dataVersion_;
    // The count as of dataVersion_: kept up to date by this connection's own writes and read
    // again when another connection has committed since (the queue asks after every event).
    std::optional<std::uint64_t> cachedCount_;
    std::int64_t cachedVersion_ = 0;
};

}  // namespace ovrel
