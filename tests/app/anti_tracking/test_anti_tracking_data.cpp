/*
 * Checks, with Google Test, how a user's anti-tracking switch, whitelist and funding card are kept
 * in two SQLite files, and how trackers are counted in memory. Data goes in through a controller
 * or through a manager built over it, then is read back by a second controller or manager on the
 * same folder, so a value held just in memory would be noticed. Several tests damage the files
 * between two such lives, which works only after the objects holding them are gone. Log lines are
 * counted by capturing stderr, and observer callbacks arrive on the main queue, which has to be
 * flushed before their number is judged.
 */
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/anti_tracking/anti_tracking_manager.h"
#include "app/database/web_domain_data_controller.h"
#include "app/extension/application_commands.h"
#include "app/services/privacy_user_defaults.h"
#include "app/services/statistics/statistic.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/objectdb/object_database.h"
#include "platform/sqlite/sqlite.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/file_mode.h"
#include "tests/support/qt_wait.h"

using app::CWAntiTrackingDataItem;
using app::CWAntiTrackingDomainItem;
using app::CWSourceCardInformation;
using app::CWWebDomainDataController;
using app::anti_tracking::CWAntiTrackingManager;
using app::anti_tracking::CWTracker;
using testing_support::modeOf;

namespace {

// Works out the file name on its own instead of asking the controller, so a change to the naming
// scheme fails here; existing users' files would no longer be found after such a change. The stem
// is the database name, a hyphen and the 64 lower-case hex digits of the SHA-256 of the UTF-8 user
// name: "AntiTrackingDatabase" gives 20 + 1 + 64 = 85 characters.
QString expectedStem(const char* database, const QString& username) {
    return QString::fromLatin1(database) + QLatin1Char('-') +
           QString::fromLatin1(QCryptographicHash::hash(username.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The result of itemWithDomain is dereferenced unchecked, so pass only a domain for which it
// returns an item.
CWAntiTrackingDomainItem item(const QString& domain) { return *CWAntiTrackingDomainItem::itemWithDomain(domain); }

// Fetches the record anew on each call and keeps the stored order, without sorting. An empty list
// can mean an empty whitelist or no record at all, so a test that must tell them apart asserts the
// record first.
QStringList storedDomains(CWWebDomainDataController& controller) {
    QStringList out;
    if (auto record = controller.antiTrackingDataItem()) {
        for (const auto& stored : record->domainsWhiteListedItems()) out << stored.domain;
    }
    return out;
}

// Equal digits give equal cards, which lets tests compare a stored card with a newly made one. Two
// different digits differ in cardID as well: "4242" yields "card_4242".
CWSourceCardInformation card(const QString& lastFour) {
    CWSourceCardInformation card;
    card.cardID = QStringLiteral("card_") + lastFour;
    card.country = QStringLiteral("DE");
    card.lastFourDigits = lastFour;
    card.expiryMonth = 4;
    card.expiryYear = 2031;
    return card;
}

// Writes garbage over the page that holds a table's rows; the file's header and schema stay good,
// so the file opens and only a read of those rows finds the damage. The file must be closed.
void damageTablePage(const QString& path, const char* table) {
    // Both values are read from the file itself, since the page a table starts on and the page
    // size depend on how the file was created. The ASSERT macros return from this helper alone; a
    // caller carries on after a failure here.
    std::int64_t page = 0, pageSize = 0;
    {
        // The inner scope ends the connection before the file is rewritten as plain bytes. The
        // statements are declared after it and so are destroyed before it.
        auto raw = std::move(platform::sqlite::Database::open(QFile::encodeName(path).toStdString()).value());
        auto root = std::move(raw->prepare("SELECT rootpage FROM sqlite_master WHERE name = ?1").value());
        root.bind(1, table);
        ASSERT_EQ(root.step(), SQLITE_ROW);
        page = root.int64(0);
        auto size = std::move(raw->prepare("PRAGMA page_size").value());
        ASSERT_EQ(size.step(), SQLITE_ROW);
        pageSize = size.int64(0);
    }
    QFile raw(path);
    ASSERT_TRUE(raw.open(QIODevice::ReadWrite));
    // SQLite numbers its pages from 1, so page 3 with a page size of 4096 starts at byte (3 - 1) *
    // 4096 = 8192.
    ASSERT_TRUE(raw.seek((page - 1) * pageSize));
    // Exactly one page is overwritten, so the neighbouring pages keep their content. 0x5a is no
    // valid type byte for a b-tree page, which makes SQLite report corruption when it reads this
    // one.
    ASSERT_EQ(raw.write(QByteArray(int(pageSize), char(0x5a))), pageSize);
}

// A manager over a controller in a temporary folder and the user's own settings, with a clock the
// test moves and the usage events it sent.
struct ManagerFixture {
    // The order matters: the current user is set and the databases are loaded before the manager
    // is made, because a manager takes over the stored switch and whitelist when it is created.
    explicit ManagerFixture(const QString& folder, const QString& user = QStringLiteral("ada@example.com"))
        : controller(CWWebDomainDataController::create(user, folder)) {
        perUser.setCurrentPrivacyUser(user);
        controller->loadDatabases();
        manager = make();
    }
    // Can be called again to stand for a restart over the same controller. The two callbacks hold
    // this fixture's address, so the fixture must stay in place and outlive each manager made
    // here.
    std::unique_ptr<CWAntiTrackingManager> make() {
        CWAntiTrackingManager::Options options;
        // Reads the member at each call, so a test that moves the clock is seen by a manager that
        // already exists.
        options.now = [this] { return now; };
        options.sendEvent = [this](const app::StatisticEvent& event) { events.push_back(event.name()); };
        return CWAntiTrackingManager::create(controller, std::move(options));
    }

    // A fixed UTC time lets start dates be compared for equality, whatever the machine's clock or
    // time zone.
    QDateTime now = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    std::vector<QString> events;
    app_testing::ScopedSettings settingsScope;
    // Built on the store of settingsScope, which therefore has to be declared before it.
    app::CWPrivacyUserDefaults perUser{settingsScope.store()};
    std::shared_ptr<CWWebDomainDataController> controller;
    // Declared last so that it is destroyed first, while the clock, the event list and the
    // controller its callbacks and options refer to still exist.
    std::unique_ptr<CWAntiTrackingManager> manager;
};

// Runs one "AntiTrackingDidFilterRequest" through the extension's command, as a connection's
// worker does, and lets the main queue deliver its report. The command never replies.
void report(const nlohmann::json& payload) {
    // No manager is handed to the command, yet the fixture's manager counts the report, so the way
    // between the two is covered as well. The payload is passed on unchecked, which lets callers
    // send incomplete ones.
    auto message = app::CWBrowserExtensionMessage::make("AntiTrackingDidFilterRequest", payload, 7, 0);
    ASSERT_TRUE(message);
    auto command = std::make_shared<app::CWAntiTrackingDidFilterRequestCommand>(
        *message, [](std::function<void()> work) { platform::DispatchQueue::main()->async(std::move(work)); });
    bool replied = false;
    command->setResponseHandler([&](const app::CWBrowserExtensionMessage&) { replied = true; });
    // sync returns after execute() has finished, so what the command handed to the main queue is
    // already waiting there when it is flushed. With async the flush could come too early and the
    // counts would be read before the report arrived.
    platform::DispatchQueue::global()->sync([&] { command->execute(); });
    ASSERT_TRUE(testing_support::flushMainQueue());
    EXPECT_FALSE(replied) << payload.dump();
}

}  // namespace

// Covers the names and access modes of the files, then reads the records back with a second
// controller. The folder is a subfolder that does not exist yet, so its mode is the one the
// controller gives it and not that of QTemporaryDir.
TEST(WebDomainDatabases, FilesArePerUserOwnerOnlyAndKeepTheirRecordsAcrossReload) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data"));
    const QString ada = QStringLiteral("ada@example.com");
    // The user name is hashed, so one capital letter changes the whole digest. The two users' file
    // names thus stay apart even on a file system that ignores letter case.
    const QString adaCapital = QStringLiteral("Ada@example.com");
    {
        auto controller = CWWebDomainDataController::create(ada, folder);
        controller->loadDatabases();
        auto record = controller->antiTrackingDataItem();
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->antiTrackingEnabled()) << "a new record has the switch off";
        EXPECT_TRUE(record->domainsWhiteListedItems().empty());
        EXPECT_TRUE(record->updateAntiTrackingEnabledState(true));
        // Added before a.example on purpose: the check after the reload then tells insertion order
        // from alphabetical order.
        EXPECT_TRUE(record->addOrUpdateDomainItem(item(QStringLiteral("b.example"))));
        EXPECT_TRUE(record->addOrUpdateDomainItem(item(QStringLiteral("a.example"))));
        controller->setSourceCardInformation(card(QStringLiteral("4242")));
        // Lets go of the databases before the controller itself goes, so the second half of the
        // test has to read everything from the files.
        controller->unloadDatabases();
    }
    for (const char* name : {"AntiTrackingDatabase", "CardMaskingDatabase"}) {
        const QString path = QDir(folder).filePath(expectedStem(name, ada) + QStringLiteral(".sqlite"));
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
        EXPECT_EQ(modeOf(path), 0600u) << name;
        // A SHA-256 digest is 32 bytes, hence 64 hex digits, plus 1 for the hyphen.
        EXPECT_EQ(expectedStem(name, ada).size(), QString::fromLatin1(name).size() + 1 + 64);
    }
    EXPECT_EQ(modeOf(folder), 0700u);

    auto again = CWWebDomainDataController::create(ada, folder);
    again->loadDatabases();
    ASSERT_TRUE(again->antiTrackingDataItem());
    EXPECT_TRUE(again->antiTrackingDataItem()->antiTrackingEnabled());
    EXPECT_EQ(storedDomains(*again), (QStringList{"b.example", "a.example"}));
    // An optional equals a plain card only when it holds one, so this checks both that a card is
    // there and that each compared field survived.
    EXPECT_EQ(again->sourceCardInformation(), card(QStringLiteral("4242")));

    // A user name differing only in letter case is another user with other files.
    auto other = CWWebDomainDataController::create(adaCapital, folder);
    // The first user's controller is still loaded here, so two users' databases are open in one
    // folder at the same time.
    other->loadDatabases();
    EXPECT_NE(other->antiTrackingDatabaseConfiguration().path, again->antiTrackingDatabaseConfiguration().path);
    EXPECT_FALSE(other->antiTrackingDataItem()->antiTrackingEnabled());
    EXPECT_TRUE(storedDomains(*other).isEmpty());
    EXPECT_FALSE(other->sourceCardInformation());
    EXPECT_FALSE(CWWebDomainDataController::create(QString(), folder)) << "no controller without a user name";
}

// Looks at uniqueness on three levels: one record per database, one item per domain, one card per
// user. Both handles obtained here stand for the same stored record, so a change made through the
// first is visible through any later one.
TEST(WebDomainDatabases, RecordListAndCardKeepOneOfEach) {
    QTemporaryDir dir;
    auto controller = CWWebDomainDataController::create(QStringLiteral("ada@example.com"), dir.path());
    controller->loadDatabases();
    auto first = controller->antiTrackingDataItem();
    auto second = controller->antiTrackingDataItem();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->key(), second->key()) << "the second call returns the stored record";

    // Adding a domain that is already stored adds no second item.
    first->addOrUpdateDomainItem(item(QStringLiteral("a.example")));
    first->addOrUpdateDomainItem(item(QStringLiteral("a.example")));
    for (const char* domain : {"b.example", "c.example", "d.example"}) first->addOrUpdateDomainItem(item(QString::fromLatin1(domain)));
    EXPECT_EQ(storedDomains(*controller), (QStringList{"a.example", "b.example", "c.example", "d.example"}));
    // Counts the stored objects themselves and not the record's list, so an item that was stored
    // but never linked to the list would be noticed. Five adds with one repeat leave 4.
    EXPECT_EQ(first->database()->all<CWAntiTrackingDomainItem>()->size(), 4u);

    // Removing three sites commits one write transaction: the observers hear of one change.
    std::vector<platform::objectdb::CollectionChange> changes;
    // The callback runs on the main queue, the same one the test flushes below, so the vector
    // needs no lock.
    auto token = first->database()->observe<CWAntiTrackingDomainItem>(
        platform::DispatchQueue::main(), [&](const auto& change) {
            if (change) changes.push_back(*change);
        });
    ASSERT_TRUE(token);
    auto record = controller->antiTrackingDataItem();
    // These are newly made items and not the stored ones, so the removal has to match them by
    // domain.
    EXPECT_TRUE(record->removeDomainItems({item(QStringLiteral("a.example")), item(QStringLiteral("c.example")),
                                           item(QStringLiteral("d.example"))}));
    ASSERT_TRUE(testing_support::waitFor([&] { return !changes.empty(); }));
    // Waiting stops at the first change. The flush then lets a second one arrive if there is any,
    // without which the count of exactly 1 would prove little.
    ASSERT_TRUE(testing_support::flushMainQueue());
    ASSERT_EQ(changes.size(), 1u);
    // Three deletions show that the items were deleted as objects and not merely taken off the
    // list.
    EXPECT_EQ(changes.front().deleted.size(), 3u);
    EXPECT_EQ(storedDomains(*controller), QStringList{"b.example"});
    EXPECT_EQ(first->database()->all<CWAntiTrackingDomainItem>()->size(), 1u);
    EXPECT_TRUE(record->removeDomainItemWithDomain(QStringLiteral("not.listed"))) << "nothing to remove is no failure";

    // A second card replaces the first; none deletes it.
    controller->setSourceCardInformation(card(QStringLiteral("1111")));
    controller->setSourceCardInformation(card(QStringLiteral("2222")));
    EXPECT_EQ(controller->sourceCardInformation(), card(QStringLiteral("2222")));
    // An empty optional is the request to delete the card.
    controller->setSourceCardInformation(std::nullopt);
    EXPECT_FALSE(controller->sourceCardInformation());
}

// A damaged file, or one whose tables differ from its recorded schema, would refuse every write
// at every start (the switch back off, the whitelist and the card gone): each is moved aside
// with a log line, and the stores start empty and work again.
TEST(WebDomainDatabases, DamagedFilesAreMovedAsideAndTheStoresWorkAgain) {
    // Each case runs through three controllers: one fills both files, one meets the damage and
    // starts anew, and one confirms that what was written afterwards lasts.
    const QString user = QStringLiteral("ada@example.com");
    // Opening with ReadWrite does not truncate, so the bytes around the written range stay as they
    // were. A failed ASSERT leaves just this lambda.
    const auto overwrite = [](const QString& path, qint64 offset, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(offset));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    const struct {
        const char* name;
        // Changes a closed database file in place and is called once for each of the two files.
        // Cutting to 100 bytes, as the first case does, keeps as much as SQLite's file header and
        // no complete page.
        std::function<void(const QString& path)> damage;
    } cases[] = {
        {"truncated", [](const QString& path) { ASSERT_TRUE(QFile::resize(path, 100)); }},
        {"random bytes",
         [&](const QString& path) {
             QByteArray noise(8192, '\0');
             // A formula instead of a random source, so each run writes the same bytes: 13, 151,
             // 38 and so on. They do not begin with SQLite's header text, so the file is not
             // recognised as a database.
             for (int i = 0; i < noise.size(); ++i) noise[i] = char((i * 7919 + 13) % 251);
             // Emptied first, as otherwise whatever lay beyond the 8192 new bytes would remain
             // from the old database.
             ASSERT_TRUE(QFile::resize(path, 0));
             overwrite(path, 0, noise);
         }},
        // A schema format number no SQLite knows.
        {"unknown format", [&](const QString& path) { overwrite(path, 44, QByteArray("\0\0\0\x63", 4)); }},
        {"a table dropped",
         [](const QString& path) {
             auto raw = std::move(platform::sqlite::Database::open(QFile::encodeName(path).toStdString()).value());
             // The same function is applied to both files, so the table to drop is chosen by the
             // database name within the path. The file remains a sound SQLite database; just its
             // tables no longer agree with the recorded schema.
             const bool cards = path.contains(QLatin1String("CardMasking"));
             ASSERT_TRUE(raw->exec(cards ? "DROP TABLE \"obj_CWSourceCardInformation\"" : "DROP TABLE \"obj_CWAntiTrackingDataItem\""));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case, so the count of files moved aside is not raised by the cases
        // before.
        QTemporaryDir dir;
        QStringList paths;
        {
            auto controller = CWWebDomainDataController::create(user, dir.path());
            controller->loadDatabases();
            // Stores values that differ from a new record's, so that finding the switch off later
            // shows the old content is really gone.
            ASSERT_TRUE(controller->antiTrackingDataItem()->updateAntiTrackingEnabledState(true));
            ASSERT_TRUE(controller->setSourceCardInformation(card(QStringLiteral("1111"))));
            // The paths are taken while the controller exists. It is released at the end of this
            // scope, before the files are damaged.
            paths << controller->antiTrackingDatabaseConfiguration().path << controller->cardMaskingDatabaseConfiguration().path;
        }
        for (const QString& path : paths) c.damage(path);

        // Starts before the controller opens the files, since this kind of damage is already found
        // while loading. Google Test allows one stderr capture at a time, so each has to be ended
        // before the next begins.
        testing::internal::CaptureStderr();
        auto controller = CWWebDomainDataController::create(user, dir.path());
        controller->loadDatabases();
        const QString log = QString::fromStdString(testing::internal::GetCapturedStderr());
        // One line for each of the two files; a third would mean that the same damage was handled
        // twice.
        EXPECT_EQ(log.count(QStringLiteral("cannot be used")), 2) << log.toStdString();
        auto record = controller->antiTrackingDataItem();
        ASSERT_TRUE(record);
        EXPECT_FALSE(record->antiTrackingEnabled()) << "a new, empty database";
        EXPECT_TRUE(record->updateAntiTrackingEnabledState(true));
        EXPECT_TRUE(record->addOrUpdateDomainItem(item(QStringLiteral("a.example"))));
        EXPECT_TRUE(controller->setSourceCardInformation(card(QStringLiteral("2222"))));
        // The record refers to its database too, so both are released to make the next controller
        // start from the files.
        record.reset();
        controller.reset();

        auto again = CWWebDomainDataController::create(user, dir.path());
        again->loadDatabases();
        ASSERT_TRUE(again->antiTrackingDataItem());
        EXPECT_TRUE(again->antiTrackingDataItem()->antiTrackingEnabled());
        EXPECT_EQ(storedDomains(*again), QStringList{"a.example"});
        EXPECT_EQ(again->sourceCardInformation(), card(QStringLiteral("2222")));
        // Still 2 after a further load, so the new files were accepted and not moved aside in
        // turn.
        EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.sqlite.damaged-*")}, QDir::Files).size(), 2)
            << "the damaged files are kept beside";
        for (const QString& path : paths) EXPECT_EQ(modeOf(path), 0600u) << "the new file is the owner's alone";
    }
}

// A file that opens well but whose data page is damaged fails its reads and writes: a failed
// store says so, and the file is moved aside (one log line) to start empty, at once when nothing
// else holds it open.
TEST(WebDomainDatabases, ADamagedPageFoundAfterOpeningMovesTheFileAsideAndTheStoresWorkAgain) {
    const QString user = QStringLiteral("ada@example.com");
    QTemporaryDir dir;
    // Pairs a file with the table whose rows are to become unreadable.
    struct Damaged {
        QString path;
        const char* table;
    };
    std::vector<Damaged> files;
    {
        auto controller = CWWebDomainDataController::create(user, dir.path());
        controller->loadDatabases();
        ASSERT_TRUE(controller->antiTrackingDataItem()->updateAntiTrackingEnabledState(true));
        ASSERT_TRUE(controller->setSourceCardInformation(card(QStringLiteral("1111"))));
        // These tables hold the record with the switch and the card, the very rows that the first
        // read and the first store below need.
        files = {{controller->antiTrackingDatabaseConfiguration().path, "obj_CWAntiTrackingDataItem"},
                 {controller->cardMaskingDatabaseConfiguration().path, "obj_CWSourceCardInformation"}};
    }
    for (const Damaged& file : files) damageTablePage(file.path, file.table);

    testing::internal::CaptureStderr();
    auto controller = CWWebDomainDataController::create(user, dir.path());
    controller->loadDatabases();
    // The outcome of both calls is kept and judged after the capture has ended. Nothing holds on
    // to the database past this statement, which allows the file to be moved aside at once.
    const bool readFailed = !controller->antiTrackingDataItem();
    const bool storeFailed = !controller->setSourceCardInformation(card(QStringLiteral("2222")));
    // The next use finds the files moved aside and new, empty ones in their place.
    auto record = controller->antiTrackingDataItem();
    const std::optional<CWSourceCardInformation> cardAfter = controller->sourceCardInformation();
    // Ends the capture before the first ASSERT, which would otherwise leave it running if it
    // returned from the test.
    const QString log = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(readFailed) << "the damaged record cannot be read";
    EXPECT_TRUE(storeFailed) << "a failed store is reported";
    EXPECT_EQ(log.count(QStringLiteral("cannot be used")), 2) << log.toStdString();
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->antiTrackingEnabled());
    EXPECT_TRUE(record->updateAntiTrackingEnabledState(true));
    // The new file holds neither the old card nor the one whose store failed: a refused write is
    // not repeated later on the caller's behalf.
    EXPECT_EQ(cardAfter, std::nullopt);
    EXPECT_TRUE(controller->setSourceCardInformation(card(QStringLiteral("2222"))));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.sqlite.damaged-*")}, QDir::Files).size(), 2);
    record.reset();
    controller.reset();

    auto again = CWWebDomainDataController::create(user, dir.path());
    again->loadDatabases();
    ASSERT_TRUE(again->antiTrackingDataItem());
    EXPECT_TRUE(again->antiTrackingDataItem()->antiTrackingEnabled());
    EXPECT_EQ(again->sourceCardInformation(), card(QStringLiteral("2222")));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.sqlite.damaged-*")}, QDir::Files).size(), 2) << "nothing more moved";
}

// A damaged page that a record's read finds (the whitelist here) is let go of at the next use:
// the file is moved aside (one log line) and the record starts empty, instead of every later use
// failing and logging until the next start.
TEST(WebDomainDatabases, ADamagedWhitelistFoundByARecordIsLetGoOfAtTheNextUse) {
    const QString user = QStringLiteral("grace@example.com");
    QTemporaryDir dir;
    QString path;
    {
        // Closed at the end of this scope, because the page may be overwritten only while no one
        // has the file open.
        auto first = CWWebDomainDataController::create(user, dir.path());
        first->loadDatabases();
        ASSERT_TRUE(first->antiTrackingDataItem()->addOrUpdateDomainItem(*CWAntiTrackingDomainItem::itemWithDomain(QStringLiteral("a.example"))));
        path = first->antiTrackingDatabaseConfiguration().path;
    }
    // Just the table of whitelisted sites is hit. The record's own row stays readable, so the
    // controller still hands out a record and the damage shows when its list is read.
    damageTablePage(path, "obj_CWAntiTrackingDomainItem");

    auto controller = CWWebDomainDataController::create(user, dir.path());
    controller->loadDatabases();
    testing::internal::CaptureStderr();
    // An unreadable whitelist comes back as an empty list, so the caller cannot tell it from a
    // whitelist without sites by the result alone.
    EXPECT_TRUE(controller->antiTrackingDataItem()->domainsWhiteListedItems().empty()) << "the damaged list cannot be read";
    // Ends the capture and drops its text: what the failed read logs is left open, and the count
    // below covers the next use alone.
    testing::internal::GetCapturedStderr();
    // The next use moves the file aside and starts empty.
    testing::internal::CaptureStderr();
    // Kept for the rest of the test, to show that a record obtained after the move goes on working
    // on the new database while others are fetched beside it.
    auto record = controller->antiTrackingDataItem();
    const QString moved = QString::fromStdString(testing::internal::GetCapturedStderr());
    ASSERT_TRUE(record);
    EXPECT_EQ(moved.count(QStringLiteral("cannot be used")), 1) << moved.toStdString();
    // Later uses work on the empty database, with nothing to log.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(record->domainsWhiteListedItems().empty());
    // Repeated, since a database wrongly remembered as damaged would be moved or logged about
    // again at one of the next uses.
    for (int use = 0; use < 3; ++use) {
        auto again = controller->antiTrackingDataItem();
        ASSERT_TRUE(again);
        EXPECT_TRUE(again->domainsWhiteListedItems().empty());
    }
    EXPECT_TRUE(record->addOrUpdateDomainItem(*CWAntiTrackingDomainItem::itemWithDomain(QStringLiteral("b.example"))));
    // Read through a record fetched anew, so the site added through the older one must have
    // reached the shared database.
    const auto listed = controller->antiTrackingDataItem()->domainsWhiteListedItems();
    const QString later = QString::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_TRUE(later.isEmpty()) << later.toStdString();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed.front().domain, QStringLiteral("b.example"));
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.sqlite.damaged-*")}, QDir::Files).size(), 1);
}

// Damage that a whitelist read finds after opening: the record that found it writes nothing more
// to that file (each write reported failed, as it would be thrown away with the file), and the
// next record comes from a new, empty database whose writes are kept across a restart.
TEST(WebDomainDatabases, WritesAfterAReadFoundDamageAreRefusedThenGoToANewDatabase) {
    const QString user = QStringLiteral("ada@example.com");
    QTemporaryDir dir;
    QString path;
    {
        auto controller = CWWebDomainDataController::create(user, dir.path());
        controller->loadDatabases();
        auto record = controller->antiTrackingDataItem();
        ASSERT_TRUE(record);
        ASSERT_TRUE(record->updateAntiTrackingEnabledState(true));
        ASSERT_TRUE(record->addOrUpdateDomainItem(item(QStringLiteral("a.example"))));
        path = controller->antiTrackingDatabaseConfiguration().path;
    }
    // The switch's row stays readable; the whitelisted sites' rows do not.
    damageTablePage(path, "obj_CWAntiTrackingDomainItem");

    auto controller = CWWebDomainDataController::create(user, dir.path());
    controller->loadDatabases();
    auto record = controller->antiTrackingDataItem();
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->domainsWhiteListedItems().empty()) << "the damaged rows cannot be read";
    // Each kind of write is tried: the switch, an added site and a cleared list. The switch's row
    // is intact, so this refusal follows from the damage found by the read and not from the row
    // itself.
    EXPECT_FALSE(record->updateAntiTrackingEnabledState(false));
    EXPECT_FALSE(record->addOrUpdateDomainItem(item(QStringLiteral("b.example"))));
    EXPECT_FALSE(record->removeAllDomainItems());
    // Gives up the last hold the test has on the damaged database, so that the next request can
    // replace it.
    record.reset();

    auto fresh = controller->antiTrackingDataItem();
    ASSERT_TRUE(fresh);
    // The old file had the switch on and the attempt to turn it off was refused, so finding it off
    // points to a new record.
    EXPECT_FALSE(fresh->antiTrackingEnabled()) << "a new, empty database";
    EXPECT_TRUE(fresh->domainsWhiteListedItems().empty());
    EXPECT_TRUE(fresh->updateAntiTrackingEnabledState(true));
    EXPECT_TRUE(fresh->addOrUpdateDomainItem(item(QStringLiteral("c.example"))));
    fresh.reset();
    controller.reset();

    auto again = CWWebDomainDataController::create(user, dir.path());
    again->loadDatabases();
    ASSERT_TRUE(again->antiTrackingDataItem());
    EXPECT_TRUE(again->antiTrackingDataItem()->antiTrackingEnabled());
    // Lists c.example alone: neither a.example from the damaged file nor the refused b.example
    // came across.
    EXPECT_EQ(storedDomains(*again), QStringList{"c.example"});
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.sqlite.damaged-*")}, QDir::Files).size(), 1);
}

// Replacing the funding card is one write transaction: observers hear of one change, and a
// write that fails after the old card was removed leaves the old card stored.
TEST(WebDomainDatabases, ReplacingTheCardIsOneWriteThatKeepsTheCardBeforeWhenItFails) {
    QTemporaryDir dir;
    auto controller = CWWebDomainDataController::create(QStringLiteral("ada@example.com"), dir.path());
    controller->loadDatabases();
    ASSERT_TRUE(controller->setSourceCardInformation(card(QStringLiteral("1111"))));
    // Obtained through the same configuration the controller uses, so the observer hears of the
    // controller's own writes. It is registered after the first card was stored, which keeps that
    // insertion out of the count.
    auto database = CWWebDomainDataController::databaseWithConfiguration(&controller->cardMaskingDatabaseConfiguration());
    ASSERT_TRUE(database);
    std::vector<platform::objectdb::CollectionChange> changes;
    auto token = database->observe<CWSourceCardInformation>(platform::DispatchQueue::main(), [&](const auto& change) {
        if (change) changes.push_back(*change);
    });
    ASSERT_TRUE(token);
    ASSERT_TRUE(controller->setSourceCardInformation(card(QStringLiteral("2222"))));
    ASSERT_TRUE(testing_support::waitFor([&] { return !changes.empty(); }));
    ASSERT_TRUE(testing_support::flushMainQueue());
    ASSERT_EQ(changes.size(), 1u);
    // One deletion and one insertion in a single change: an observer never sees the moment between
    // them, when no card is stored.
    EXPECT_EQ(changes.front().deleted.size(), 1u);
    EXPECT_EQ(changes.front().inserted.size(), 1u);

    {
        // Another connection makes every new card fail to be stored.
        const std::string path = QFile::encodeName(controller->cardMaskingDatabaseConfiguration().path).toStdString();
        auto raw = std::move(platform::sqlite::Database::open(path).value());
        // A trigger belongs to the file's schema and so also applies to the connection the
        // controller already has open. RAISE(ABORT) undoes the failing insert alone and leaves the
        // transaction open, so the removal of the old card is taken back only if the store rolls
        // the whole transaction back.
        ASSERT_TRUE(raw->exec("CREATE TRIGGER refuse BEFORE INSERT ON \"obj_CWSourceCardInformation\" "
                              "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
    }
    EXPECT_FALSE(controller->setSourceCardInformation(card(QStringLiteral("3333"))));
    // The earlier card is still there, so a refused insert is also not taken for damage: the file
    // was neither replaced nor emptied.
    EXPECT_EQ(controller->sourceCardInformation(), card(QStringLiteral("2222")));
}

// A count is the number of distinct pairs of URL and site in one of two sets, blocked or
// permitted, and not the number of reports received.
TEST(AntiTrackingManager, ReportsCountTrackersPerSiteAndURL) {
    QTemporaryDir dir;
    ManagerFixture f(dir.path());
    struct Report {
        const char* domain;
        const char* url;
        const char* status;
        std::uint64_t blocked;
        std::uint64_t permitted;
    };
    // Cumulative counts after each report.
    const Report reports[] = {
        {"news.example", "https://t.example/a.js", "blocked", 1, 0},
        {"news.example", "https://t.example/a.js", "blocked", 1, 0},     // same tracker, same site
        {"shop.example", "https://t.example/a.js", "blocked", 2, 0},     // same tracker, other site
        {"news.example", "https://t.example/a.js", "permitted", 2, 1},   // in both sets
        {"news.example", "https://t.example/b.js", "Blocked", 2, 2},     // not exactly "blocked"
        {"news.example", "https://t.example/c.js", "allowed", 2, 3},
    };
    // The checks run after each report, because the counts build up. The permitted report for a.js
    // leaves blocked at 2 and raises permitted to 1, since the sets are independent. Any string
    // but exactly "blocked" goes to the permitted set, which is why "Blocked" and "allowed" bring
    // it to 2 and 3.
    for (const Report& r : reports) {
        report({{"domain", r.domain}, {"requestURL", r.url}, {"status", r.status}});
        EXPECT_EQ(f.manager->blockedTrackersNumber(), r.blocked) << r.domain << " " << r.url << " " << r.status;
        EXPECT_EQ(f.manager->permittedTrackersNumber(), r.permitted) << r.domain << " " << r.url << " " << r.status;
    }
    // Reports with a missing or non-string field are dropped.
    const nlohmann::json dropped[] = {
        {{"requestURL", "https://t.example/z.js"}, {"status", "blocked"}},
        {{"domain", "news.example"}, {"status", "blocked"}},
        {{"domain", "news.example"}, {"requestURL", "https://t.example/z.js"}},
        {{"domain", 5}, {"requestURL", "https://t.example/z.js"}, {"status", "blocked"}},
        {{"domain", "news.example"}, {"requestURL", nullptr}, {"status", "permitted"}},
    };
    // Each of the three fields is left out once, then one is a number and one is null. Such a
    // report is dropped without a reply, which the helper checks, and the totals stay at 2 and 3.
    for (const auto& payload : dropped) report(payload);
    EXPECT_EQ(f.manager->blockedTrackersNumber(), 2u);
    EXPECT_EQ(f.manager->permittedTrackersNumber(), 3u);

    // The per-site view selects by case-sensitive substring of the site.
    report({{"domain", "sub.news.example"}, {"requestURL", "https://t.example/d.js"}, {"status", "blocked"}});
    // The name is also part of "sub.news.example", so blocked holds a.js and the subdomain's d.js,
    // 2 in all. Permitted holds a.js, b.js and c.js.
    auto news = f.manager->statisticForDomain(QStringLiteral("news.example"));
    EXPECT_EQ(news.blockedTrackers.size(), 2u);
    EXPECT_EQ(news.permittedTrackers.size(), 3u);
    EXPECT_EQ(f.manager->statisticForDomain(QStringLiteral("News.example")).blockedTrackers.size(), 0u);
    EXPECT_EQ(f.manager->statisticForDomain(QStringLiteral("shop.example")).blockedTrackers.size(), 1u);
}

// Reports come from outside: sites, trackers per site and the memory they hold are bounded, the
// least recently reported going first. Below the bounds every report counts.
TEST(AntiTrackingStatistic, KeepsBoundedCountsAndDropsTheLeastRecentlyReported) {
    using Statistic = app::anti_tracking::CWAntiTrackingStatistic;
    // Dereferences the result unchecked; the texts used below all yield a tracker.
    const auto tracker = [](const QString& url, const QString& site) { return *CWTracker::make(url, site); };
    const auto site = [](std::size_t i) { return QStringLiteral("site%1.example").arg(i); };
    const auto url = [](std::size_t i) { return QStringLiteral("https://t.example/%1.js").arg(i); };
    // Reads the kept trackers through a per-site snapshot, marking permitted ones with a prefix so
    // that one list shows both sets. It is sorted because the order of the sets carries no
    // meaning.
    const auto trackersOf = [](const Statistic& s, const QString& domain) {
        const app::anti_tracking::CWAntiTrackingDomainStatistic snapshot(s, domain);
        QStringList urls;
        for (const CWTracker& t : snapshot.blockedTrackers) urls << t.trackerURL();
        for (const CWTracker& t : snapshot.permittedTrackers) urls << QStringLiteral("permitted ") + t.trackerURL();
        urls.sort();
        return urls;
    };

    Statistic sites;
    // Fills the table exactly to its bound with one blocked tracker per site, site 0 being the
    // oldest.
    for (std::size_t i = 0; i < Statistic::kMaxSites; ++i) sites.recordProcessingTracker(tracker(url(0), site(i)), Statistic::kBlockedResult);
    EXPECT_EQ(sites.siteCount(), Statistic::kMaxSites);
    EXPECT_EQ(sites.blockedCount(), Statistic::kMaxSites) << "below the bound every site counts";
    // The result 0 counts as permitted. Reporting any tracker of a site renews the whole site, so
    // site 1 becomes the next to go.
    sites.recordProcessingTracker(tracker(url(1), site(0)), 0);  // site 0 is now the most recent
    EXPECT_EQ(sites.permittedCount(), 1u);
    sites.recordProcessingTracker(tracker(url(0), site(Statistic::kMaxSites)), Statistic::kBlockedResult);
    EXPECT_EQ(sites.siteCount(), Statistic::kMaxSites);
    // The total is unchanged, as one blocked tracker left with site 1 and one came with the new
    // site.
    EXPECT_EQ(sites.blockedCount(), Statistic::kMaxSites);
    // The dot is needed: sites are selected by substring, and "site1" would also match
    // "site10.example".
    EXPECT_TRUE(trackersOf(sites, QStringLiteral("site1.")).isEmpty()) << "the least recently reported site went";
    EXPECT_EQ(trackersOf(sites, QStringLiteral("site0.")), (QStringList{url(0), QStringLiteral("permitted ") + url(1)}));
    EXPECT_EQ(trackersOf(sites, site(Statistic::kMaxSites)), QStringList{url(0)});

    Statistic trackers;
    const QString news = QStringLiteral("news.example");
    for (std::size_t i = 0; i < Statistic::kMaxTrackersPerSite; ++i) trackers.recordProcessingTracker(tracker(url(i), news), 0);
    // The bound applies to trackers, not to set entries: a tracker already permitted can also be
    // blocked without pushing another out.
    trackers.recordProcessingTracker(tracker(url(0), news), Statistic::kBlockedResult);  // in both sets, and recent
    EXPECT_EQ(trackers.permittedCount(), Statistic::kMaxTrackersPerSite);
    EXPECT_EQ(trackers.blockedCount(), 1u);
    // One more than fits. Tracker 0 was just renewed, so tracker 1 is now the oldest and is
    // dropped.
    trackers.recordProcessingTracker(tracker(url(Statistic::kMaxTrackersPerSite), news), 0);
    EXPECT_EQ(trackers.permittedCount(), Statistic::kMaxTrackersPerSite);
    QStringList kept = trackersOf(trackers, news);
    // The permitted set is full and tracker 0 appears a second time as blocked, hence the bound
    // plus 1.
    EXPECT_EQ(kept.size(), int(Statistic::kMaxTrackersPerSite) + 1);
    EXPECT_FALSE(kept.contains(QStringLiteral("permitted ") + url(1))) << "the least recently reported tracker went";
    EXPECT_TRUE(kept.contains(url(0)) && kept.contains(QStringLiteral("permitted ") + url(0)));
    // Dropping a tracker that is in both sets lowers both counts.
    for (std::size_t i = 1; i <= Statistic::kMaxTrackersPerSite; ++i) {
        trackers.recordProcessingTracker(tracker(url(Statistic::kMaxTrackersPerSite + i), news), 0);
    }
    EXPECT_EQ(trackers.blockedCount(), 0u);
    EXPECT_EQ(trackers.permittedCount(), Statistic::kMaxTrackersPerSite);

    // Long texts: the memory bound drops sites long before their number reaches its bound, and
    // the latest report always stays.
    Statistic large;
    // 4096 characters take 8192 bytes in a QString. Used as both URL and site, the text makes each
    // report weigh at least 16384 bytes.
    const QString padding(4096, QLatin1Char('x'));
    for (std::size_t i = 0; i < 2 * Statistic::kMaxSites; ++i) {
        const QString text = QStringLiteral("https://%1.example/").arg(i) + padding;
        large.recordProcessingTracker(tracker(text, text), Statistic::kBlockedResult);
    }
    // Counts the padding alone, twice per site, and leaves out the short prefix, so it is a lower
    // estimate of the text kept.
    EXPECT_LE(large.siteCount() * 2 * padding.size() * sizeof(QChar), Statistic::kMaxStoredBytes);
    // Guards the other direction: a bound that threw away nearly everything would meet the limit
    // above too.
    EXPECT_GT(large.siteCount(), 100u);
    EXPECT_EQ(large.blockedCount(), large.siteCount());
    // Looks up the last site reported, number 2 * kMaxSites - 1, which must survive whatever was
    // dropped for it.
    EXPECT_EQ(trackersOf(large, QStringLiteral("https://%1.example/").arg(2 * Statistic::kMaxSites - 1)).size(), 1);
}

// A tracker whose URL equals its site hashes by both texts, so such reports spread over the hash
// table instead of sharing one bucket.
TEST(AntiTrackingStatistic, TrackersWithEqualTextsHashApart) {
    QSet<size_t> hashes;
    const int count = 40000;
    for (int i = 0; i < count; ++i) {
        const QString text = QStringLiteral("https://%1.example/").arg(i);
        // A fixed seed of 0 makes the hashes the same in each run. Combining the two texts' hashes
        // by xor would cancel out here and give a single value for all 40000 trackers.
        hashes.insert(qHash(*CWTracker::make(text, text), 0));
    }
    // Allows at most 9 collisions among the 40000, so a chance clash does not fail the test.
    EXPECT_GT(hashes.size(), count - 10);
    // Swapping URL and site must change the hash, which a plain sum or xor of the two would not
    // do.
    EXPECT_NE(qHash(*CWTracker::make(QStringLiteral("a"), QStringLiteral("b")), 0),
              qHash(*CWTracker::make(QStringLiteral("b"), QStringLiteral("a")), 0));
}

// Goes through the switch's life: off for a new user, a repeated setting, a real change, and a new
// manager after signing in again.
TEST(AntiTrackingManager, SwitchIsStoredAndTheCountersRestartWithTheirStartDate) {
    QTemporaryDir dir;
    ManagerFixture f(dir.path());
    EXPECT_FALSE(f.manager->antiTrackingEnabled()) << "a new user starts with anti-tracking off";
    EXPECT_EQ(f.manager->startDate(), f.now);

    std::vector<std::pair<QVariant, QVariant>> switchChanges;
    std::vector<QVariant> blockedSeen;
    auto switchToken = f.manager->observeKeyPath(QStringLiteral("antiTrackingEnabled"),
                                                 [&](const QVariant& o, const QVariant& n) { switchChanges.emplace_back(o, n); });
    auto blockedToken = f.manager->observeKeyPath(QStringLiteral("blockedTrackersNumber"),
                                                  [&](const QVariant&, const QVariant& n) { blockedSeen.push_back(n); });
    ASSERT_TRUE(switchToken && blockedToken);

    f.manager->browserExtensionDidFilterTracker(QStringLiteral("https://t.example/a.js"), QStringLiteral("blocked"),
                                                QStringLiteral("news.example"));
    f.manager->browserExtensionDidFilterTracker(QStringLiteral("https://t.example/b.js"), QStringLiteral("permitted"),
                                                QStringLiteral("news.example"));
    // One notification for two reports, since the permitted one leaves the blocked number as it
    // was.
    EXPECT_EQ(blockedSeen.size(), 1u);

    // Setting the current value changes and resets nothing.
    f.now = f.now.addSecs(60);
    // The switch is already off, so the request is a repeat. It must neither notify nor clear the
    // one tracker counted so far.
    f.manager->disableAntiTracking();
    EXPECT_TRUE(switchChanges.empty());
    EXPECT_EQ(f.manager->blockedTrackersNumber(), 1u);

    f.manager->enableAntiTracking();
    ASSERT_EQ(switchChanges.size(), 1u);
    // Observers get the old value first, then the new one.
    EXPECT_EQ(switchChanges[0], std::make_pair(QVariant(false), QVariant(true)));
    EXPECT_EQ(f.manager->blockedTrackersNumber(), 0u);
    EXPECT_EQ(f.manager->permittedTrackersNumber(), 0u);
    // The clock was moved 60 seconds since the manager was made, so this tells a renewed start
    // date from the first one.
    EXPECT_EQ(f.manager->startDate(), f.now);
    // The reset to 0 is announced as well, so a view bound to the number does not keep showing 1.
    EXPECT_EQ(blockedSeen.back(), QVariant::fromValue<std::uint64_t>(0));
    EXPECT_TRUE(f.controller->antiTrackingDataItem()->antiTrackingEnabled()) << "the switch is stored";

    // A new manager over the same user's files (the next sign-in, a restart) reads the stored
    // switch and starts counting afresh: its count and its date agree (none blocked since now).
    f.manager->browserExtensionDidFilterTracker(QStringLiteral("https://t.example/a.js"), QStringLiteral("blocked"),
                                                QStringLiteral("news.example"));
    // Makes sure there is something to lose: the 0 read from the next manager then shows that
    // counts are not stored.
    ASSERT_EQ(f.manager->blockedTrackersNumber(), 1u);
    f.now = f.now.addSecs(60);
    switchToken.reset();
    blockedToken.reset();
    // The manager goes before the user signs out, and its observers before the manager, so none of
    // them is active while the current user changes.
    f.manager.reset();
    f.perUser.setCurrentPrivacyUser(std::nullopt);  // signed out, then in again
    f.perUser.setCurrentPrivacyUser(QStringLiteral("ada@example.com"));
    f.manager = f.make();
    EXPECT_TRUE(f.manager->antiTrackingEnabled());
    EXPECT_EQ(f.manager->blockedTrackersNumber(), 0u);
    EXPECT_EQ(f.manager->startDate(), f.now);
}

// Each request is checked in four places: the manager's list, the stored list, the notifications
// and the usage events.
TEST(AntiTrackingManager, WhitelistChangesUpdateListStorageObserversAndEvents) {
    QTemporaryDir dir;
    ManagerFixture f(dir.path());
    int listChanges = 0;
    auto token = f.manager->observeKeyPath(QStringLiteral("whiteListedDomains"), [&](const QVariant&, const QVariant&) { ++listChanges; });

    f.manager->setDomainWhitelisted(QStringLiteral("b.example"), true);
    f.manager->setDomainWhitelisted(QStringLiteral("a.example"), true);
    f.manager->setDomainWhitelisted(QStringLiteral("a.example"), true);  // already listed
    EXPECT_EQ(f.manager->whiteListedDomains(), (QStringList{"b.example", "a.example"}));
    EXPECT_EQ(storedDomains(*f.controller), (QStringList{"b.example", "a.example"}));
    // Three requests but two changes, because the second one for a.example found it listed
    // already.
    EXPECT_EQ(listChanges, 2);
    EXPECT_TRUE(f.manager->isDomainWhitelisted(QStringLiteral("a.example")));
    // Domains are compared with regard to letter case, so the caller has to pass the spelling that
    // was stored.
    EXPECT_FALSE(f.manager->isDomainWhitelisted(QStringLiteral("A.example")));

    f.manager->removeDomainFromWhiteList(QStringLiteral("not.listed"));
    EXPECT_EQ(listChanges, 2);
    f.manager->removeDomainFromWhiteList(QStringLiteral("b.example"));
    EXPECT_EQ(f.manager->whiteListedDomains(), QStringList{"a.example"});
    EXPECT_EQ(storedDomains(*f.controller), QStringList{"a.example"});
    EXPECT_EQ(listChanges, 3);

    // An event for every request, also those that changed nothing.
    const std::vector<QString> expected = {"anti_tracking_add_exception_domain", "anti_tracking_add_exception_domain",
                                           "anti_tracking_add_exception_domain", "anti_tracking_remove_exception_domain",
                                           "anti_tracking_remove_exception_domain"};
    EXPECT_EQ(f.events, expected);

    // The next manager reads the stored list.
    token.reset();
    // The new manager is built before the assignment destroys the old one, and it gets its list
    // from the controller and not from its predecessor.
    f.manager = f.make();
    EXPECT_EQ(f.manager->whiteListedDomains(), QStringList{"a.example"});
}

// A record that holds a site twice (as an earlier version could leave it) lists the site once.
TEST(AntiTrackingManager, ASiteStoredTwiceIsListedOnce) {
    QTemporaryDir dir;
    ManagerFixture f(dir.path());
    f.manager->setDomainWhitelisted(QStringLiteral("b.example"), true);
    f.manager->setDomainWhitelisted(QStringLiteral("a.example"), true);
    auto record = f.controller->antiTrackingDataItem();
    const auto& database = record->database();
    // Writes to the database directly, because addOrUpdateDomainItem would not store the domain a
    // second time. Storing the object and appending it to the record's list happen in one
    // transaction; without the append the record would not list it.
    ASSERT_TRUE(database->write([&] {
        auto added = database->add(item(QStringLiteral("b.example")));
        EXPECT_TRUE(added);
        return database->append(app::web_domain_schema::kDataItemType, platform::objectdb::Key(record->key()),
                                app::web_domain_schema::kWhiteListProperty, added.value());
    }));
    // Confirms that the duplicate is really stored before the manager is asked to cope with it.
    ASSERT_EQ(storedDomains(*f.controller), (QStringList{"b.example", "a.example", "b.example"}));

    f.manager = f.make();
    // The first occurrence keeps its place, so b.example stays ahead of a.example and the later
    // copy is skipped.
    EXPECT_EQ(f.manager->whiteListedDomains(), (QStringList{"b.example", "a.example"}));
}

TEST(AntiTrackingManager, WorksInMemoryWhenTheDatabaseCannotBeOpened) {
    QTemporaryDir dir;
    // The database folder's place is taken by a file.
    QFile blocker(dir.filePath(QStringLiteral("data")));
    // Opening for writing creates the empty file, whose path is then passed as the folder. No
    // folder can be made there, so neither database can be opened.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ManagerFixture f(blocker.fileName());
    EXPECT_FALSE(f.controller->antiTrackingDataItem());
    EXPECT_FALSE(f.controller->sourceCardInformation());
    // The result is not looked at; with no database to write to, the call just has to return.
    f.controller->setSourceCardInformation(card(QStringLiteral("4242")));
    ASSERT_TRUE(f.manager);
    EXPECT_FALSE(f.manager->antiTrackingEnabled());
    f.manager->enableAntiTracking();
    f.manager->setDomainWhitelisted(QStringLiteral("a.example"), true);
    // The switch and the list still follow the user's requests, held by the manager alone. With no
    // file behind them, they last no longer than this manager.
    EXPECT_TRUE(f.manager->antiTrackingEnabled());
    EXPECT_EQ(f.manager->whiteListedDomains(), QStringList{"a.example"});
    EXPECT_FALSE(CWAntiTrackingManager::create(nullptr)) << "no manager without a data controller";
}
