/*
 * Exercises the SQLite wrapper against real databases, some in memory and some as files in a
 * temporary folder that goes with the test. The first tests follow values and nested transactions
 * through one open connection. The later ones look at the file itself: its permissions, the check
 * that tells a database from other content, the move of a broken database out of the way, and
 * which error codes and messages count as damage. Tests that inspect or edit a database file first
 * let the connection go out of scope, so that it is closed by then.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sys/stat.h>

#include <fstream>

#include "platform/sqlite/sqlite.h"
#include "tests/support/sqlite_files.h"

using platform::sqlite::Database;

namespace {

// A failed open is recorded as a test failure with the wrapper's message, and the caller gets a
// null pointer. The message is read only on failure, because a successful result holds no error.
std::unique_ptr<Database> openOrFail(const std::string& path) {
    auto db = Database::open(path);
    EXPECT_TRUE(db.hasValue()) << (db ? "" : db.error().message);
    return db ? std::move(db.value()) : nullptr;
}

// COUNT(*) yields exactly one row even for an empty table, so a single step is enough before
// column 0 is read. The table must be named t.
int count(Database& db) {
    auto st = db.prepare("SELECT COUNT(*) FROM t");
    st->step();
    return static_cast<int>(st->int64(0));
}

}  // namespace

TEST(Sqlite, BoundValuesRoundTripAndSqlInValuesStaysData) {
    auto db = openOrFail(":memory:");
    ASSERT_TRUE(db->exec("CREATE TABLE t (i INTEGER, r REAL, s TEXT, b BLOB)"));
    auto insert = db->prepare("INSERT INTO t VALUES (?, ?, ?, ?)");
    ASSERT_TRUE(insert);
    // Pasted into the SQL text, the quote and parenthesis would close the VALUES list and start a
    // second statement. Bound as a value, the string has to come back unchanged.
    std::string hostile = "x'); DROP TABLE t; --";
    std::vector<std::uint8_t> blob{0, 1, 2, 0, 255};
    // Parameters are numbered from 1, while the columns read back below are numbered from 0. The
    // integer needs more than 32 bits, and 0.25 is exact in binary, so plain equality works for
    // both.
    ASSERT_TRUE(insert->bind(1, std::int64_t{1} << 62).bind(2, 0.25).bind(3, hostile).bindBlob(4, blob).run());
    // The same statement runs a second time with all four parameters bound again, now with a NULL
    // text and an empty blob.
    ASSERT_TRUE(insert->bind(1, 2).bind(2, 0.5).bindNull(3).bindBlob(4, std::vector<std::uint8_t>{}).run());

    // Descending order puts the row with 1 << 62 ahead of the row with 2, so the two steps meet
    // the rows in a known order.
    auto select = db->prepare("SELECT i, r, s, b FROM t ORDER BY i DESC");
    ASSERT_EQ(select->step(), SQLITE_ROW);
    EXPECT_EQ(select->int64(0), std::int64_t{1} << 62);
    EXPECT_EQ(select->real(1), 0.25);
    EXPECT_EQ(select->text(2), hostile);
    EXPECT_EQ(select->blob(3), blob);
    ASSERT_EQ(select->step(), SQLITE_ROW);
    EXPECT_TRUE(select->isNull(2));
    EXPECT_FALSE(select->isNull(3));  // an empty blob is not NULL
    EXPECT_EQ(select->step(), SQLITE_DONE);
}

TEST(Sqlite, NestedTransactionsCommitOrRollBackByLevel) {
    auto db = openOrFail(":memory:");
    ASSERT_TRUE(db->exec("CREATE TABLE t (v INTEGER)"));
    {
        Database::Transaction outer(*db);
        ASSERT_TRUE(outer.ok());
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)"));
        {
            Database::Transaction inner(*db);
            ASSERT_TRUE(db->exec("INSERT INTO t VALUES (2)"));
            // not committed: only the inner work is undone
        }
        {
            Database::Transaction inner(*db);
            ASSERT_TRUE(db->exec("INSERT INTO t VALUES (3)"));
            ASSERT_TRUE(inner.commit());
        }
        // The inner commit alone does not make row 3 permanent; it lasts because the outer level
        // commits too.
        ASSERT_TRUE(outer.commit());
    }
    // Rows 1 and 3 remain; row 2 went with the inner transaction that ended without a commit.
    EXPECT_EQ(count(*db), 2);
    {
        Database::Transaction abandoned(*db);
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES (4)"));
    }
    // Row 4 was undone when its transaction left scope, so the count is the same as before the
    // block.
    EXPECT_EQ(count(*db), 2);
    EXPECT_EQ(db->transactionDepth(), 0);
}

TEST(Sqlite, FileIsPrivateAndForeignFilesAreRefused) {
    QTemporaryDir dir;
    std::string path = dir.filePath("db.sqlite").toStdString();
    {
        auto db = openOrFail(path);
        ASSERT_TRUE(db->exec("CREATE TABLE t (v INTEGER)"));
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(platform::sqlite::looksLikeSQLite(path));

    std::string junk = dir.filePath("junk").toStdString();
    std::ofstream(junk) << "this is not a database, it is a text file of some length";
    EXPECT_FALSE(platform::sqlite::looksLikeSQLite(junk));
    auto refused = Database::open(junk);
    ASSERT_FALSE(refused.hasValue());
    EXPECT_FALSE(refused.error().message.empty());

    auto bad = openOrFail(":memory:");
    auto st2 = bad->prepare("SELEC nonsense");
    EXPECT_FALSE(st2.hasValue());
}

TEST(Sqlite, DamagedDatabaseMovesAsideWithItsLogsSoANewFileStartsClean) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("store.sqlite").toStdString();
    auto write = [](const std::string& file, const char* text) { std::ofstream(file) << text; };
    write(path, "damaged");
    write(path + "-wal", "wal");
    write(path + "-journal", "journal");
    write(path + "-shm", "shm");

    const auto moved = platform::sqlite::moveDatabaseAside(path);
    ASSERT_TRUE(moved);
    EXPECT_NE(*moved, path);
    auto exists = [](const std::string& file) {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0;
    };
    // The empty suffix stands for the database file itself. SQLite finds its logs by these names,
    // so one left behind would be taken for the new database's own.
    for (const char* suffix : {"", "-wal", "-journal", "-shm"}) {
        SCOPED_TRACE(suffix);
        EXPECT_FALSE(exists(path + suffix));
    }
    EXPECT_TRUE(exists(*moved));
    EXPECT_TRUE(exists(*moved + "-wal"));
    EXPECT_TRUE(exists(*moved + "-journal"));

    auto fresh = openOrFail(path);
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->exec("CREATE TABLE t (i INTEGER)"));
    // With no file at the path there is nothing to move, and the result tests as false.
    EXPECT_FALSE(platform::sqlite::moveDatabaseAside(dir.filePath("absent.sqlite").toStdString()));
}

TEST(Sqlite, OnlyCorruptionCountsAsDamage) {
    EXPECT_TRUE(platform::sqlite::isDamage(SQLITE_CORRUPT, "database disk image is malformed"));
    EXPECT_TRUE(platform::sqlite::isDamage(SQLITE_NOTADB, "file is not a database"));
    // An extended code carries its primary code in the low byte: SQLITE_CORRUPT_INDEX is 779, and
    // 779 & 255 is 11, SQLITE_CORRUPT. It counts without help from the message.
    EXPECT_TRUE(platform::sqlite::isDamage(SQLITE_CORRUPT_INDEX, ""));
    // The generic code is damage only through its message: this wording counts, a missing table
    // does not, and the same wording under SQLITE_BUSY does not either.
    EXPECT_TRUE(platform::sqlite::isDamage(SQLITE_ERROR, "cannot begin a write: unsupported file format"));
    EXPECT_FALSE(platform::sqlite::isDamage(SQLITE_ERROR, "no such table: t"));
    EXPECT_FALSE(platform::sqlite::isDamage(SQLITE_BUSY, "unsupported file format"));
    EXPECT_FALSE(platform::sqlite::isDamage(SQLITE_READONLY, "attempt to write a readonly database"));
    EXPECT_FALSE(platform::sqlite::isDamage(SQLITE_OK, "not an error"));
}

// A header that SQLite refuses to use as it is: a schema format newer than SQLite knows (refused
// when it is first read, with the generic error code), or a write version SQLite never writes
// (the file would open read-only and refuse every write). Either is damage at opening.
TEST(Sqlite, AHeaderThatKeepsTheFileFromUseIsDamage) {
    const struct {
        const char* what;
        bool (*edit)(const std::string&);
    } cases[] = {
        {"unknown schema format", testing_support::markUnknownSchemaFormat},
        {"write version flipped from 2 to 3", testing_support::flipWriteVersionBit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const std::string path = dir.filePath("header.sqlite").toStdString();
        {
            auto db = openOrFail(path);
            ASSERT_TRUE(db);
            ASSERT_TRUE(db->exec("CREATE TABLE t (i INTEGER); INSERT INTO t VALUES (1)"));
        }
        ASSERT_TRUE(c.edit(path));
        auto db = platform::sqlite::Database::open(path);
        // The error is copied out only when the open failed; otherwise a default one stands in
        // until the assertion below ends the test.
        const platform::sqlite::Error error = db ? platform::sqlite::Error{} : db.error();
        ASSERT_FALSE(db);
        EXPECT_TRUE(platform::sqlite::isDamage(error.code, error.message)) << error.code << " " << error.message;
    }
}
