#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <algorithm>
#include <random>

#include "ovrel/sqlite_storage.h"
#include "platform/sqlite/sqlite.h"
#include "tests/ovrel/support/ovrel_test_support.h"

using namespace ovrel;
using ovrel_testing::makeEvent;

namespace {

int modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 0777);
}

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
    EXPECT_EQ(modeOf(dir_.filePath("caches")), 0700);
    EXPECT_EQ(modeOf(dir_.filePath("caches/app")), 0700);
    EXPECT_EQ(modeOf(storePath()), 0600);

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
        ASSERT_TRUE(storage) << c.what;
        EXPECT_EQ(storage->eventsCount(), std::optional<std::uint64_t>(0)) << c.what;
        EXPECT_TRUE(storage->addEvent(makeEvent("new", "e"))) << c.what;

        const QStringList aside = movedAside(path);
        ASSERT_EQ(aside.size(), 1) << c.what;
        QFile moved(QDir(dir.path()).filePath(aside.front()));
        ASSERT_TRUE(moved.open(QIODevice::ReadOnly)) << c.what;
        EXPECT_EQ(moved.readAll(), before) << c.what;  // kept byte for byte
    }
}

TEST_F(SQLiteStorageTest, RefusesAPathItCannotCreate) {
    QFile blocker(dir_.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(OVSQLiteStorage::open(dir_.filePath("file/sub/store")), nullptr);  // a file where a folder must be
    EXPECT_EQ(OVSQLiteStorage::open(QString()), nullptr);
    EXPECT_TRUE(QFileInfo(dir_.filePath("file")).isFile());
}
