/*
 * Tests a key-value settings store that keeps each named suite in one JSON file, and the debug log
 * switch that follows the standard suite. Values are set and read through one object, then checked
 * from outside: by parsing the file, by opening a second object on the same suite, or by a helper
 * program that reads and writes the suite in another process. The observation tests record which
 * changes are reported, in which order and on which thread. Changes that come from the file are
 * delivered on the main thread, so those tests wait with the event loop running.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "common/constants.h"
#include "common/json.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/dispatch_queue.h"
#include "tests/support/file_mode.h"
#include "tests/support/file_writes.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_dir.h"

using platform::UserDefaults;

namespace {

// The whole program runs with its own XDG folders: the process-wide suites (standard() included)
// are made once and keep their file, so every test uses a suite name of its own.
class XdgEnvironment : public ::testing::Environment {
public:
    // The folders are made before the first test runs, so that no suite is created under the
    // user's real configuration folder.
    void SetUp() override { home_ = std::make_unique<testing_support::ScopedXdgHome>(); }
    // Released here, after the last test, and not when the program's static objects are destroyed.
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<testing_support::ScopedXdgHome> home_;
};
// GoogleTest takes ownership of the environment and deletes it. Registration happens while globals
// are initialized, before the tests are run, and the variable exists only to make that call.
[[maybe_unused]] auto* const kXdgEnvironment = ::testing::AddGlobalTestEnvironment(new XdgEnvironment);

// Built from the running test, for example "test.UserDefaults.ManyThreadsAtOnce". Repeated calls
// within one test give the same name, so a test that needs several suites adds something to it.
// Outside a running test there is no current test info, and the call must not be made there.
QString uniqueSuite() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return QStringLiteral("test.%1.%2").arg(QString::fromUtf8(info->test_suite_name()), QString::fromUtf8(info->name()));
}

// The helper has to be in the same folder as the test program.
QString helperPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/platform_helper_defaults_writer"); }

// A file that cannot be opened or parsed is recorded as a failure, and the caller gets a null JSON
// value to go on with. The view passed to the parser points into data, which stays alive for the
// whole call.
nlohmann::json readFileJson(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    const QByteArray data = file.readAll();
    auto parsed = shared::parseJSON(std::string_view(data.constData(), std::size_t(data.size())));
    EXPECT_TRUE(parsed.has_value()) << data.toStdString();
    return parsed.value_or(nlohmann::json());
}

// Writes the file directly, past the settings store, as another program would. The folder is
// created first because a suite may not have saved anything yet.
void writeRaw(const QString& path, const QByteArray& content) {
    ASSERT_TRUE(platform::ensureDirectory(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(content), content.size());
}

// Asks a separate process, so the answer comes from the file and not from this process's memory.
// The answer reads "kind:value" or "absent". Trimming takes off the line end, and with it any
// white space at the end of the value.
QString helperRead(const QString& suite, const QString& key) {
    QProcess process;
    process.start(helperPath(), {QStringLiteral("read"), suite, key});
    EXPECT_TRUE(process.waitForFinished(30000)) << "helper did not finish";
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Runs the helper to its end and returns once its change is in the file. The event loop of the
// test does not run in the meantime.
void runHelper(const QStringList& arguments) {
    QProcess process;
    process.start(helperPath(), arguments);
    ASSERT_TRUE(process.waitForFinished(30000)) << "helper did not finish";
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString();
}

// The value is 9007199254740993. A detour through a double would give 9007199254740992, so a
// comparison with it shows whether integers stay integers.
const qint64 kBeyondDouble = (qint64(1) << 53) + 1;  // not representable as a double

// Uses the notation of the helper's answers. Only the 64-bit integer type is shown as "int:", so a
// value stored as a plain int would appear as "other:int" and fail the comparisons.
std::string show(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::UnknownType: return "absent";
    case QMetaType::Bool: return v.toBool() ? "bool:true" : "bool:false";
    case QMetaType::LongLong: return "int:" + std::to_string(v.toLongLong());
    case QMetaType::QString: return "string:" + v.toString().toStdString();
    case QMetaType::QByteArray: return "data:" + v.toByteArray().toHex().toStdString();
    default: return std::string("other:") + v.typeName();
    }
}

// Every change a handler receives, with the thread it arrived on.
class DefaultsChangeRecorder {
public:
    // The handler refers to this recorder, so the recorder must outlive the observation. The tests
    // declare it before the token, which is therefore released first.
    UserDefaults::ChangeHandler handler() {
        return [this](const UserDefaults::Change& change) {
            // Change and thread are added under one lock, so the same index in both lists belongs
            // to the same report.
            std::lock_guard lock(mutex_);
            changes_.push_back(change);
            threads_.push_back(std::this_thread::get_id());
        };
    }
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return changes_.size();
    }
    // "key old -> new" for each change, oldest first.
    std::vector<std::string> shown() const {
        // A report may arrive on another thread while a test reads, so the readers lock too and
        // hand out copies.
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& c : changes_) out.push_back(c.key.toStdString() + " " + show(c.oldValue) + " -> " + show(c.newValue));
        return out;
    }
    std::size_t countFor(const QString& key) const {
        std::lock_guard lock(mutex_);
        return std::count_if(changes_.begin(), changes_.end(), [&](const auto& c) { return c.key == key; });
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    std::vector<UserDefaults::Change> changes() const {
        std::lock_guard lock(mutex_);
        return changes_;
    }

private:
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<UserDefaults::Change> changes_;
    std::vector<std::thread::id> threads_;
};

// Wraps the leaf once per level, in lists when the key is empty and in one-key dictionaries
// otherwise. Two levels around 1 give [[1]], or {"k": {"k": 1}} with the key "k"; zero levels give
// the leaf itself.
QVariant nested(int levels, const QVariant& leaf, const QString& key = QString()) {
    QVariant value = leaf;
    for (int i = 0; i < levels; ++i) value = key.isEmpty() ? QVariant(QVariantList{value}) : QVariant(QVariantMap{{key, value}});
    return value;
}

}  // namespace

TEST(UserDefaults, EveryKindRoundTripsInProcess) {
    UserDefaults defaults(uniqueSuite());
    // The 123 milliseconds show whether a date loses its fraction of a second.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    // The length is given because the first byte is zero and would end a C string at once.
    const QByteArray bytes("\x00\x01\x7f\x80\xff", 5);
    defaults.setValue("bool", true);
    defaults.setValue("int", kBeyondDouble);
    defaults.setValue("negative", qint64(-42));
    defaults.setValue("double", 2.5);
    defaults.setValue("string", QStringLiteral("héllo"));
    defaults.setValue("date", date);
    defaults.setValue("data", bytes);
    defaults.setValue("list", QVariantList{1, "two", 3.5});
    defaults.setValue("map", QVariantMap{{"a", 1}, {"b", QVariantList{true}}});
    ASSERT_TRUE(defaults.synchronize()) << defaults.lastError().toStdString();
    EXPECT_TRUE(defaults.lastError().isEmpty());

    EXPECT_EQ(defaults.value("bool").typeId(), QMetaType::Bool);
    // The type is checked as well as the value, since toLongLong would also convert a double or a
    // string.
    EXPECT_EQ(defaults.value("int").typeId(), QMetaType::LongLong);
    EXPECT_EQ(defaults.value("int").toLongLong(), kBeyondDouble);
    EXPECT_EQ(defaults.integerForKey("negative"), -42);
    EXPECT_EQ(defaults.value("double").typeId(), QMetaType::Double);
    EXPECT_EQ(defaults.stringForKey("string"), QStringLiteral("héllo"));
    EXPECT_EQ(defaults.dateForKey("date"), date);
    EXPECT_EQ(defaults.dataForKey("data"), bytes);
    EXPECT_EQ(defaults.value("list").toList().size(), 3);
    EXPECT_EQ(defaults.value("map").toMap().value("b").toList().value(0).toBool(), true);
}

TEST(UserDefaults, FileHoldsPlainJsonWithTaggedDataAndDates) {
    UserDefaults defaults(uniqueSuite());
    defaults.setValue("int", kBeyondDouble);
    // A whole number on purpose: it must be written as a real, or it would come back as an
    // integer.
    defaults.setValue("real", 2.0);
    defaults.setValue("data", QByteArray("\x00\xff", 2));
    defaults.setValue("date", QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
    // A dictionary whose only key starts with "$" looks like a tagged value. It is written inside
    // a {"$dict": ...} wrapper so that reading does not take it for bytes.
    defaults.setValue("dollar", QVariantMap{{"$data", "not bytes"}});
    defaults.setValue("a/b", "slash");
    ASSERT_TRUE(defaults.synchronize());

    EXPECT_TRUE(defaults.filePath().endsWith(QStringLiteral("/app.quillon.corvane/") + uniqueSuite() + QStringLiteral(".json")));
    const auto json = readFileJson(defaults.filePath());
    ASSERT_TRUE(json.is_object());
    EXPECT_TRUE(json["int"].is_number_integer());
    EXPECT_EQ(json["int"].get<std::int64_t>(), kBeyondDouble);
    EXPECT_TRUE(json["real"].is_number_float());
    // The two bytes 00 ff are AP8= in Base64.
    EXPECT_EQ(json["data"], nlohmann::json({{"$data", "AP8="}}));
    EXPECT_EQ(json["date"], nlohmann::json({{"$date", "2023-11-14T22:13:20.123Z"}}));
    EXPECT_EQ(json["a/b"], "slash");  // a flat key, not a group
    EXPECT_EQ(json["dollar"], nlohmann::json({{"$dict", {{"$data", "not bytes"}}}}));
}

TEST(UserDefaults, ReadsAFileWrittenByAnotherProgram) {
    const QString suite = uniqueSuite();
    const QString path = QDir(platform::configDirectory()).filePath(suite + ".json");
    // The text covers forms that the store would not write itself, such as a tag with broken
    // content or a null, next to the ordinary ones.
    writeRaw(path, R"({
        "flag": true, "big": 9007199254740993, "huge": 18446744073709551615, "real": 2.0,
        "text": "x", "bytes": {"$data": "AAECAw=="}, "when": {"$date": "2024-02-03T04:05:06.789Z"},
        "a/b//c/": 1, "/": 2, "": 3, "%2F": 4, "list": [1, {"$data": "AP8="}, null],
        "dict": {"$dict": {"$date": "not a date"}}, "badData": {"$data": "AP8"},
        "nan": {"$real": "nan"}, "gone": null
    })");
    UserDefaults defaults(suite);
    EXPECT_TRUE(defaults.lastError().isEmpty()) << defaults.lastError().toStdString();
    EXPECT_EQ(defaults.value("flag").typeId(), QMetaType::Bool);
    EXPECT_EQ(defaults.value("big").typeId(), QMetaType::LongLong);
    EXPECT_EQ(defaults.value("big").toLongLong(), kBeyondDouble);
    // 18446744073709551615 is 2^64 - 1 and does not fit in a signed 64-bit integer, so it gets the
    // unsigned type.
    EXPECT_EQ(defaults.value("huge").typeId(), QMetaType::ULongLong);
    EXPECT_EQ(defaults.value("real").typeId(), QMetaType::Double);
    EXPECT_EQ(defaults.dataForKey("bytes"), QByteArray("\x00\x01\x02\x03", 4));
    EXPECT_EQ(defaults.dateForKey("when"), QDateTime::fromString("2024-02-03T04:05:06.789Z", Qt::ISODateWithMs));
    EXPECT_EQ(defaults.integerForKey("a/b//c/"), 1);
    EXPECT_EQ(defaults.integerForKey("/"), 2);
    EXPECT_EQ(defaults.integerForKey(""), 3);
    EXPECT_EQ(defaults.integerForKey("%2F"), 4);
    const QVariantList list = defaults.value("list").toList();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[1].typeId(), QMetaType::QByteArray);
    // A null inside a list keeps its place as an invalid value, so the positions after it do not
    // shift. A null for a top-level key means that the key is absent, as checked at the end.
    EXPECT_FALSE(list[2].isValid());
    // The wrapper is removed on reading and its content is not looked at as a tag, so "$date" is
    // an ordinary key here.
    EXPECT_EQ(defaults.value("dict").toMap().value("$date").toString(), "not a date");
    // A tag that does not decode stays a dictionary rather than being lost or guessed.
    EXPECT_EQ(defaults.value("badData").typeId(), QMetaType::QVariantMap);
    EXPECT_TRUE(std::isnan(defaults.doubleForKey("nan")));
    EXPECT_FALSE(defaults.contains("gone"));
}

TEST(UserDefaults, KeysWithSlashesRoundTripExactly) {
    // The position of each key is also its value, so two keys that were folded into one would show
    // a wrong number: "%2F" has 5 and "//" has 4.
    const QStringList keys = {"a/b", "/lead", "trail/", "a//b", "//", "%2F", "%25", "back\\slash", "%", "", "plain"};
    const QString suite = uniqueSuite();
    {
        UserDefaults defaults(suite);
        for (int i = 0; i < keys.size(); ++i) defaults.setValue(keys[i], i);
        ASSERT_TRUE(defaults.synchronize());
        for (int i = 0; i < keys.size(); ++i) EXPECT_EQ(defaults.integerForKey(keys[i]), i) << keys[i].toStdString();
        const QVariantMap all = defaults.dictionaryRepresentation();
        EXPECT_EQ(all.size(), keys.size());
        for (const QString& key : keys) EXPECT_TRUE(all.contains(key)) << key.toStdString();
        const auto json = readFileJson(defaults.filePath());
        // Equal sizes rule out both merged keys and extra entries made from parts of a key.
        EXPECT_EQ(json.size(), std::size_t(keys.size()));
        // The default of -1 equals no index, so a missing key fails as well.
        for (int i = 0; i < keys.size(); ++i) EXPECT_EQ(json.value(keys[i].toStdString(), -1), i) << keys[i].toStdString();
    }
    // Another process sees the same keys.
    EXPECT_EQ(helperRead(suite, "a//b"), "int:3");
    EXPECT_EQ(helperRead(suite, "back\\slash"), "int:7");
    // "a/b" is one flat key and does not bring a key "a" into being.
    EXPECT_EQ(helperRead(suite, "a"), "absent");
}

TEST(UserDefaults, EveryKindRoundTripsThroughAnotherProcess) {
    const QString suite = uniqueSuite();
    UserDefaults defaults(suite);
    defaults.setValue("bool", true);
    defaults.setValue("int", kBeyondDouble);
    defaults.setValue("double", 2.0);
    defaults.setValue("string", QStringLiteral("text/with slash"));
    defaults.setValue("date", QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
    defaults.setValue("data", QByteArray("\x00\x01\xfe\xff", 4));
    // QStringList here and QVariantHash below are other types than the list and map the store
    // returns, and they must be accepted too. For both, the helper answers with the number of
    // elements.
    defaults.setValue("list", QStringList{"a", "b"});
    defaults.setValue("map", QVariantHash{{"k", 1}, {"l", 2}});
    defaults.setValue("dir/key", "nested");
    ASSERT_TRUE(defaults.synchronize());

    EXPECT_EQ(helperRead(suite, "bool"), "bool:true");
    EXPECT_EQ(helperRead(suite, "int"), "int:9007199254740993");
    EXPECT_EQ(helperRead(suite, "double"), "double:2");
    EXPECT_EQ(helperRead(suite, "string"), "string:text/with slash");
    EXPECT_EQ(helperRead(suite, "date"), "date:2023-11-14T22:13:20.123Z");
    EXPECT_EQ(helperRead(suite, "data"), "data:0001feff");
    EXPECT_EQ(helperRead(suite, "list"), "list:2");
    EXPECT_EQ(helperRead(suite, "map"), "map:2");
    EXPECT_EQ(helperRead(suite, "dir/key"), "string:nested");
}

TEST(UserDefaults, ValueWrittenByAnotherProcessIsReadAfterSynchronize) {
    const QString suite = uniqueSuite();
    UserDefaults defaults(suite);
    defaults.setValue("mine", "kept");
    ASSERT_TRUE(defaults.synchronize());
    // Makes sure the key does not exist yet, so what is read later can only come from the helper.
    EXPECT_FALSE(defaults.contains("theirs"));

    QProcess writer;
    writer.start(helperPath(), {"write", suite, "theirs", "hello"});
    ASSERT_TRUE(writer.waitForFinished(30000));
    ASSERT_EQ(writer.exitCode(), 0) << writer.readAllStandardOutput().toStdString();

    // Nothing of ours is pending here, yet the call still takes in what the file now holds.
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.stringForKey("theirs"), QStringLiteral("hello"));
    // One write of the helper stores three keys: the given one, and the same with "/count" and
    // "/bytes" added.
    EXPECT_EQ(defaults.integerForKey("theirs/count"), kBeyondDouble);
    EXPECT_EQ(defaults.dataForKey("theirs/bytes"), QByteArray("\x00\x01\xfe\xff", 4));
    // Our own earlier value survived their write (they merged onto the file).
    EXPECT_EQ(defaults.stringForKey("mine"), QStringLiteral("kept"));

    // And a pending change of ours merges onto theirs instead of replacing the file.
    defaults.setValue("later", 1);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(helperRead(suite, "theirs"), "string:hello");
    EXPECT_EQ(helperRead(suite, "later"), "int:1");
}

TEST(UserDefaults, ValueSurvivesSigkillOfTheWriterAfterItsSynchronize) {
    const QString suite = uniqueSuite();
    QProcess writer;
    // With --hold the helper stays alive after its save, so the kill hits a running process that
    // has had no orderly exit.
    writer.start(helperPath(), {"write", suite, "durable", "yes", "--hold"});
    ASSERT_TRUE(writer.waitForStarted(60000));
    ASSERT_TRUE(testing_support::waitFor([&] {
        writer.waitForReadyRead(10);
        // Also ends when the helper has exited, so an early failure shows at once and not after
        // two minutes.
        return writer.canReadLine() || writer.state() == QProcess::NotRunning;
    }, std::chrono::seconds(120)));
    // The kill must wait for this line, which says that the helper's synchronize has returned.
    ASSERT_EQ(writer.readLine().trimmed(), "synced");
    writer.kill();  // SIGKILL
    ASSERT_TRUE(writer.waitForFinished(60000));
    // Confirms that the signal ended the process and that it had not already finished by itself.
    EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);

    UserDefaults defaults(suite);
    EXPECT_EQ(defaults.stringForKey("durable"), QStringLiteral("yes"));
    EXPECT_EQ(defaults.integerForKey("durable/count"), kBeyondDouble);
    EXPECT_TRUE(defaults.lastError().isEmpty());
}

TEST(UserDefaults, MalformedFileIsMovedAsideAndTheSuiteStartsEmpty) {
    // The brackets match, so this is well-formed JSON; it is refused for its depth. The reader
    // must turn it down without running out of stack.
    const QByteArray deep = "{\"k\": " + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    for (const QByteArray& content : {QByteArray("{\"broken\": "), QByteArray("[1, 2, 3]"), QByteArray("\"text\""),
                                      QByteArray("\xff\xfe garbage"), deep}) {
        // The suite name is the same for the whole test, so a hash of the content gives each round
        // a file of its own.
        const QString suite = uniqueSuite() + QString::number(qHash(content));
        const QString path = QDir(platform::configDirectory()).filePath(suite + ".json");
        writeRaw(path, content);

        UserDefaults defaults(suite);
        EXPECT_FALSE(defaults.lastError().isEmpty()) << content.left(40).toStdString();
        EXPECT_TRUE(defaults.lastError().contains("moved aside")) << defaults.lastError().toStdString();
        EXPECT_TRUE(defaults.dictionaryRepresentation().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(path));
        const QStringList aside = QDir(platform::configDirectory()).entryList({suite + ".json.damaged-*"}, QDir::Files);
        // Exactly one copy, so the damaged file was neither dropped nor moved twice.
        ASSERT_EQ(aside.size(), 1);
        QFile damaged(QDir(platform::configDirectory()).filePath(aside[0]));
        ASSERT_TRUE(damaged.open(QIODevice::ReadOnly));
        EXPECT_EQ(damaged.readAll(), content);  // nothing lost

        defaults.setValue("fresh", 1);
        ASSERT_TRUE(defaults.synchronize());
        // A save that succeeds clears the earlier error, so lastError describes the present state.
        EXPECT_TRUE(defaults.lastError().isEmpty());
        EXPECT_TRUE(readFileJson(path).is_object());
    }
}

TEST(UserDefaults, FileDamagedByAnotherProgramLaterIsMovedAsideOnSynchronize) {
    const QString suite = uniqueSuite();
    UserDefaults defaults(suite);
    defaults.setValue("before", 1);
    ASSERT_TRUE(defaults.synchronize());
    writeRaw(defaults.filePath(), "{ not json at all, and longer than the old one");
    defaults.setValue("after", 2);
    // Succeeds although the file was damaged: the bad file is moved away and the pending change
    // goes into a new one. Only lastError tells that something happened.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_TRUE(defaults.lastError().contains("moved aside")) << defaults.lastError().toStdString();
    EXPECT_EQ(defaults.integerForKey("after"), 2);
    EXPECT_TRUE(readFileJson(defaults.filePath()).is_object());
    // The other program's text is kept under the new name here as well.
    EXPECT_EQ(QDir(platform::configDirectory()).entryList({suite + ".json.damaged-*"}, QDir::Files).size(), 1);
}

TEST(UserDefaults, FileIs0600InA0700Folder) {
    UserDefaults defaults(uniqueSuite());
    defaults.setValue("k", 1);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(testing_support::modeOf(defaults.filePath()), mode_t(0600));
    EXPECT_EQ(testing_support::modeOf(QFileInfo(defaults.filePath()).absolutePath()), mode_t(0700));
    // The second save goes onto an existing file and must leave it with the same mode as the
    // first.
    defaults.setValue("k", 2);
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(testing_support::modeOf(defaults.filePath()), mode_t(0600));
}

TEST(UserDefaults, WriteFailureIsReportedAndTheChangeStaysPending) {
    const QString suite = uniqueSuite();
    UserDefaults defaults(suite);
    // A folder where the file should be makes every write fail, even for root.
    ASSERT_TRUE(QDir().mkpath(defaults.filePath()));
    defaults.setValue("k", 1);
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_TRUE(defaults.lastError().contains(defaults.filePath())) << defaults.lastError().toStdString();
    EXPECT_FALSE(defaults.synchronize());  // still failing, still said
    // The value can be read from memory even though no save has worked yet.
    EXPECT_EQ(defaults.integerForKey("k"), 1);
    ASSERT_TRUE(QDir(defaults.filePath()).removeRecursively());
    // The value is not set again. The change was kept from the failed saves and is written now
    // that the path is free.
    EXPECT_TRUE(defaults.synchronize()) << defaults.lastError().toStdString();
    EXPECT_TRUE(defaults.lastError().isEmpty());
    EXPECT_EQ(helperRead(suite, "k"), "int:1");
}

TEST(UserDefaults, RemoveAndInvalidValueDeleteTheKey) {
    const QString suite = uniqueSuite();
    UserDefaults defaults(suite);
    defaults.setValue("a", 1);
    defaults.setValue("b", 2);
    ASSERT_TRUE(defaults.synchronize());
    defaults.remove("a");
    // Setting an invalid QVariant is the second way to delete a key and must act like remove.
    defaults.setValue("b", QVariant());
    EXPECT_FALSE(defaults.contains("a"));
    EXPECT_FALSE(defaults.contains("b"));
    EXPECT_FALSE(defaults.value("a").isValid());
    ASSERT_TRUE(defaults.synchronize());
    // Both deletions must reach the file; merging with its old content must not bring the keys
    // back.
    EXPECT_EQ(helperRead(suite, "a"), "absent");
    EXPECT_EQ(helperRead(suite, "b"), "absent");
}

TEST(UserDefaults, PlatformReadings) {
    UserDefaults defaults(uniqueSuite());
    // The values cross kinds on purpose: text read as a flag or a number, numbers read as flags or
    // text. The file is not involved, because nothing is synchronized here.
    defaults.setValue("t", "true");
    defaults.setValue("y", "YES");
    defaults.setValue("one", "1");
    defaults.setValue("no", "no");
    defaults.setValue("two", 2);
    defaults.setValue("zero", 0);
    defaults.setValue("half", 0.5);
    defaults.setValue("real", -3.9);
    defaults.setValue("text42", "42");
    defaults.setValue("textReal", "7.8");
    defaults.setValue("data", QByteArray("x"));
    EXPECT_TRUE(defaults.boolForKey("t"));
    EXPECT_TRUE(defaults.boolForKey("y"));
    EXPECT_TRUE(defaults.boolForKey("one"));
    EXPECT_FALSE(defaults.boolForKey("no"));
    EXPECT_TRUE(defaults.boolForKey("two"));
    EXPECT_FALSE(defaults.boolForKey("zero"));
    // A number is true when it is not zero. 0.5 is true although its integer reading below is 0.
    EXPECT_TRUE(defaults.boolForKey("half"));
    EXPECT_FALSE(defaults.boolForKey("absent"));
    // The fraction is cut off towards zero: -3.9 gives -3, where rounding down would give -4.
    EXPECT_EQ(defaults.integerForKey("real"), -3);
    EXPECT_EQ(defaults.integerForKey("half"), 0);
    EXPECT_EQ(defaults.integerForKey("text42"), 42);
    // Text with a fraction is read as a number first and then cut, so "7.8" gives 7 and not 0.
    EXPECT_EQ(defaults.integerForKey("textReal"), 7);
    EXPECT_EQ(defaults.integerForKey("absent"), 0);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("two"), 2.0);
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("textReal"), 7.8);
    EXPECT_EQ(defaults.stringForKey("two"), QStringLiteral("2"));
    // A number turns into text, but bytes do not, and text turns into neither bytes nor a date.
    // Those readings give no value, not an empty one.
    EXPECT_EQ(defaults.stringForKey("data"), std::nullopt);
    EXPECT_EQ(defaults.dataForKey("t"), std::nullopt);
    EXPECT_EQ(defaults.dataForKey("data"), QByteArray("x"));
    EXPECT_EQ(defaults.dateForKey("t"), std::nullopt);
}

TEST(UserDefaults, SuitesAreSharedPerNameAndStandardIsTheBundleSuite) {
    // Both calls use the same name and must return the same object, so that users of a suite share
    // its pending changes and observers.
    auto a = UserDefaults::suite(uniqueSuite());
    auto b = UserDefaults::suite(uniqueSuite());
    auto c = UserDefaults::suite(uniqueSuite() + "other");
    EXPECT_EQ(a.get(), b.get());
    EXPECT_NE(a.get(), c.get());
    EXPECT_EQ(&UserDefaults::standard(), UserDefaults::suite("app.quillon.corvane").get());
    EXPECT_TRUE(UserDefaults::standard().filePath().endsWith("/app.quillon.corvane/app.quillon.corvane.json"));
}

TEST(UserDefaults, PendingChangesAreWrittenByTheEventLoopToo) {
    const QString suite = uniqueSuite();
    UserDefaults defaults(suite);
    defaults.setValue("auto", "saved");
    // No synchronize is called, so the save has to come from the event loop. A new QFileInfo is
    // made on each try because one object caches what it has read, and a missing file has size 0.
    EXPECT_TRUE(testing_support::waitFor([&] { return QFileInfo(defaults.filePath()).size() > 0; }));
    EXPECT_EQ(helperRead(suite, "auto"), "string:saved");
}

TEST(UserDefaults, SetsThatChangeNothingWriteNothing) {
    UserDefaults defaults(uniqueSuite());
    defaults.setValue("k", "v");
    defaults.setValue("map", QVariantMap{{"a", 1}, {"b", QVariantList{1.5, "x"}}});
    ASSERT_TRUE(defaults.synchronize());
    // The watch starts after the first save, so that one is not counted.
    testing_support::FileWrites writes(defaults.filePath());
    ASSERT_TRUE(writes.watching());
    DefaultsChangeRecorder recorder;
    auto token = defaults.observeAll(recorder.handler());
    for (int i = 0; i < 100; ++i) {
        defaults.setValue("k", "v");
        // The same map with its entries given in another order. QVariantMap sorts its keys, so the
        // two are equal.
        defaults.setValue("map", QVariantMap{{"b", QVariantList{1.5, "x"}}, {"a", 1}});
        defaults.remove("absent");
        defaults.setValue("absent", QVariant());
    }
    // Four calls in each of 100 rounds make 400 reports. Removing a key that does not exist is
    // reported too.
    EXPECT_EQ(recorder.size(), 400u) << "every set is still reported to observers";
    // Anything still pending would be written now.
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(writes.count(), 0);
    // A set that does change is written.
    defaults.setValue("map", QVariantMap{{"a", 1.0}, {"b", QVariantList{1.5, "x"}}});
    ASSERT_TRUE(defaults.synchronize());
    EXPECT_EQ(writes.count(), 1) << "a real where an integer was is a change";
}

TEST(UserDefaults, ChangesAreWrittenTogetherAndNoneIsLost) {
    const QString suite = uniqueSuite();
    {
        UserDefaults defaults(suite);
        defaults.setValue("first", 0);
        ASSERT_TRUE(defaults.synchronize());
        testing_support::FileWrites writes(defaults.filePath());
        ASSERT_TRUE(writes.watching());
        // The event loop runs between the sets, as it does between the replies of a busy link.
        const int sets = 1000;
        for (int i = 1; i <= sets; ++i) {
            defaults.setValue("counter", i);
            QCoreApplication::processEvents();
        }
        // Waits for the final counter value in the file. Each try also parses the whole file, so a
        // half-written one would be recorded as a failure.
        ASSERT_TRUE(testing_support::waitFor([&] { return readFileJson(defaults.filePath()).value("counter", 0) == sets; }));
        EXPECT_GE(writes.count(), 1);
        // 1000 sets may cause 50 writes at most.
        EXPECT_LE(writes.count(), sets / 20) << "written together, not once per set";

        // A value set just before the object goes is on disk.
        defaults.setValue("last", "kept");
    }
    // There was no synchronize after the last set; the object's destruction at the end of the
    // block has to write it.
    EXPECT_EQ(helperRead(suite, "last"), "string:kept");
    // And one set in a shared suite just before the program ends.
    QProcess setter;
    // The helper sets the value and ends, so the save has to happen as that process exits.
    setter.start(helperPath(), {"set-and-quit", suite, "atQuit", "kept"});
    ASSERT_TRUE(setter.waitForFinished(30000));
    ASSERT_EQ(setter.exitCode(), 0) << setter.readAllStandardError().toStdString();
    EXPECT_EQ(helperRead(suite, "atQuit"), "string:kept");
}

TEST(UserDefaults, ManyThreadsAtOnce) {
    auto defaults = UserDefaults::suite(uniqueSuite());
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Each thread has its own key prefix. No other thread writes these keys, so a
                // different number read back means that a change was lost.
                const QString key = QStringLiteral("t%1/k%2").arg(t).arg(i);
                defaults->setValue(key, i);
                if (defaults->integerForKey(key) != i) ++mismatches;
                // Happens at i = 0, 10, 20, 30 and 40, so saving and merging run while other
                // threads are setting values.
                if (i % 10 == 0) defaults->synchronize();
                (void)defaults->dictionaryRepresentation();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(defaults->dictionaryRepresentation().size(), 8 * 50);
    // 8 threads with 50 keys each make 400 entries, in memory and in the file.
    EXPECT_EQ(readFileJson(defaults->filePath()).size(), std::size_t(8 * 50));
}

// ---- values the reader would refuse -------------------------------------------------------------

TEST(UserDefaults, ValuesNestedDeeperThanTheReaderAcceptsAreRefusedAndTheRestReadsBack) {
    const QByteArray bytes("\x00\xff", 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The dollar cases below divide the limit by the two levels each one costs. With an odd limit,
    // (limit - 1) / 2 of them use limit - 1 levels and the bytes inside one more, which is exactly
    // the limit. (limit + 1) / 2 of them use limit + 1, one too many.
    const int limit = UserDefaults::kMaximumValueDepth;
    struct Case {
        const char* name;
        QVariant value;
        bool accepted;
    };
    // Arrays and objects count one level each, tagged values ($data, $date, $real) one, and a
    // dictionary whose only key starts with "$" two (it is wrapped in {"$dict": ...}).
    const Case cases[] = {
        {"arrays at the limit", nested(limit, 1), true},
        {"arrays beyond", nested(limit + 1, 1), false},
        {"data inside arrays at the limit", nested(limit - 1, bytes), true},
        {"data inside arrays beyond", nested(limit, bytes), false},
        {"NaN inside arrays beyond", nested(limit, nan), false},
        {"string list inside arrays beyond", nested(limit, QStringList{"a"}), false},
        {"plain dictionaries at the limit", nested(limit, 1, "k"), true},
        {"dollar dictionaries at the limit", nested((limit - 1) / 2, bytes, "$k"), true},
        {"dollar dictionaries beyond", nested((limit + 1) / 2, 1, "$k"), false},
        {"far beyond", nested(300, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The hash of the case's name keeps a file left by one case from being read by the next.
        const QString suite = uniqueSuite() + QString::number(qHash(QString::fromLatin1(c.name)));
        UserDefaults defaults(suite);
        defaults.setValue("before", 1);
        ASSERT_TRUE(defaults.synchronize());
        QFile file(defaults.filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The exact bytes are kept, to show later that a refused value did not touch the file.
        const QByteArray fileBefore = file.readAll();
        file.close();
        DefaultsChangeRecorder recorder;
        auto token = defaults.observeAll(recorder.handler());

        const auto status = defaults.setValue("deep", c.value);
        // Succeeds after a refusal too, because a refused value is not left pending and cannot
        // block later saves.
        ASSERT_TRUE(defaults.synchronize());
        if (c.accepted) {
            EXPECT_TRUE(status.ok());
            UserDefaults reader(suite);  // a new start of the program
            EXPECT_TRUE(reader.lastError().isEmpty()) << reader.lastError().toStdString();
            EXPECT_EQ(reader.integerForKey("before"), 1);
            // Compares what was read from the file with what the first object still holds in
            // memory.
            EXPECT_TRUE(reader.value("deep") == defaults.value("deep"));
            const nlohmann::json written = readFileJson(defaults.filePath());
            EXPECT_TRUE(written.contains("deep"));
            EXPECT_EQ(helperRead(suite, "before"), "int:1");  // and another process
            EXPECT_NE(helperRead(suite, "deep"), "absent");
        } else {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error(), UserDefaults::WriteError::tooDeep);
            EXPECT_FALSE(defaults.contains("deep"));
            // Observers hear nothing of a refused value.
            EXPECT_EQ(recorder.size(), 0u);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), fileBefore);
        }
    }
}

// The reader measures a value the way the writer will write it: a file whose dictionaries with
// one "$" key would be written deeper than the limit (each gains a {"$dict": ...} wrapper) is
// refused at once, never read, re-saved deeper and refused at the next start.
TEST(UserDefaults, AFileIsReadOnlyWhenWhatItHoldsCanBeWrittenBack) {
    const int limit = UserDefaults::kMaximumValueDepth;
    // The first number is the deepest that fits, since 2 * (limit / 2) is at most the limit; one
    // more level goes over it. 150 levels would be written as 300.
    for (const int levels : {limit / 2, limit / 2 + 1, 150}) {
        SCOPED_TRACE(levels);
        const bool accepted = 2 * levels <= limit;
        const QString suite = uniqueSuite() + QString::number(levels);
        const QString path = QDir(platform::configDirectory()).filePath(suite + ".json");
        // For two levels the text is {"other": 1, "k": {"$a": {"$a": 1}}}. It has no "$dict"
        // wrappers, so it is only half as deep as the store would write it.
        const QByteArray content = "{\"other\": 1, \"k\": " + QByteArray("{\"$a\": ").repeated(levels) + "1" +
                                   QByteArray("}").repeated(levels) + "}";
        writeRaw(path, content);

        UserDefaults defaults(suite);
        if (!accepted) {
            EXPECT_TRUE(defaults.lastError().contains("moved aside")) << defaults.lastError().toStdString();
            // The file is refused as a whole: the harmless key beside the deep one is not taken
            // over either.
            EXPECT_FALSE(defaults.contains("other"));
            continue;
        }
        EXPECT_TRUE(defaults.lastError().isEmpty()) << defaults.lastError().toStdString();
        // Changing another key makes the store write the file again, and "k" gets its wrappers in
        // that write.
        defaults.setValue("other", 2);
        ASSERT_TRUE(defaults.synchronize());
        UserDefaults reader(suite);  // a new start of the program
        EXPECT_TRUE(reader.lastError().isEmpty()) << reader.lastError().toStdString();
        EXPECT_EQ(reader.integerForKey("other"), 2);
        EXPECT_TRUE(reader.value("k") == defaults.value("k"));
    }
}

TEST(UserDefaults, ValueOfAKindTheFileCannotHoldIsRefused) {
    UserDefaults defaults(uniqueSuite());
    // The point sits inside a list, so the elements have to be checked and not only the outer
    // value. One bad element refuses the whole list.
    const auto status = defaults.setValue("point", QVariantList{1, QPoint(1, 2)});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error(), UserDefaults::WriteError::unsupportedKind);
    EXPECT_FALSE(defaults.contains("point"));
}

// ---- observation ------------------------------------------------------------------------------------

TEST(UserDefaultsObservation, WritesAreReportedSynchronouslyOnTheWritingThread) {
    UserDefaults defaults(uniqueSuite());
    DefaultsChangeRecorder all, onlyA;
    auto allToken = defaults.observeAll(all.handler());
    auto aToken = defaults.observe("a", onlyA.handler());
    std::vector<std::size_t> reportedOnReturn;
    std::thread::id writer;
    // Joined at the end of the statement, so writer and reportedOnReturn can be read below without
    // a lock.
    std::thread([&] {
        writer = std::this_thread::get_id();
        auto step = [&](const std::function<void()>& write) {
            write();
            // Taken right after the write returns, on the same thread. A report that came later
            // would leave the number too small.
            reportedOnReturn.push_back(all.size());
        };
        step([&] { defaults.setValue("a", 1); });
        step([&] { defaults.setValue("a", 1); });  // an equal value is reported too
        step([&] { defaults.setValue("b", "x"); });
        step([&] { EXPECT_FALSE(defaults.setValue("b", nested(400, 1)).ok()); });  // refused: nothing to report
        step([&] { defaults.remove("a"); });
        step([&] { defaults.setValue("b", QVariant()); });
    }).join();
    EXPECT_EQ(all.shown(), (std::vector<std::string>{"a absent -> int:1", "a int:1 -> int:1", "b absent -> string:x",
                                                     "a int:1 -> absent", "b string:x -> absent"}));
    // The number stays at 3 for the refused value; each of the other writes adds one report before
    // it returns.
    EXPECT_EQ(reportedOnReturn, (std::vector<std::size_t>{1, 2, 3, 3, 4, 5}));
    EXPECT_EQ(onlyA.shown(), (std::vector<std::string>{"a absent -> int:1", "a int:1 -> int:1", "a int:1 -> absent"}));
    for (const auto& id : all.threads()) EXPECT_EQ(id, writer);
    // The change names the suite it belongs to, so one handler can serve several.
    EXPECT_EQ(all.changes().front().suite, uniqueSuite());
}

TEST(UserDefaultsObservation, ReleasingTheTokenEndsTheObservationAlsoInsideAHandler) {
    // Held by pointer so that the suite can be destroyed before the last token.
    auto defaults = std::make_unique<UserDefaults>(uniqueSuite());
    int selfCalls = 0, laterCalls = 0, keptCalls = 0;
    // Declared before the handlers, since the first handler releases both tokens through
    // references.
    platform::ObservationToken self, later;
    self = defaults->observeAll([&](const UserDefaults::Change&) {
        ++selfCalls;
        self.reset();
        later.reset();  // registered after this one, for the same change
    });
    later = defaults->observeAll([&](const UserDefaults::Change&) { ++laterCalls; });
    auto kept = defaults->observe("k", [&](const UserDefaults::Change&) { ++keptCalls; });
    defaults->setValue("k", 1);
    defaults->setValue("k", 2);
    // The first set calls the first handler, which releases itself and the second one before that
    // has its turn, so the counts stay at 1 and 0. The third observer is not affected and sees
    // both sets.
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(laterCalls, 0);
    EXPECT_EQ(keptCalls, 2);
    EXPECT_FALSE(self);
    defaults.reset();
    kept.reset();  // the token may outlive the suite
}

TEST(UserDefaultsObservation, ChangesMadeElsewhereArriveOnTheMainQueueOncePerChangedKey) {
    const QString suite = uniqueSuite();
    UserDefaults defaults(suite);  // no file yet
    ASSERT_FALSE(QFileInfo::exists(defaults.filePath()));
    DefaultsChangeRecorder all;
    auto token = defaults.observeAll(all.handler());
    // Waits until at least n changes have been reported since the start; the numbers below are
    // running totals. The event loop has to run meanwhile, because these reports come through the
    // main queue.
    auto reported = [&](std::size_t n) { return testing_support::waitFor([&] { return all.size() >= n; }, std::chrono::seconds(120)); };

    // Each write of the helper replaces the file by rename; every one of them is noticed.
    runHelper({"write", suite, "theirs", "one"});
    // The key itself with its "/count" and "/bytes" make three.
    ASSERT_TRUE(reported(3));
    runHelper({"write", suite, "theirs", "two"});  // "/count" and "/bytes" are unchanged
    ASSERT_TRUE(reported(4));
    defaults.setValue("mine", 1);  // reported at once, and not again when our write reaches the file
    {
        UserDefaults other(suite);  // another object on the same file, in this process
        // This object is not shared through the suite function, so the first one learns of the
        // change from the file.
        other.setValue("local", true);
        ASSERT_TRUE(other.synchronize());
    }
    ASSERT_TRUE(reported(6));
    runHelper({"remove", suite, "theirs"});
    // The helper removes only the key itself. "/count" and "/bytes" stay, so one report brings the
    // total to 7.
    ASSERT_TRUE(reported(7));

    // The whole list is compared, so a repeated report of "mine" or of an unchanged key would
    // fail. The three keys of the first write arrive in sorted order.
    EXPECT_EQ(all.shown(), (std::vector<std::string>{
                               "theirs absent -> string:one",
                               "theirs/bytes absent -> data:0001feff",
                               "theirs/count absent -> int:9007199254740993",
                               "theirs string:one -> string:two",
                               "mine absent -> int:1",
                               "local absent -> bool:true",
                               "theirs string:two -> absent",
                           }));
    const auto threads = all.threads();
    for (std::size_t i = 0; i < threads.size(); ++i) EXPECT_EQ(threads[i], std::this_thread::get_id()) << i;
    EXPECT_EQ(defaults.stringForKey("theirs"), std::nullopt);
}

TEST(UserDefaultsObservation, ChangeFoundBySynchronizeOnAWorkerIsPostedToTheMainQueue) {
    const QString suite = uniqueSuite();
    UserDefaults defaults(suite);
    defaults.setValue("mine", 1);
    ASSERT_TRUE(defaults.synchronize());
    DefaultsChangeRecorder all;
    auto token = defaults.observeAll(all.handler());

    runHelper({"write", suite, "theirs", "one"});  // the event loop does not run meanwhile
    // The worker's synchronize is the first to see the helper's write, because the main thread is
    // blocked in join and has not run its event loop.
    std::thread([&] { EXPECT_TRUE(defaults.synchronize()); }).join();
    // The new value can be read at once, before any observer has been told.
    EXPECT_EQ(defaults.stringForKey("theirs"), QStringLiteral("one"));
    EXPECT_EQ(all.size(), 0u);  // posted, not called on the worker
    ASSERT_TRUE(testing_support::waitFor([&] { return all.size() >= 3; }, std::chrono::seconds(120)));
    EXPECT_TRUE(platform::isMainThread());
    for (const auto& id : all.threads()) EXPECT_EQ(id, std::this_thread::get_id());

    // The file watch sees the same write later and finds nothing new.
    runHelper({"write", suite, "sentinel", "x"});
    // The sentinel is written after the first change. Once it is reported, the watch has dealt
    // with the file, so a second report of "theirs" would have arrived by now.
    ASSERT_TRUE(testing_support::waitFor([&] { return all.countFor("sentinel") == 1; }, std::chrono::seconds(120)));
    EXPECT_EQ(all.countFor("theirs"), 1u);
}

// ---- logging's debug switch, which the standard suite keeps ---------------------------------------

TEST(Log, DebugLogsFollowTheHostSwitchUnlessOverridden) {
    struct Case {
        bool hostSwitch;
        // -1 leaves the decision to the host switch, 0 hides debug lines and 1 shows them whatever
        // the switch says.
        int override;
        bool shown;
    };
    const Case cases[] = {{false, -1, false}, {true, -1, true}, {true, 0, false}, {false, 1, true}};
    for (const Case& c : cases) {
        platform::setDebugLogsEnabled(c.hostSwitch);
        platform::setDebugLogsOverride(c.override);
        testing::internal::CaptureStderr();
        platform::debugLog("debug line");
        platform::log("plain line");
        // The plain line appears in each case, and the exact text also fixes the order of the
        // lines.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.shown ? "debug line\nplain line\n" : "plain line\n")
            << c.hostSwitch << " " << c.override;
    }
    // Both settings belong to the whole process, so they are put back for the tests that follow.
    platform::setDebugLogsOverride(-1);
    platform::setDebugLogsEnabled(false);
}

// A program's standard output carries what it prints (a benchmark's JSON, a helper's answer);
// log lines, debug ones too, go to standard error.
TEST(Log, LinesGoToStandardErrorNotToStandardOutput) {
    platform::setDebugLogsOverride(1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    platform::log("plain line");
    platform::debugLog("debug line");
    // Both captures end before anything is compared, so that failure messages are printed normally
    // again.
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string output = testing::internal::GetCapturedStdout();
    platform::setDebugLogsOverride(-1);
    EXPECT_EQ(output, "");
    EXPECT_EQ(errors, "plain line\ndebug line\n");
}

TEST(Log, TheStandardSuiteKeepsTheDebugSwitchEqualToItsSetting) {
    // An override would hide the switch that this test is about, as the check with override 1
    // further down shows.
    platform::setDebugLogsOverride(-1);
    UserDefaults& standard = UserDefaults::standard();
    standard.setValue("DebugLogsEnabled", true);
    // The switch has changed by the time setValue returns; no event loop is needed for a change
    // made in this process.
    EXPECT_TRUE(platform::debugLogsEnabled());
    // The setting may also be text and is read like other flags, so "no" switches it off.
    standard.setValue("DebugLogsEnabled", "no");
    EXPECT_FALSE(platform::debugLogsEnabled());
    platform::setDebugLogsOverride(1);
    EXPECT_TRUE(platform::debugLogsEnabled());
    platform::setDebugLogsOverride(-1);
    // Saved first, so that no pending change of this process is merged over what the helper writes
    // next.
    ASSERT_TRUE(standard.synchronize());

    // Another process (the login agent, a settings tool) changes the setting.
    const QString suite = QString::fromLatin1(shared::kCorvaneBaseBundleID);
    runHelper({"write", suite, "DebugLogsEnabled", "yes"});
    // This change comes in through the file and the main queue, so it needs a wait, unlike the
    // direct sets above.
    EXPECT_TRUE(testing_support::waitFor([] { return platform::debugLogsEnabled(); }, std::chrono::seconds(120)));
    runHelper({"write", suite, "DebugLogsEnabled", "false"});
    EXPECT_TRUE(testing_support::waitFor([] { return !platform::debugLogsEnabled(); }, std::chrono::seconds(120)));
}

TEST(Log, LinesFromManyThreadsDoNotInterleave) {
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            // Each thread writes one letter 40 times, so the letter tells whose line it is.
            for (int i = 0; i < 100; ++i) platform::log(std::string(40, char('a' + t)));
        });
    }
    for (auto& thread : threads) thread.join();
    const QString out = QString::fromStdString(testing::internal::GetCapturedStderr());
    const QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    // Four threads with 100 lines each. Empty parts are skipped, so the line end after the last
    // line does not count as one more.
    EXPECT_EQ(lines.size(), 400);
    // The whole line must be 40 times the same letter, so two lines mixed together fail by their
    // letters or by their length.
    for (const QString& line : lines) EXPECT_TRUE(QRegularExpression("^(a{40}|b{40}|c{40}|d{40})$").match(line).hasMatch()) << line.toStdString();
}

TEST(Log, SecretHeadersAreRedacted) {
    // Header names are compared without regard to case, as HTTP treats them. The whole value is
    // replaced, including the word "Bearer".
    for (const char* name : {"Authorization", "authorization", "X-User-Identity", "x-user-identity", "Cookie", "Set-Cookie", "SET-COOKIE"})
        EXPECT_EQ(platform::redactedHeaderValue(name, "Bearer abc.def"), "<redacted>") << name;
    // Other headers keep their value, so ordinary requests can still be followed in the log.
    EXPECT_EQ(platform::redactedHeaderValue("Content-Type", "application/json"), "application/json");
    EXPECT_EQ(platform::redactedHeaderValue("X-Client-Version", "0.1"), "0.1");
}
