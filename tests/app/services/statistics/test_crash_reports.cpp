#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>

#include "app/services/statistics/crash_reports.h"
#include "platform/crash/crash_reporter.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/http_transport.h"
#include "tests/support/await_result.h"
#include "tests/support/standin_process.h"

using platform::CrashReporter;

namespace {

// The death-test child runs the test again from its start, so it finds the parent's folder here.
constexpr const char* kFolderVariable = "QUILLON_TEST_CRASH_FOLDER";

[[noreturn]] void crashWith(int signal) {
    CrashReporter::start(qEnvironmentVariable(kFolderVariable), QStringLiteral("9.8.7"));
    if (signal == SIGABRT) std::abort();
    std::raise(signal);
    std::_Exit(0);  // not reached: the signal ends the process
}

QJsonArray collectedEvents(const testing_support::StandinProcess& standin) {
    platform::HttpRequest request;
    request.url = standin.url(QStringLiteral("/standin/statistics/events"));
    const platform::HttpResult result = platform::HttpTransport::shared()->sendAndWait(request);
    EXPECT_EQ(result.statusCode(), 200);
    return result.ok() ? QJsonDocument::fromJson(result.response->body).array() : QJsonArray();
}

void failNextUploads(const testing_support::StandinProcess& standin, int status, int count) {
    platform::HttpRequest request;
    request.url = standin.url(QStringLiteral("/standin/statistics/fail"));
    request.method = "POST";
    request.setHeader("Content-Type", "application/json");
    request.body = QJsonDocument(QJsonObject{{"status", status}, {"count", count}}).toJson();
    ASSERT_EQ(platform::HttpTransport::shared()->sendAndWait(request).statusCode(), 200);
}

// startCrashReporting() and the number it reports as sent.
std::optional<int> startAndWait(bool statisticEnabled, const QString& folder, const QUrl& collector) {
    return testing_support::awaitResult<int>(
        [&](auto done) { app::startCrashReporting(statisticEnabled, folder, collector, done); });
}

TEST(CrashReportsDeathTest, ACrashLeavesOneReportThatTheNextStartSendsOnceOnlyWhenStatisticsAreAllowed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Set by the parent only: the child process keeps the parent's folder.
    if (!qEnvironmentVariableIsSet(kFolderVariable)) {
        qputenv(kFolderVariable, QFile::encodeName(home.filePath(QStringLiteral("crash-reports"))));
    }
    const QString folder = qEnvironmentVariable(kFolderVariable);

    // Each crash of a child process leaves exactly one complete report.
    struct Crash {
        int signal;
        const char* name;
    };
    const Crash crashes[] = {{SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}};
    int expected = 0;
    for (const Crash& crash : crashes) {
        EXPECT_EXIT(crashWith(crash.signal), ::testing::KilledBySignal(crash.signal), "") << crash.name;
        const QStringList reports = CrashReporter::pendingReports(folder);
        ASSERT_EQ(reports.size(), ++expected) << crash.name;
        ASSERT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), expected) << "no partial file is left";
        QFile file(reports.filter(QLatin1String(crash.name)).value(0));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << crash.name;
        const QString report = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(report.contains(QStringLiteral("version: 9.8.7\n"))) << report.toStdString();
        EXPECT_TRUE(report.contains(QStringLiteral("signal: %1 (%2)\n").arg(crash.signal).arg(QLatin1String(crash.name))))
            << report.toStdString();
        // The frames follow the header: at least the handler and the function that crashed.
        const QString frames = report.section(QStringLiteral("backtrace:\n"), 1);
        EXPECT_GE(frames.count(QLatin1Char('\n')), 2) << report.toStdString();
        EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions())
            << "a report is for the owner alone";
    }
    EXPECT_FALSE(CrashReporter::isStarted()) << "the crashes were in child processes";

    testing_support::StandinProcess standin;
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    const QUrl collector = standin.url(QStringLiteral("/event"));

    // Statistics not allowed: no handler, nothing sent, the reports stay.
    app::startCrashReporting(false, folder, collector, [](int) { ADD_FAILURE() << "nothing runs when statistics are off"; });
    EXPECT_FALSE(CrashReporter::isStarted());
    EXPECT_EQ(CrashReporter::pendingReports(folder).size(), 2);

    // A collector that cannot take them now: they wait for the next start.
    failNextUploads(standin, 503, 1);
    auto transport = platform::HttpTransport::shared();
    const auto keptSent = testing_support::awaitResult<int>([&](auto done) {
        platform::DispatchQueue::global()->async([&, done] { done(app::sendPendingCrashReports(folder, collector, *transport)); });
    });
    EXPECT_EQ(keptSent, 0);
    EXPECT_EQ(CrashReporter::pendingReports(folder).size(), 2);

    // Allowed: the handler is installed, each report is sent once as its own event and deleted.
    EXPECT_EQ(startAndWait(true, folder, collector), 2);
    EXPECT_TRUE(CrashReporter::isStarted());
    EXPECT_TRUE(CrashReporter::pendingReports(folder).isEmpty());
    QJsonArray events = collectedEvents(standin);
    ASSERT_EQ(events.size(), 2);
    for (const Crash& crash : crashes) {
        int found = 0;
        for (const QJsonValue& value : events) {
            const QJsonObject event = value.toObject();
            EXPECT_EQ(event.value("event_name").toString().toStdString(), "crash_report");
            EXPECT_FALSE(event.value("event_id").toString().isEmpty());
            const QJsonObject payload = QJsonDocument::fromJson(event.value("payload").toString().toUtf8()).object();
            if (payload.value("report").toString().contains(QStringLiteral("(%1)").arg(QLatin1String(crash.name)))) ++found;
        }
        EXPECT_EQ(found, 1) << crash.name;
    }

    // The next start finds nothing left to send.
    EXPECT_EQ(startAndWait(true, folder, collector), 0);
    EXPECT_EQ(collectedEvents(standin).size(), 2);
    qunsetenv(kFolderVariable);
}

// Only regular report files are read and sent: a symbolic link planted under a report's name
// (which would send the file it names) and a FIFO are left out. Partial reports of processes
// that are gone are removed at the next start; one still being written stays.
TEST(CrashReports, OnlyRegularReportsAreSentAndAbandonedPartialReportsAreRemoved) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.filePath(QStringLiteral("crash-reports"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const auto write = [](const QString& path, const QByteArray& content) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    const QString secret = home.filePath(QStringLiteral("secret.txt"));
    write(secret, "not a report but a secret");
    const QString link = folder + QStringLiteral("/100-1-SIGSEGV.crash");
    ASSERT_TRUE(QFile::link(secret, link));
    const QString fifo = folder + QStringLiteral("/200-2-SIGSEGV.crash");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString report = folder + QStringLiteral("/300-3-SIGABRT.crash");
    write(report, "version: 1\nsignal: 6 (SIGABRT)\n");
    const QString abandoned = folder + QStringLiteral("/.crash-999999999.partial");
    const QString beingWritten = folder + QStringLiteral("/.crash-%1.partial").arg(::getppid());
    write(abandoned, "version: 1\n");
    write(beingWritten, "version: 1\n");

    EXPECT_EQ(CrashReporter::pendingReports(folder), QStringList{report});
    EXPECT_FALSE(CrashReporter::readReport(link, 1024));
    EXPECT_FALSE(CrashReporter::readReport(fifo, 1024));
    EXPECT_FALSE(CrashReporter::readReport(folder, 1024));
    EXPECT_EQ(CrashReporter::readReport(report, 9), QByteArray("version: "));

    testing_support::StandinProcess standin;
    ASSERT_TRUE(standin.isRunning()) << standin.errorString().toStdString();
    EXPECT_EQ(startAndWait(true, folder, standin.url(QStringLiteral("/event"))), 1);
    const QJsonArray events = collectedEvents(standin);
    ASSERT_EQ(events.size(), 1);
    EXPECT_TRUE(events.first().toObject().value("payload").toString().contains(QStringLiteral("SIGABRT")));
    EXPECT_FALSE(events.first().toObject().value("payload").toString().contains(QStringLiteral("secret")));
    EXPECT_TRUE(QFile::exists(secret));
    EXPECT_FALSE(QFile::exists(abandoned));
    EXPECT_TRUE(QFile::exists(beingWritten));
}

}  // namespace
