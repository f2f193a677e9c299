// The login agent as the desktop starts it: a child process in a private XDG home and runtime
// folder, with a stand-in for the main application that records its start. When the application
// is not running, the agent leaves the launch marker on disk and starts it; when it runs, the
// agent neither writes nor starts anything and does not bring it forward.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include "common/constants.h"
#include "platform/defaults/user_defaults.h"
#include "tests/support/qt_wait.h"
#include "tests/support/temp_dir.h"

namespace {

class AgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(runtimeFolder()));
        ASSERT_TRUE(QFile::setPermissions(runtimeFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        // The application's stand-in: writes its arguments to a file and ends.
        QFile program(mainProgram());
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        program.write("#!/bin/sh\necho \"started $#\" > \"$0.started\"\n");
        program.close();
        ASSERT_TRUE(program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    }

    QString runtimeFolder() const { return home_.path() + QStringLiteral("/run"); }
    QString mainProgram() const { return home_.path() + QStringLiteral("/corvane"); }
    QString startedFile() const { return mainProgram() + QStringLiteral(".started"); }

    // Runs the agent to its end; its exit code, or -1 when it did not end normally.
    int runAgent(const QString& program) {
        QProcess agent;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder());
        environment.insert(QStringLiteral("QUILLON_AGENT_MAIN_PROGRAM"), program);
        agent.setProcessEnvironment(environment);
        agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        agent.start(QStringLiteral(CORVANE_AGENT_PROGRAM), {});
        if (!agent.waitForStarted(60'000)) return -1;
        // The event loop keeps running meanwhile, so a listening server here accepts the probe.
        if (!testing_support::waitFor([&] { return agent.state() == QProcess::NotRunning; }, std::chrono::seconds(120))) {
            agent.kill();
            agent.waitForFinished();
            return -1;
        }
        return agent.exitStatus() == QProcess::NormalExit ? agent.exitCode() : -1;
    }

    testing_support::ScopedXdgHome home_;  // the suites live in its configuration folder
};

}  // namespace

TEST_F(AgentTest, WithTheApplicationNotRunningTheMarkerIsOnDiskAndTheApplicationStarts) {
    struct Case {
        const char* name;
        bool programThere;
    };
    for (const Case c : {Case{"application installed", true}, Case{"application missing", false}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(startedFile());
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
        ASSERT_EQ(runAgent(c.programThere ? mainProgram() : home_.path() + QStringLiteral("/nothing-here")), 0);
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

        // Read back by a new reader of the suite, as the application's start-up does.
        platform::UserDefaults group(QString::fromLatin1(shared::kCorvaneGroupID));
        EXPECT_EQ(group.value(QString::fromLatin1(shared::kCorvaneLauncherKey)), QVariant(QStringLiteral("--launched-from-agent")));
        const std::optional<QDateTime> stored = group.dateForKey(QString::fromLatin1(shared::kCorvaneLauncherDateKey));
        ASSERT_TRUE(stored.has_value()) << "the marker carries the time it was stored";
        EXPECT_TRUE(*stored >= before && *stored <= after) << stored->toString(Qt::ISODate).toStdString();
        if (c.programThere) {
            ASSERT_TRUE(testing_support::waitFor([&] { return QFile::exists(startedFile()); }));
            QFile started(startedFile());
            ASSERT_TRUE(testing_support::waitFor([&] { return started.open(QIODevice::ReadOnly) && started.size() > 0; }));
            EXPECT_EQ(started.readAll().trimmed(), QByteArray("started 0")) << "the application is started without arguments";
        }
        group.remove(QString::fromLatin1(shared::kCorvaneLauncherKey));
        group.remove(QString::fromLatin1(shared::kCorvaneLauncherDateKey));
        ASSERT_TRUE(group.synchronize());
    }
}

TEST_F(AgentTest, WithTheApplicationRunningNothingIsWrittenStartedOrBroughtForward) {
    // The running application's single-instance socket.
    QLocalServer server;
    server.setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = QDir(runtimeFolder()).filePath(QString::fromLatin1(shared::kCorvaneBaseBundleID) + QStringLiteral(".instance"));
    ASSERT_TRUE(server.listen(path)) << server.errorString().toStdString();
    QByteArray received;
    int connections = 0;
    QObject::connect(&server, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* socket = server.nextPendingConnection()) {
            ++connections;
            QObject::connect(socket, &QLocalSocket::readyRead, [&received, socket] { received += socket->readAll(); });
        }
    });

    ASSERT_EQ(runAgent(mainProgram()), 0);
    EXPECT_EQ(connections, 1) << "the agent asked whether the application runs";
    EXPECT_TRUE(received.isEmpty()) << "the running application is not asked to come forward";
    platform::UserDefaults group(QString::fromLatin1(shared::kCorvaneGroupID));
    EXPECT_FALSE(group.contains(QString::fromLatin1(shared::kCorvaneLauncherKey)));
    EXPECT_FALSE(group.contains(QString::fromLatin1(shared::kCorvaneLauncherDateKey)));
    EXPECT_FALSE(QFile::exists(startedFile()));
}
