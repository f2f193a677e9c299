#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <random>

#include "ovrel/sqlite_storage.h"
#include "platform/sqlite/sqlite.h"
#include "tests/ovrel/support/ovrel_test_support.h"
#include "tests/support/file_mode.h"
#include "tests/support/sqlite_files.h"

using namespace ovrel;
using ovrel_testing::makeEvent;
using testing_support::modeOf;

namespace {

std::vector<std::string> idsOf(const std::vector<OVStatisticEvent>& events) {
    std::vector<std::string> ids;
    for (const auto& e : events) ids.push_back(e.identifier);
    return ids;
}

// Files in the folder whose names start with the store's name followed by ".damaged".
QStringList movedAside(const QString& storePath) {
    QFileInfo info(storePath);
    return QDir(info.absolutePath()).entryList({info.fileName() + ".damaged*"}, QDir::Files);
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A store file with three events ("a", "b", "c") in which the first page of each named table or
// index is damaged: the header and the schema read fine, so the file opens, but whatever reads
// those pages fails.
void writeStoreWithDamagedPages(const QString& path, const std::vector<std::string>& objects) {
    {
        auto storage = OVSQLiteStorage::open(path);
        ASSERT_TRUE(storage);
        ASSERT_TRUE(storage->addEvents({makeEvent("a", "e", 1), makeEvent("b", "e", 2), makeEvent("c", "e", 3)}));
    }  // the last connection closes and folds the write-ahead log into the file
    ASSERT_FALSE(QFileInfo::exists(path + "-wal"));
    std::vector<std::int64_t> pages;
    std::int64_t pageSize = 0;
    {
        auto db = platform::sqlite::Database::open(QFile::encodeName(path).toStdString());
        ASSERT_TRUE(db);
        for (const auto& name : objects) {
            auto root = (*db)->prepare("SELECT rootpage FROM sqlite_master WHERE name = ?1");
            ASSERT_TRUE(root);
            root->bind(1, name);
            ASSERT_EQ(root->step(), SQLITE_ROW) << name;
            pages.push_back(root->int64(0));
            ASSERT_GT(pages.back(), 1) << "must not share the header page";
        }
        auto size = (*db)->prepare("PRAGMA page_size");
        ASSERT_TRUE(size);
        ASSERT_EQ(size->step(), SQLITE_ROW);
        pageSize = size->int64(0);
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    for (std::int64_t page : pages) {
        // The first byte of a b-tree page says what kind of page it is; 0 is none.
        ASSERT_TRUE(file.seek((page - 1) * pageSize));
        ASSERT_EQ(file.write(QByteArray(1, '\0')), 1);
    }
}

class SQLiteStorageTest : public ::testing::Test {
protected:
    QString storePath() const { return dir_.filePath(QStringLiteral("caches/app/") + kOVEventStoreFileName); }
    QTemporaryDir dir_;
};

}  // namespace

TEST_F(SQLiteStorageTest, FetchesOldestFirstWithALimit) {
    auto storage = OVSQLiteStorage::open(storePath());
    ASSERT_TRUE(storage);
    // Stored in shuffled order: the fetch order comes from the dates.
    std::vector<OVStatisticEvent> events;
    for (int i = 0; i < 30; ++i) events.push_back(makeEvent("id" + std::to_string(100 + i), "e", i));
    auto shuffled = events;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
    for (const auto& e : shuffled) ASSERT_TRUE(storage->addEvent(e));
    EXPECT_EQ(storage->eventsCount(), std::optional<std::uint64_t>(30));

    auto first25 = storage->fetchEvents(25);
    ASSERT_TRUE(first25.hasValue());
    EXPECT_EQ(idsOf(*first25), idsOf(std::vector<OVStatisticEvent>(events.begin(), events.begin() + 25)));
    auto all = storage->fetchEvents(0);
    ASSERT_TRUE(all.hasValue());
    EXPECT_EQ(idsOf(*all), idsOf(events));
}

TEST_F(SQLiteStorageTest, KeepsEveryFieldAndRemovesByIdentifier) {
    auto storage = OVSQLiteStorage::open(storePath());
    ASSERT_TRUE(storage);
    OVStatisticEvent full = makeEvent("A", "full", 1);
    full.date = *full.date + std::chrono::nanoseconds(123456789);
    full.payload = nlohmann::json{{"nested", {{"k", {1, 2.5, "x", nullptr, true}}}}, {"text", "é\"\\"}};
    full.parameters = nlohmann::json{{"uuid", "dev"}, {"big", 18446744073709551615ull}, {"neg", -5}};
    OVStatisticEvent bare("B", "bare");  // no payload, parameters or date
    OVStatisticEvent twin = makeEvent("A", "twin", 2);
    OVStatisticEvent other = makeEvent("C", "other", 3);
    ASSERT_TRUE(storage->addEvents({full, bare, twin, other}));
    EXPECT_TRUE(storage->addEvents({}));

    auto fetched = storage->fetchEvents(0);
    ASSERT_TRUE(fetched.hasValue());
    ASSERT_EQ(fetched->size(), 4u);
    EXPECT_EQ((*fetched)[0], bare);  // no date sorts first
    EXPECT_EQ((*fetched)[1], full);
    EXPECT_FALSE((*fetched)[0].payload.has_value());
    EXPECT_FALSE((*fetched)[0].parameters.has_value());

    // Removal goes by identifier: both records of "A" go, whichever object is handed in.
    EXPECT_TRUE(storage->removeEvent(makeEvent("A", "any name")));
    EXPECT_TRUE(storage->removeEvent(makeEvent("not stored", "x")));
    EXPECT_TRUE(storage->removeEvents({}));
    fetched = storage->fetchEvents(0);
    ASSERT_TRUE(fetched.hasValue());
    EXPECT_EQ(idsOf(*fetched), (std::vector<std::string>{"B", "C"}));
}

TEST_F(SQLiteStorageTest, CreatesPrivateFoldersAndSurvivesReopening) {
    {
        auto storage = OVSQLiteStorage::open(storePath());
        ASSERT_TRUE(storage);
        ASSERT_TRUE(storage->addEvent(makeEvent("kept", "e")));
        // A second instance on the same file (a host restarting its statistics while the old
        // one finishes) and the first see each other's changes in their counts.
        auto second = OVSQLiteStorage::open(storePath());
        ASSERT_TRUE(second);
        EXPECT_EQ(storage->eventsCount(), std::optional<std::uint64_t>(1));
        EXPECT_EQ(second->eventsCount(), std::optional<std::uint64_t>(1));
        ASSERT_TRUE(second->addEvents({makeEvent("x", "e"), makeEvent("x", "e"), makeEvent("y", "e")}));
        EXPECT_EQ(storage->eventsCount(), std::optional<std::uint64_t>(4));
        ASSERT_TRUE(storage->removeEvent(makeEvent("x", "e")));
        EXPECT_EQ(storage->eventsCount(), std::optional<std::uint64_t>(2));
        EXPECT_EQ(second->eventsCount(), std::optional<std::uint64_t>(2));
        ASSERT_TRUE(second->removeEvent(makeEvent("y", "e")));
        EXPECT_EQ(storage->eventsCount(), std::optional<std::uint64_t>(1));
    }
    EXPECT_EQ(modeOf(dir_.filePath("caches")), 0700u);
    EXPECT_EQ(modeOf(dir_.filePath("caches/app")), 0700u);
    EXPECT_EQ(modeOf(storePath()), 0600u);

    auto reopened = OVSQLiteStorage::open(storePath());
    ASSERT_TRUE(reopened);
    auto fetched = reopened->fetchEvents(0);
    ASSERT_TRUE(fetched.hasValue());
    EXPECT_EQ(idsOf(*fetched), std::vector<std::string>{"kept"});
    EXPECT_TRUE(movedAside(storePath()).isEmpty());
}

// A file the store cannot use is moved aside with its contents, and a new store starts.
TEST_F(SQLiteStorageTest, MovesAsideFilesItCannotUse) {
    struct Case {
        const char* what;
        std::function<void(const std::string& path)> make;
    };
    const Case cases[] = {
        {"not a database", [](const std::string& path) {
             QFile file(QString::fromStdString(path));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(4096, 'x'));
         }},
        {"a database with SQLite's header but damaged pages", [](const std::string& path) {
             QFile file(QString::fromStdString(path));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             QByteArray bytes("SQLite format 3\0", 16);
             bytes.append(QByteArray(8192, '\xA5'));
             file.write(bytes);
         }},
        {"another program's database", [](const std::string& path) {
             auto db = platform::sqlite::Database::open(path);
             ASSERT_TRUE(db);
             ASSERT_TRUE((*db)->exec("CREATE TABLE foreign_data (x); INSERT INTO foreign_data VALUES (1)"));
         }},
        {"another version of this schema", [](const std::string& path) {
             auto db = platform::sqlite::Database::open(path);
             ASSERT_TRUE(db);
             ASSERT_TRUE((*db)->exec("PRAGMA application_id = 1331057228; PRAGMA user_version = 99;"
                                     "CREATE TABLE statistic_event (identifier TEXT)"));
         }},
        {"this schema with one column renamed", [](const std::string& path) {
             {
                 auto storage = OVSQLiteStorage::open(QString::fromStdString(path));
                 ASSERT_TRUE(storage);
                 ASSERT_TRUE(storage->addEvent(makeEvent("old", "e")));
             }
             auto db = platform::sqlite::Database::open(path);
             ASSERT_TRUE(db);
             ASSERT_TRUE((*db)->exec("ALTER TABLE statistic_event RENAME COLUMN payload TO payload_"));
         }},
        {"a header naming an unknown schema format", [](const std::string& path) {
             ASSERT_TRUE(OVSQLiteStorage::open(QString::fromStdString(path)));
             ASSERT_TRUE(testing_support::markUnknownSchemaFormat(path));
         }},
        {"this schema with the event table made a view", [](const std::string& path) {
             ASSERT_TRUE(OVSQLiteStorage::open(QString::fromStdString(path)));
             auto db = platform::sqlite::Database::open(path);
             ASSERT_TRUE(db);
             ASSERT_TRUE((*db)->exec("ALTER TABLE statistic_event RENAME TO statistic_event_kept;"
                                     "CREATE VIEW statistic_event AS SELECT * FROM statistic_event_kept"));
         }},
        {"this schema with a trigger naming a table that is gone", [](const std::string& path) {
             ASSERT_TRUE(OVSQLiteStorage::open(QString::fromStdString(path)));
             auto db = platform::sqlite::Database::open(path);
             ASSERT_TRUE(db);
             ASSERT_TRUE((*db)->exec("CREATE TABLE copies (identifier TEXT);"
                                     "CREATE TRIGGER copy AFTER INSERT ON statistic_event"
                                     " BEGIN INSERT INTO copies VALUES (new.identifier); END;"
                                     "DROP TABLE copies"));
         }},
        {"a header whose write version keeps the file read-only", [](const std::string& path) {
             {
                 auto storage = OVSQLiteStorage::open(QString::fromStdString(path));
                 ASSERT_TRUE(storage);
                 ASSERT_TRUE(storage->addEvent(makeEvent("old", "e")));
             }
             ASSERT_TRUE(testing_support::flipWriteVersionBit(path));
         }},
    };
    for (const auto& c : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(kOVEventStoreFileName);
        c.make(QFile::encodeName(path).toStdString());
        QFile original(path);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly)) << c.what;
        const QByteArray before = original.readAll();
        original.close();

        auto storage = OVSQLiteStorage::open(path);
        if (!storage) {
            ADD_FAILURE() << c.what << ": no store";
            continue;
        }
        EXPECT_EQ(storage->eventsCount(), std::optional<std::uint64_t>(0)) << c.what;
        EXPECT_TRUE(storage->addEvent(makeEvent("new", "e"))) << c.what;
        EXPECT_EQ(storage->eventsCount(), std::optional<std::uint64_t>(1)) << c.what;

        const QStringList aside = movedAside(path);
        ASSERT_EQ(aside.size(), 1) << c.what;
        QFile moved(QDir(dir.path()).filePath(aside.front()));
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly)) << c.what;
        EXPECT_EQ(moved.readAll(), before) << c.what;  // kept byte for byte
    }
}

// Damage that shows only when the events are first used is handled like damage found at opening:
// the file is moved aside as it is, and the call goes on against a new, empty store.
TEST_F(SQLiteStorageTest, MovesAsideAFileWhosePagesAreDamaged) {
    struct Case {
        const char* firstUse;
        std::vector<std::string> damaged;  // tables and indexes whose first page is damaged
        std::function<void(OVSQLiteStorage&)> use;
    };
    const std::vector<std::string> table = {"statistic_event"};
    // Counting reads an index rather than the table.
    const std::vector<std::string> indexes = {"statistic_event_date", "statistic_event_identifier"};
    const Case cases[] = {
        {"fetch", table, [](OVSQLiteStorage& storage) {
             auto fetched = storage.fetchEvents(0);
             ASSERT_TRUE(fetched.hasValue()) << fetched.error();
             EXPECT_TRUE(fetched->empty());
         }},
        {"count", indexes, [](OVSQLiteStorage& storage) { EXPECT_EQ(storage.eventsCount(), std::optional<std::uint64_t>(0)); }},
        {"add", table, [](OVSQLiteStorage& storage) { EXPECT_TRUE(storage.addEvent(makeEvent("new", "e", 9))); }},
        {"remove", table, [](OVSQLiteStorage& storage) { EXPECT_TRUE(storage.removeEvent(makeEvent("b", "e"))); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstUse);
        QTemporaryDir dir;
        const QString path = dir.filePath(kOVEventStoreFileName);
        writeStoreWithDamagedPages(path, c.damaged);
        const QByteArray damaged = readFile(path);

        auto storage = OVSQLiteStorage::open(path);
        ASSERT_TRUE(storage) << "the schema reads fine, so the file opens";
        EXPECT_TRUE(movedAside(path).isEmpty());
        c.use(*storage);

        const QStringList aside = movedAside(path);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(readFile(QDir(dir.path()).filePath(aside.front())), damaged) << "kept byte for byte";
        // The new store works for everything afterwards.
        EXPECT_TRUE(storage->addEvent(makeEvent("later", "e", 10)));
        auto fetched = storage->fetchEvents(0);
        ASSERT_TRUE(fetched.hasValue());
        const std::vector<std::string> expected =
            std::string(c.firstUse) == "add" ? std::vector<std::string>{"new", "later"} : std::vector<std::string>{"later"};
        EXPECT_EQ(idsOf(*fetched), expected);
        EXPECT_EQ(storage->eventsCount(), std::optional<std::uint64_t>(expected.size()));
    }
}

// Additions and removals that cannot be saved (another connection holds the write lock past the
// busy time-out) are kept and saved with the next save that succeeds.
TEST_F(SQLiteStorageTest, KeepsWhatItCouldNotSaveForTheNextSave) {
    auto storage = OVSQLiteStorage::open(storePath());
    ASSERT_TRUE(storage);
    ASSERT_TRUE(storage->addEvents({makeEvent("sent", "e", 1), makeEvent("waiting", "e", 2)}));
    auto other = platform::sqlite::Database::open(QFile::encodeName(storePath()).toStdString());
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->exec("BEGIN IMMEDIATE"));

    EXPECT_FALSE(storage->addEvent(makeEvent("new", "e", 3)));
    EXPECT_FALSE(storage->removeEvent(makeEvent("sent", "e")));
    // Meanwhile an event waiting for removal is not handed out again (it would be sent twice);
    // the unsaved addition is neither fetched nor counted yet.
    auto fetched = storage->fetchEvents(0);
    ASSERT_TRUE(fetched.hasValue());
    EXPECT_EQ(idsOf(*fetched), std::vector<std::string>{"waiting"});
    fetched = storage->fetchEvents(1);
    ASSERT_TRUE(fetched.hasValue());
    EXPECT_EQ(idsOf(*fetched), std::vector<std::string>{"waiting"}) << "the limit counts what is handed out";

    ASSERT_TRUE((*other)->exec("ROLLBACK"));
    EXPECT_TRUE(storage->addEvent(makeEvent("after", "e", 4)));
    fetched = storage->fetchEvents(0);
    ASSERT_TRUE(fetched.hasValue());
    EXPECT_EQ(idsOf(*fetched), (std::vector<std::string>{"waiting", "new", "after"}));
    EXPECT_TRUE(storage->flush()) << "nothing is left to save";

    // What another instance on the file sees is what was saved.
    auto second = OVSQLiteStorage::open(storePath());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->eventsCount(), std::optional<std::uint64_t>(3));
}

// A removal that fails for one identifier does not keep the others of its batch stored (they
// would be sent again); only that event stays.
TEST_F(SQLiteStorageTest, SkipsOnlyTheRemovalThatFails) {
    auto storage = OVSQLiteStorage::open(storePath());
    ASSERT_TRUE(storage);
    ASSERT_TRUE(storage->addEvents({makeEvent("a", "e", 1), makeEvent("stuck", "e", 2), makeEvent("b", "e", 3),
                                    makeEvent("other", "e", 4)}));
    {
        auto db = platform::sqlite::Database::open(QFile::encodeName(storePath()).toStdString());
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->exec("CREATE TRIGGER refuse BEFORE DELETE ON statistic_event WHEN old.identifier = 'stuck'"
                                " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    EXPECT_FALSE(storage->removeEvents({makeEvent("a", "e"), makeEvent("stuck", "e"), makeEvent("b", "e")}));
    auto fetched = storage->fetchEvents(0);
    ASSERT_TRUE(fetched.hasValue());
    EXPECT_EQ(idsOf(*fetched), (std::vector<std::string>{"stuck", "other"}));
    EXPECT_EQ(storage->eventsCount(), std::optional<std::uint64_t>(2));
    EXPECT_TRUE(storage->flush()) << "a skipped removal is not retried on its own";
}

TEST_F(SQLiteStorageTest, RefusesAPathItCannotCreate) {
    QFile blocker(dir_.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(OVSQLiteStorage::open(dir_.filePath("file/sub/store")), nullptr);  // a file where a folder must be
    EXPECT_EQ(OVSQLiteStorage::open(QString()), nullptr);
    EXPECT_TRUE(QFileInfo(dir_.filePath("file")).isFile());
}
