#include "platform/sqlite/sqlite.h"

#include "platform/core/log.h"
#include "platform/core/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace platform::sqlite {

Statement::Statement(Statement&& other) noexcept : stmt_(other.stmt_), db_(other.db_) { other.stmt_ = nullptr; }

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = other.stmt_;
        db_ = other.db_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Statement& Statement::bind(int index, double value) {
    sqlite3_bind_double(stmt_, index, value);
    return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bindBlob(int index, const void* data, std::size_t size) {
    // A zero-length blob is still a blob, never NULL.
    static const char empty = 0;
    sqlite3_bind_blob(stmt_, index, size ? data : &empty, static_cast<int>(size), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bindNull(int index) {
    sqlite3_bind_null(stmt_, index);
    return *this;
}

int Statement::step() { return sqlite3_step(stmt_); }

Status<Error> Statement::run() {
    int rc;
    while ((rc = sqlite3_step(stmt_)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
        Error e{rc, sqlite3_errmsg(db_)};
        sqlite3_reset(stmt_);
        return Status<Error>::failure(e);
    }
    sqlite3_reset(stmt_);
    return {};
}

void Statement::reset() { sqlite3_reset(stmt_); }

bool Statement::isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

std::vector<std::uint8_t> Statement::blob(int column) const {
    auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    int n = sqlite3_column_bytes(stmt_, column);
    return p ? std::vector<std::uint8_t>(p, p + n) : std::vector<std::uint8_t>();
}

Expected<std::unique_ptr<Database>, Error> Database::open(const std::string& path) {
    bool memory = path == ":memory:";
    if (!memory) {
        // Create the file ourselves so it gets mode 0600 whatever the umask.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) {
            return Expected<std::unique_ptr<Database>, Error>::failure(
                Error{SQLITE_CANTOPEN, "cannot open " + path + ": " + std::strerror(errno)});
        }
        ::close(fd);
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Error e{rc, db ? sqlite3_errmsg(db) : "out of memory"};
        sqlite3_close(db);
        return Expected<std::unique_ptr<Database>, Error>::failure(e);
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_extended_result_codes(db, 1);
    std::unique_ptr<Database> database(new Database(db, path));
    // Reading the schema proves the file is a database; a foreign file fails here. The page
    // cache is kept at 512 KiB rather than SQLite's 2 MiB: the databases are small, read mostly
    // whole at a start (where the system's file cache serves them as fast), and a full cache
    // would stay resident for the rest of the run.
    for (const char* pragma : {"PRAGMA foreign_keys=ON", memory ? "PRAGMA journal_mode=MEMORY" : "PRAGMA journal_mode=WAL",
                               "PRAGMA synchronous=NORMAL", "PRAGMA cache_size=-512"}) {
        if (auto s = database->exec(pragma); !s) return Expected<std::unique_ptr<Database>, Error>::failure(s.error());
    }
    if (!memory) {
        for (const char* suffix : {"-wal", "-shm"}) ::chmod((path + suffix).c_str(), 0600);
        // The file was just opened for writing above, so SQLite keeping it read-only can only
        // come from its header: a write version SQLite does not write (byte 18, one flipped bit
        // away from the usual 2). Every later write would fail; like any other damaged header,
        // it is reported as damage so that the file is moved aside and rebuilt.
        if (sqlite3_db_readonly(db, "main") == 1) {
            return Expected<std::unique_ptr<Database>, Error>::failure(
                Error{SQLITE_CORRUPT, path + " opens only for reading: its header names a write version SQLite does not write"});
        }
    }
    return database;
}

Database::~Database() {
    if (db_) sqlite3_close_v2(db_);
}

Status<Error> Database::exec(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        Error e{rc, message ? message : sqlite3_errmsg(db_)};
        sqlite3_free(message);
        return Status<Error>::failure(e);
    }
    return {};
}

Expected<Statement, Error> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) return Expected<Statement, Error>::failure(Error{rc, sqlite3_errmsg(db_)});
    return Statement(stmt, db_);
}

std::int64_t Database::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int Database::changes() const { return sqlite3_changes(db_); }

std::string Database::errorMessage() const { return sqlite3_errmsg(db_); }

Database::Transaction::Transaction(Database& db) : db_(db), depth_(db.depth_) {
    std::string sql = depth_ == 0 ? "BEGIN IMMEDIATE" : "SAVEPOINT sp" + std::to_string(depth_);
    began_ = static_cast<bool>(db_.exec(sql));
    if (began_) ++db_.depth_;
}

Status<Error> Database::Transaction::commit() {
    if (!began_ || done_) return Status<Error>::failure(Error{SQLITE_MISUSE, "transaction is not open"});
    std::string sql = depth_ == 0 ? "COMMIT" : "RELEASE sp" + std::to_string(depth_);
    auto status = db_.exec(sql);
    if (status) {
        done_ = true;
        --db_.depth_;
    }
    return status;
}

Database::Transaction::~Transaction() {
    if (!began_ || done_) return;
    if (depth_ == 0) {
        db_.exec("ROLLBACK");
    } else {
        std::string sp = "sp" + std::to_string(depth_);
        db_.exec("ROLLBACK TO " + sp);
        db_.exec("RELEASE " + sp);
    }
    --db_.depth_;
}

bool looksLikeSQLite(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char header[16] = {};
    in.read(header, sizeof header);
    auto n = in.gcount();
    if (n == 0) return true;
    return n == 16 && std::memcmp(header, "SQLite format 3\0", 16) == 0;
}

bool isDamage(int code, std::string_view message) {
    const int primary = code & 0xFF;
    if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return true;
    // SQLite reports a schema format newer than it knows with the generic error code; only the
    // message tells it apart. No other SQLITE_ERROR message contains this text.
    return primary == SQLITE_ERROR && message.find("unsupported file format") != std::string_view::npos;
}

std::optional<std::string> moveDatabaseAside(const std::string& path) {
    auto moved = platform::moveAside(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!moved) return std::nullopt;
    const std::string target = QFile::encodeName(*moved).toStdString();
    for (const char* suffix : {"-wal", "-journal"}) {
        std::error_code ec;
        if (std::filesystem::exists(path + suffix, ec)) std::filesystem::rename(path + suffix, target + suffix, ec);
        if (ec) platform::log("Could not move " + path + suffix + " aside: " + ec.message());
    }
    std::error_code ec;
    std::filesystem::remove(path + "-shm", ec);
    return target;
}

}  // namespace platform::sqlite
