// The exception log: pretty-printed JSON records, each followed by a line feed, appended without
// interleaving from many threads; exceptions escaping an event handler and uncaught ones that end
// the process reach it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/services/exception_handler.h"
#include "tests/support/temp_dir.h"

using app::CWExceptionHandler;
using nlohmann::json;

namespace {

// A file that cannot be opened reads as empty text, so a missing log gives zero records and shows
// up in the caller's check of the count.
std::string contents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// Every record of the file, in order; a test failure when the file is not exactly records, each
// pretty-printed and followed by one line feed.
std::vector<json> records(const QString& path) {
    const std::string text = contents(path);
    std::vector<json> list;
    std::istringstream in(text);
    std::string rebuilt;
    // The blanks are skipped before the peek, so the line feed after the last record leads to the
    // end of the file and not to one more parse. The skip would also pass extra blank lines, which
    // the comparison with the rebuilt text catches.
    while (in >> std::ws, in.peek() != EOF) {
        json record;
        try {
            in >> record;
        } catch (const json::exception& e) {
            // The failure is recorded here, so the test fails even if the records returned so far
            // satisfy the caller.
            ADD_FAILURE() << "not a JSON record: " << e.what();
            return list;
        }
        // Must come before the move below, which empties the record. Objects of nlohmann::json
        // keep their keys sorted, so the log has to use that order and an indent of two to compare
        // equal.
        rebuilt += record.dump(2) + "\n";
        list.push_back(std::move(record));
    }
    EXPECT_EQ(rebuilt, text) << "each record pretty-printed, whole, and followed by a line feed";
    return list;
}

// Really throws, so the pointer carries the exception with its own type, even a plain int.
// std::current_exception() has a value only while the exception is being handled; the pointer then
// keeps it alive after the handler. Null when raise returns normally.
std::exception_ptr thrown(const std::function<void()>& raise) {
    try {
        raise();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace

TEST(ExceptionLog, RecordsFollowEachOtherWithTheirFields) {
    QTemporaryDir dir;
    // Neither "caches" nor "app" exists in the new folder, so the first call has to make them.
    const QString path = dir.filePath("caches/app/exceptionsLog");
    CWExceptionHandler::logExceptionToFile(thrown([] { throw std::runtime_error("first"); }), path);
    CWExceptionHandler::logExceptionToFile(thrown([] { throw 42; }), path);
    CWExceptionHandler::logExceptionToFile(std::exception_ptr(), path);  // nothing

    const auto list = records(path);
    ASSERT_EQ(list.size(), 2u) << "the first record survives the second";
    // The readable type name, not the mangled one that typeid gives with GCC or Clang
    // ("St13runtime_error").
    EXPECT_EQ(list[0]["name"], "std::runtime_error");
    EXPECT_EQ(list[0]["reason"], "first");
    EXPECT_EQ(list[1]["name"], "int");
    EXPECT_FALSE(list[1].contains("reason")) << "an exception without reason has no \"reason\"";
    for (const auto& record : list) {
        // The text "(null)", not a JSON null.
        EXPECT_EQ(record["userInfo"], "(null)");
        ASSERT_TRUE(record["callStackSymbols"].is_array());
        EXPECT_FALSE(record["callStackSymbols"].empty());
        EXPECT_TRUE(record["callStackSymbols"][0].is_string());
        // Seconds without a fraction and a fixed UTC offset, as in "2024-01-02 03:04:05 +0000".
        EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000$")
                        .match(QString::fromStdString(record["date"].get<std::string>()))
                        .hasMatch());
    }
    // The mask leaves the group and other read bits: mode 0600 gives none, 0644 would leave both
    // and fail.
    EXPECT_EQ(QFile(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
}

TEST(ExceptionLog, ManyThreadsNeverInterleaveAndAFolderAtThePathIsReplaced) {
    QTemporaryDir dir;
    const QString path = dir.filePath("exceptionsLog");
    // The folder at the log's path is not empty, so removing it has to be recursive. It is still
    // there when the threads start, so several of them may meet it at once.
    ASSERT_TRUE(QDir(dir.path()).mkpath("exceptionsLog/inside"));

    constexpr int kThreads = 8, kEach = 25;
    const std::string padding(8000, 'x');  // records larger than one pipe-sized write
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the threads run; the rest is held by
        // reference, which the joins below keep valid.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                CWExceptionHandler::logExceptionToFile(
                    CWExceptionHandler::ExceptionDescription{"Worker", QString("%1/%2 %3").arg(t).arg(i).arg(padding.c_str()), "info"},
                    path);
            }
        });
    }
    for (auto& thread : threads) thread.join();

    const auto list = records(path);
    ASSERT_EQ(list.size(), static_cast<std::size_t>(kThreads * kEach));
    std::set<std::string> seen;
    for (const auto& record : list) {
        EXPECT_EQ(record["userInfo"], "info");
        seen.insert(record["reason"].get<std::string>());
    }
    // A set drops duplicates: 200 records with one lost and another written twice would still
    // count 200 but leave 199 reasons here.
    EXPECT_EQ(seen.size(), list.size()) << "every record whole and distinct";
}

TEST(ExceptionLog, AnExceptionEscapingAnEventHandlerIsRecordedOnceAndThrownOn) {
    // Set up before the path is asked for, since the path is expected to lie under this home.
    testing_support::ScopedXdgHome home;
    const QString path = CWExceptionHandler::exceptionsLogFilePath();
    EXPECT_TRUE(path.startsWith(home.path()));
    EXPECT_TRUE(path.endsWith("/app.quillon.corvane/exceptionsLog"));

    EXPECT_TRUE(CWExceptionHandler::notifyRecordingExceptions([] { return true; }));
    EXPECT_FALSE(QFile::exists(path)) << "nothing to record";
    // The lambda needs its declared bool, as a body that only throws would be deduced as void. The
    // wrapper has to both write the record and let the same exception out.
    EXPECT_THROW(CWExceptionHandler::notifyRecordingExceptions([]() -> bool { throw std::logic_error("handler broke"); }),
                 std::logic_error);
    const auto list = records(path);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "std::logic_error");
    EXPECT_EQ(list[0]["reason"], "handler broke");
}

// The child re-runs this test: the caches folder is chosen once, by the parent, and handed over
// in the environment.
TEST(ExceptionLogDeathTest, AnUncaughtExceptionOnAWorkerIsRecordedBeforeTheProcessEnds) {
    // In this style the child starts the test program anew and runs this test from its top, so the
    // lines before EXPECT_DEATH run in both processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    // Empty in the parent, inherited by the child. Without it the child would log into the
    // temporary folder it has just made itself, and the parent would find no record.
    QByteArray cacheHome = qgetenv("CORE_TEST_EXCEPTION_CACHE_HOME");
    const bool parent = cacheHome.isEmpty();
    if (parent) {
        cacheHome = dir.path().toUtf8();
        qputenv("CORE_TEST_EXCEPTION_CACHE_HOME", cacheHome);
    }
    const QByteArray previous = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cacheHome);
    // Only the child runs the block, so the parent's own handling stays as it was. An exception
    // leaving a thread's function calls std::terminate, which ends the process before join()
    // returns.
    EXPECT_DEATH(
        {
            CWExceptionHandler::enableExceptionsLogging();
            std::thread([] { throw std::out_of_range("worker gave up"); }).join();
        },
        "");
    // Asked for while XDG_CACHE_HOME still names the shared folder; after the restore below the
    // path could point elsewhere.
    const QString path = CWExceptionHandler::exceptionsLogFilePath();
    // qgetenv gives an empty array for an unset variable; writing that back would leave the
    // variable set but empty.
    if (previous.isEmpty()) {
        qunsetenv("XDG_CACHE_HOME");
    } else {
        qputenv("XDG_CACHE_HOME", previous);
    }
    // Left in place, it would make a repeated run in this process take itself for the child.
    if (parent) qunsetenv("CORE_TEST_EXCEPTION_CACHE_HOME");

    const auto list = records(path);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["name"], "std::out_of_range");
    EXPECT_EQ(list[0]["reason"], "worker gave up");
}
