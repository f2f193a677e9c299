#include "ovrel/sqlite_storage.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"

namespace ovrel {

using platform::sqlite::Database;
using platform::sqlite::Statement;

namespace {

constexpr const char* kCreateSchema =
    "CREATE TABLE statistic_event ("
    " id INTEGER PRIMARY KEY,"       // insertion order: ties of equal dates keep it
    " identifier TEXT NOT NULL,"     // ULID text; removal key, not unique
    " name TEXT NOT NULL,"
    " date INTEGER,"                 // nanoseconds since the epoch; NULL when the event has none
    " payload TEXT,"                 // JSON object text or NULL
    " parameters TEXT);"             // JSON object text or NULL
    "CREATE INDEX statistic_event_date ON statistic_event (date, id);"
    "CREATE INDEX statistic_event_identifier ON statistic_event (identifier);";

// The statements the store runs.
constexpr const char* kInsertEvent =
    "INSERT INTO statistic_event (identifier, name, date, payload, parameters) VALUES (?1, ?2, ?3, ?4, ?5)";
constexpr const char* kRemoveEvent = "DELETE FROM statistic_event WHERE identifier = ?1";
constexpr const char* kCountEvents = "SELECT count(*) FROM statistic_event";
constexpr const char* kDataVersion = "PRAGMA data_version";
constexpr const char* kFetchEvents = "SELECT identifier, name, date, payload, parameters FROM statistic_event ORDER BY date, id LIMIT ?1";

enum class SchemaState { ours, empty, foreign, unreadable };

struct Inspection {
    SchemaState state = SchemaState::unreadable;
    int errorCode = SQLITE_OK;
    std::string message;
};

std::optional<std::int64_t> readInteger(Database& db, const char* sql, Inspection& inspection) {
    auto statement = db.prepare(sql);
    if (!statement) {
        inspection.errorCode = statement.error().code;
        inspection.message = statement.error().message;
        return std::nullopt;
    }
    const int rc = statement->step();
    if (rc != SQLITE_ROW) {
        inspection.errorCode = rc;
        inspection.message = db.errorMessage();
        return std::nullopt;
    }
    return statement->int64(0);
}

// Whether the event table has exactly the columns of kCreateSchema, in their order; none, with
// the error in inspection, when the schema cannot be read.
std::optional<bool> eventColumnsMatch(Database& db, Inspection& inspection) {
    static const std::vector<std::string> kColumns = {"id", "identifier", "name", "date", "payload", "parameters"};
    auto statement = db.prepare("SELECT name FROM pragma_table_info('statistic_event') ORDER BY cid");
    if (!statement) {
        inspection.errorCode = statement.error().code;
        inspection.message = statement.error().message;
        return std::nullopt;
    }
    std::vector<std::string> columns;
    for (;;) {
        const int rc = statement->step();
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            inspection.errorCode = rc;
            inspection.message = db.errorMessage();
            return std::nullopt;
        }
        columns.push_back(statement->text(0));
    }
    return columns == kColumns;
}

Inspection inspect(Database& db) {
    Inspection inspection;
    auto applicationId = readInteger(db, "PRAGMA application_id", inspection);
    auto version = applicationId ? readInteger(db, "PRAGMA user_version", inspection) : std::nullopt;
    auto objects = version ? readInteger(db, "SELECT count(*) FROM sqlite_master", inspection) : std::nullopt;
    if (!objects) return inspection;
    if (*applicationId == OVSQLiteStorage::kApplicationId && *version == OVSQLiteStorage::kSchemaVersion) {
        // The header alone does not make the file usable: a table whose columns were changed
        // (one renamed or dropped) would refuse every statement of the store.
        std::optional<bool> columnsMatch = eventColumnsMatch(db, inspection);
        if (!columnsMatch) return inspection;
        inspection.state = *columnsMatch ? SchemaState::ours : SchemaState::foreign;
    } else if (*applicationId == 0 && *version == 0 && *objects == 0) {
        inspection.state = SchemaState::empty;
    } else {
        inspection.state = SchemaState::foreign;
    }
    return inspection;
}

// Why one of the store's statements cannot be prepared in the file, or none when all can. A file
// whose schema reads as ours may still refuse them: its event table made a view, or a trigger on
// it naming a table that is gone.
std::optional<std::string> unpreparedStatement(Database& db) {
    for (const char* sql : {kInsertEvent, kRemoveEvent, kCountEvents, kDataVersion, kFetchEvents}) {
        if (auto statement = db.prepare(sql); !statement) return statement.error().message;
    }
    return std::nullopt;
}

// Creates the schema in a new, empty file. Another connection may be doing the same, so the
// file is inspected again inside the write transaction.
Inspection createSchema(Database& db) {
    Database::Transaction transaction(db);
    if (!transaction.ok()) return Inspection{SchemaState::unreadable, SQLITE_BUSY, db.errorMessage()};
    Inspection inspection = inspect(db);
    if (inspection.state != SchemaState::empty) return inspection;
    const std::string header = "PRAGMA application_id = " + std::to_string(OVSQLiteStorage::kApplicationId) +
                               "; PRAGMA user_version = " + std::to_string(OVSQLiteStorage::kSchemaVersion) + ";";
    for (const std::string& sql : {std::string(kCreateSchema), header}) {
        if (auto status = db.exec(sql); !status) {
            return Inspection{SchemaState::unreadable, status.error().code, status.error().message};
        }
    }
    if (auto status = transaction.commit(); !status) {
        return Inspection{SchemaState::unreadable, status.error().code, status.error().message};
    }
    return Inspection{SchemaState::ours, SQLITE_OK, {}};
}

std::string compactJSONForStorage(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<nlohmann::json> jsonColumn(const Statement& statement, int column) {
    if (statement.isNull(column)) return std::nullopt;
    return shared::parseJSON(statement.text(column));
}

// Moves the store file aside so that a new store can start, and logs where it went or that it
// could not move; `problem` says what is wrong with the file.
bool moveAside(const std::string& file, const std::string& problem) {
    auto moved = platform::sqlite::moveDatabaseAside(file);
    if (!moved) {
        platform::log("statistics store " + file + ": " + problem + "; cannot be moved aside");
        return false;
    }
    platform::log("statistics store " + file + ": " + problem + "; moved aside to " + *moved + ", starting a new store");
    return true;
}

// Opens the store file, moving aside (once) a file that is damaged or not ours, or in which the
// store's statements cannot be prepared. nullptr, logged, when no usable database results.
std::unique_ptr<Database> openDatabase(const QString& path) {
    const std::string file = QFile::encodeName(path).toStdString();
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string problem;
        bool damaged = false;
        if (QFileInfo::exists(path) && !platform::sqlite::looksLikeSQLite(file)) {
            problem = "not an SQLite database";
            damaged = true;
        } else {
            auto db = Database::open(file);
            if (!db) {
                problem = db.error().message;
                damaged = platform::sqlite::isDamage(db.error().code, db.error().message);
            } else {
                Inspection inspection = inspect(**db);
                if (inspection.state == SchemaState::empty) inspection = createSchema(**db);
                switch (inspection.state) {
                    case SchemaState::ours:
                        if (auto unprepared = unpreparedStatement(**db)) {
                            // Nothing could ever be stored or read there: like a foreign schema.
                            problem = "its statements cannot be prepared (" + *unprepared + ")";
                            damaged = true;
                            break;
                        }
                        return std::move(*db);
                    case SchemaState::foreign:
                        problem = "made by another program or schema version, or its table was changed";
                        damaged = true;
                        break;
                    case SchemaState::empty:
                    case SchemaState::unreadable:
                        problem = inspection.message;
                        damaged = platform::sqlite::isDamage(inspection.errorCode, inspection.message);
                        break;
                }
            }
        }
        if (!damaged || attempt > 0) {
            platform::log("statistics store " + file + ": cannot open: " + problem);
            return nullptr;
        }
        if (!moveAside(file, problem)) return nullptr;
    }
    return nullptr;
}

int lastErrorCode(const Database& db) { return sqlite3_extended_errcode(db.handle()); }

}  // namespace

// What one save came to. damaged: it failed because the file is damaged.
struct OVSQLiteStorage::SaveAttempt {
    bool saved = false;
    bool damaged = false;
    std::string problem;
    std::size_t skipped = 0;  // removals that failed on their own
};

std::shared_ptr<OVSQLiteStorage> OVSQLiteStorage::open(const QString& path) {
    if (path.isEmpty()) {
        platform::log("statistics store: no path given");
        return nullptr;
    }
    const QString folder = QFileInfo(path).absolutePath();
    if (!platform::ensureDirectory(folder)) {
        platform::log("statistics store: cannot create the folder " + folder.toStdString());
        return nullptr;
    }
    auto db = openDatabase(path);
    if (!db) return nullptr;
    std::shared_ptr<OVSQLiteStorage> storage(new OVSQLiteStorage(path, std::move(db)));
    if (!storage->prepareStatements()) {
        platform::log("statistics store " + QFile::encodeName(path).toStdString() + ": cannot prepare its statements");
        return nullptr;
    }
    return storage;
}

OVSQLiteStorage::OVSQLiteStorage(QString path, std::unique_ptr<Database> db) : path_(std::move(path)), db_(std::move(db)) {}

bool OVSQLiteStorage::prepareStatements() {
    auto insert = db_->prepare(kInsertEvent);
    auto remove = db_->prepare(kRemoveEvent);
    auto count = db_->prepare(kCountEvents);
    auto dataVersion = db_->prepare(kDataVersion);
    if (!insert || !remove || !count || !dataVersion) return false;
    insert_.emplace(std::move(*insert));
    remove_.emplace(std::move(*remove));
    count_.emplace(std::move(*count));
    dataVersion_.emplace(std::move(*dataVersion));
    return true;
}

bool OVSQLiteStorage::recoverFromDamageLocked(const std::string& problem) {
    const std::string file = QFile::encodeName(path_).toStdString();
    if (recovered_) {
        platform::log("statistics store " + file + ": damaged again: " + problem);
        return false;
    }
    recovered_ = true;
    // Every statement and the connection go before the file moves.
    insert_.reset();
    remove_.reset();
    count_.reset();
    dataVersion_.reset();
    db_.reset();
    cachedCount_.reset();
    if (!moveAside(file, "damaged (" + problem + ")")) return false;
    db_ = openDatabase(path_);
    if (db_ && !prepareStatements()) db_.reset();
    if (!db_) platform::log("statistics store " + file + ": no new store could be started");
    return db_ != nullptr;
}

bool OVSQLiteStorage::pendingRemoval(const std::string& identifier) const {
    return std::find(pendingRemovals_.begin(), pendingRemovals_.end(), identifier) != pendingRemovals_.end();
}

platform::Expected<std::vector<OVStatisticEvent>, std::string> OVSQLiteStorage::fetchEvents(std::uint64_t limit) {
    using Result = platform::Expected<std::vector<OVStatisticEvent>, std::string>;
    std::lock_guard lock(mutex_);
    for (;;) {
        if (!db_) return Result::failure("the store is closed");
        std::string problem;
        int code = SQLITE_OK;
        std::vector<OVStatisticEvent> events;
        {
            auto statement = db_->prepare(kFetchEvents);
            if (!statement) {
                problem = statement.error().message;
                code = statement.error().code;
            } else {
                // SQLite reads a negative limit as none. Rows pending removal are skipped here,
                // so the limit is applied while reading.
                const bool noLimit = limit == 0 || limit > static_cast<std::uint64_t>(INT64_MAX);
                statement->bind(1, noLimit || !pendingRemovals_.empty() ? std::int64_t(-1) : static_cast<std::int64_t>(limit));
                while (noLimit || events.size() < limit) {
                    const int rc = statement->step();
                    if (rc == SQLITE_DONE) break;
                    if (rc != SQLITE_ROW) {
                        problem = db_->errorMessage();
                        code = rc;
                        break;
                    }
                    OVStatisticEvent event(statement->text(0), statement->text(1));
                    if (pendingRemoval(event.identifier)) continue;
                    if (!statement->isNull(2)) {
                        event.date = TimePoint(std::chrono::duration_cast<TimePoint::duration>(
                            std::chrono::nanoseconds(statement->int64(2))));
                    }
                    event.payload = jsonColumn(*statement, 3);
                    event.parameters = jsonColumn(*statement, 4);
                    events.push_back(std::move(event));
                }
            }
        }
        if (code == SQLITE_OK) return events;
        if (!platform::sqlite::isDamage(code, problem) || !recoverFromDamageLocked(problem)) return Result::failure(problem);
        // Read the new store; whatever is pending is saved there with the next save.
    }
}

bool OVSQLiteStorage::addEvents(const std::vector<OVStatisticEvent>& events) {
    if (events.empty()) return true;
    std::lock_guard lock(mutex_);
    pendingInserts_.insert(pendingInserts_.end(), events.begin(), events.end());
    return saveLocked();
}

bool OVSQLiteStorage::removeEvents(const std::vector<OVStatisticEvent>& events) {
    if (events.empty()) return true;
    std::lock_guard lock(mutex_);
    for (const auto& event : events) {
        // An addition that was never saved is simply dropped.
        std::erase_if(pendingInserts_, [&](const OVStatisticEvent& pending) { return pending.identifier == event.identifier; });
        if (!pendingRemoval(event.identifier)) pendingRemovals_.push_back(event.identifier);
    }
    std::size_t skipped = 0;
    return saveLocked(&skipped) && skipped == 0;
}

bool OVSQLiteStorage::flush() {
    std::lock_guard lock(mutex_);
    if (pendingInserts_.empty() && pendingRemovals_.empty()) return true;
    return saveLocked();
}

bool OVSQLiteStorage::saveLocked(std::size_t* skipped) {
    SaveAttempt attempt = trySaveLocked();
    if (!attempt.saved && attempt.damaged && recoverFromDamageLocked(attempt.problem)) attempt = trySaveLocked();
    if (!attempt.saved) {
        platform::log("statistics store: cannot save now (" + attempt.problem + "); " +
                      std::to_string(pendingInserts_.size()) + " additions and " +
                      std::to_string(pendingRemovals_.size()) + " removals wait for the next save");
        return false;
    }
    if (skipped) *skipped = attempt.skipped;
    return true;
}

OVSQLiteStorage::SaveAttempt OVSQLiteStorage::trySaveLocked() {
    SaveAttempt attempt;
    if (!db_) {
        attempt.problem = "the store is closed";
        return attempt;
    }
    auto failed = [&](int code, std::string problem) {
        // The problem holds SQLite's message after a prefix of ours.
        attempt.damaged = platform::sqlite::isDamage(code, problem);
        attempt.problem = std::move(problem);
        return attempt;
    };
    Database::Transaction transaction(*db_);
    if (!transaction.ok()) return failed(lastErrorCode(*db_), "cannot begin a write: " + db_->errorMessage());

    std::uint64_t removed = 0;
    std::size_t skipped = 0;
    for (const std::string& identifier : pendingRemovals_) {
        if (auto status = remove_->bind(1, identifier).run(); !status) {
            // Some errors end the whole transaction; then nothing of this save holds.
            if (platform::sqlite::isDamage(status.error().code, status.error().message) || sqlite3_get_autocommit(db_->handle())) {
                return failed(status.error().code, "cannot remove an event: " + status.error().message);
            }
            platform::log("statistics store: cannot remove the event " + identifier + " (" + status.error().message +
                          "); it stays stored");
            ++skipped;
            continue;
        }
        removed += static_cast<std::uint64_t>(db_->changes());
    }
    for (const auto& event : pendingInserts_) {
        insert_->bind(1, event.identifier).bind(2, event.name);
        if (event.date) {
            insert_->bind(3, static_cast<std::int64_t>(
                                 std::chrono::duration_cast<std::chrono::nanoseconds>(event.date->time_since_epoch()).count()));
        } else {
            insert_->bindNull(3);
        }
        if (event.payload) insert_->bind(4, compactJSONForStorage(*event.payload)); else insert_->bindNull(4);
        if (event.parameters) insert_->bind(5, compactJSONForStorage(*event.parameters)); else insert_->bindNull(5);
        if (auto status = insert_->run(); !status) {
            return failed(status.error().code, "cannot add an event: " + status.error().message);
        }
    }
    if (auto status = transaction.commit(); !status) {
        return failed(status.error().code, "cannot commit: " + status.error().message);
    }
    if (cachedCount_) {
        *cachedCount_ += pendingInserts_.size();
        *cachedCount_ -= std::min(removed, *cachedCount_);
    }
    pendingInserts_.clear();
    pendingRemovals_.clear();
    attempt.saved = true;
    attempt.skipped = skipped;
    return attempt;
}

std::optional<std::uint64_t> OVSQLiteStorage::eventsCount() {
    std::lock_guard lock(mutex_);
    for (;;) {
        if (!db_) return std::nullopt;
        // data_version changes only when another connection commits.
        std::optional<std::int64_t> version;
        if (dataVersion_->step() == SQLITE_ROW) version = dataVersion_->int64(0);
        dataVersion_->reset();
        if (cachedCount_ && version && *version == cachedVersion_) return cachedCount_;

        cachedCount_.reset();
        const int rc = count_->step();
        if (rc == SQLITE_ROW) {
            cachedCount_ = static_cast<std::uint64_t>(count_->int64(0));
            cachedVersion_ = version.value_or(0);
        }
        const std::string problem = rc == SQLITE_ROW ? std::string() : db_->errorMessage();
        count_->reset();
        if (rc != SQLITE_ROW) {
            if (platform::sqlite::isDamage(rc, problem) && recoverFromDamageLocked(problem)) continue;
            return std::nullopt;
        }
        std::optional<std::uint64_t> count = cachedCount_;
        if (!version) cachedCount_.reset();  // cannot tell later whether it is still right
        return count;
    }
}

}  // namespace ovrel
