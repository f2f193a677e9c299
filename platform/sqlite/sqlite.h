#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/expected.h"

namespace platform::sqlite {

struct Error {
    int code = SQLITE_ERROR;  // SQLite result code
    std::string message;
};

class Database;

// A prepared statement; values are always bound, never spliced into SQL text.
class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    ~Statement();

    // Parameters are 1-based like SQLite's.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Statement& bindBlob(int index, const void* data, std::size_t size);
    Statement& bindBlob(int index, const std::vector<std::uint8_t>& data) { return bindBlob(index, data.data(), data.size()); }
    Statement& bindNull(int index);

    // SQLITE_ROW: a row is ready; SQLITE_DONE: finished; anything else is an error code.
    int step();
    // Runs to completion; the error of the failing step otherwise.
    Status<Error> run();
    void reset();  // ready to bind and step again (keeps bindings unless rebound)

    bool isNull(int column) const;
    std::int64_t int64(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::vector<std::uint8_t> blob(int column) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    friend class Database;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

// One SQLite connection. Not shared between threads without outside serialisation.
class Database {
public:
    // Opens or creates the file (mode 0600, WAL journal, foreign keys on, busy time-out 5 s).
    // ":memory:" opens a private in-memory database. A file that SQLite would keep read-only
    // although it can be written (its header forbids writing) fails with SQLITE_CORRUPT: damage.
    static Expected<std::unique_ptr<Database>, Error> open(const std::string& path);
    ~Database();

    Status<Error> exec(std::string_view sql);  // statements without values only
    Expected<Statement, Error> prepare(std::string_view sql);
    std::int64_t lastInsertRowId() const;
    int changes() const;
    std::string errorMessage() const;
    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }

    // Nestable transaction: the outermost begins with BEGIN IMMEDIATE and commits at the end;
    // inner levels use savepoints. Anything but commit() before destruction rolls back.
    class Transaction {
    public:
        explicit Transaction(Database& db);
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        ~Transaction();
        Status<Error> commit();
        bool ok() const { return began_; }

    private:
        Database& db_;
        int depth_;
        bool began_ = false;
        bool done_ = false;
    };

    int transactionDepth() const { return depth_; }

private:
    Database(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    sqlite3* db_;
    std::string path_;
    int depth_ = 0;
};

// True when the file exists and starts with the SQLite header (or is empty).
bool looksLikeSQLite(const std::string& path);

// True for the errors that mean the file itself is damaged or not a database: SQLITE_CORRUPT and
// SQLITE_NOTADB in any extended form, and a header naming a schema format this library cannot
// read (SQLITE_ERROR "unsupported file format"); as opposed to busy, locked or read-only. The
// message is the one SQLite gave with the code (sqlite3_errmsg). A file whose header keeps it
// read-only is refused by Database::open as SQLITE_CORRUPT, so it counts here too.
bool isDamage(int code, std::string_view message);

// Moves a database file that cannot be used aside (platform::moveAside: a ".damaged-<time>"
// name beside it, logged) together with its "-wal" and "-journal" files, which belong to the
// moved file: a new database at the old name must never replay them. The "-shm" index is
// removed. The caller makes sure no connection has the file open. The new path of the database
// file, or none when it does not exist or could not be moved.
std::optional<std::string> moveDatabaseAside(const std::string& path);

}  // namespace platform::sqlite
