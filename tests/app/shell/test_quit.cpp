// Quitting the real program: through the status menu, through the application menu with
// "Don’t Allow", and with SIGTERM or SIGINT. Each ends with status 0, after the termination
// steps ran (the "quit" usage event is in the statistics store), with the stand-in answering
// the reachability probe so a transport is live when the process exits.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPalette>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/services/product_info.h"
#include "app/services/statistics/ovrel_support.h"
#include "app/ui/controls/palette.h"
#include "common/constants.h"
#include "ovrel/sqlite_storage.h"
#include "tests/support/qt_wait.h"
#include "tests/support/standin_process.h"

namespace {

enum class Way { trayMenu, applicationMenuDontAllow, sigterm, sigint };

struct QuitCase {
    const char* label;
    Way way;
    std::vector<std::string> events;  // in the store after the exit, besides "launch" and "quit"
};

class Quit : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(standin_.isRunning()) << standin_.errorString().toStdString();
    }

    QString folder(const char* name) const { return home_.filePath(QString::fromLatin1(name)); }

    // A fresh first start with statistics allowed; uploads go to a closed port, so every event
    // stays in the store.
    void prepareHome() {
        for (const char* name : {"config", "cache", "data", "run"}) {
            QDir(folder(name)).removeRecursively();
            ASSERT_TRUE(QDir().mkpath(folder(name)));
        }
        QFile::setPermissions(folder("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString bundle = QString::fromLatin1(shared::kCorvaneBaseBundleID);
        ASSERT_TRUE(QDir().mkpath(folder("config") + "/" + bundle));
        QFile settings(folder("config") + "/" + bundle + "/" + bundle + ".json");
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("{\"statisticEnabled\": true}\n");
    }

    std::unique_ptr<QProcess> start(Way way, QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel,
                                    const QStringList& arguments = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_CONFIG_HOME", folder("config"));
        env.insert("XDG_CACHE_HOME", folder("cache"));
        env.insert("XDG_DATA_HOME", folder("data"));
        env.insert("XDG_RUNTIME_DIR", folder("run"));
        env.insert("QUILLON_DEPLOYMENT_FILE", "/nonexistent/deployment.json");
        env.insert("QUILLON_API_BASE_URL", standin_.baseUrl().toString());
        env.insert("QUILLON_REACHABILITY_PROBE_URL", standin_.url("/standin/health").toString());
        env.insert("QUILLON_STATISTICS_ENDPOINT", "http://127.0.0.1:9/event");
        QString program = QStringLiteral(CORVANE_PROGRAM);
        if (way == Way::trayMenu || way == Way::applicationMenuDontAllow) {
            program = QStringLiteral(CORVANE_DRIVEN_PROGRAM);
            env.insert("CORVANE_QUIT_THROUGH", way == Way::trayMenu ? "tray" : "menu-dont-allow");
        }
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(channels);
        process->start(program, arguments);
        return process;
    }

    // The single-instance socket exists once the program claimed the instance; its signal
    // handlers are in place before that.
    bool instanceClaimed() const {
        return QFile::exists(folder("run") + "/" + app::CWProductInfo::mainAppBundleID() + ".instance");
    }

    std::vector<std::string> storedEventNames() const {
        const QString path = QDir(folder("cache") + "/" + QString::fromLatin1(shared::kCorvaneBaseBundleID))
                                 .filePath(QString::fromLatin1(app::kStatisticStoreFileName));
        std::vector<std::string> names;
        auto storage = ovrel::OVSQLiteStorage::open(path);
        if (!storage) return names;
        auto events = storage->fetchEvents(1000);
        if (!events) return names;
        for (const auto& event : *events) names.push_back(event.name);
        return names;
    }

    QTemporaryDir home_;
    testing_support::StandinProcess standin_;
};

// A second start while one runs says so on its error output and ends at once with status 0,
// leaving the first running.
TEST_F(Quit, ASecondStartSaysQuillonIsAlreadyRunning) {
    prepareHome();
    std::unique_ptr<QProcess> first = start(Way::sigterm);
    ASSERT_TRUE(first->waitForStarted()) << first->errorString().toStdString();
    ASSERT_TRUE(testing_support::waitFor([&] { return instanceClaimed(); }, std::chrono::seconds(60)));

    // A plain second start, and one that only asks the running one to come to the front.
    for (const QStringList& arguments : {QStringList(), QStringList{QStringLiteral("--activate")}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        std::unique_ptr<QProcess> second = start(Way::sigterm, QProcess::SeparateChannels, arguments);
        ASSERT_TRUE(second->waitForFinished(60000)) << second->errorString().toStdString();
        EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second->exitCode(), 0);
        EXPECT_TRUE(second->readAllStandardError().contains("Quillon is already running"));
        EXPECT_EQ(first->state(), QProcess::Running);
    }

    ::kill(static_cast<pid_t>(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(60000));
    EXPECT_EQ(first->exitCode(), 0);
}

// A start that only asks the running one to come to the front never becomes the instance: with a
// lock that names a live process which does not listen (this test's own), nobody answers, and it
// says so and ends, leaving the lock as it was.
TEST_F(Quit, AnActivationStartThatNobodyAnswersEndsWithoutBecomingTheInstance) {
    prepareHome();
    const QString lockPath = folder("run") + "/" + app::CWProductInfo::mainAppBundleID() + ".instance.lock";
    const QByteArray lock = QByteArray::number(QCoreApplication::applicationPid()) + "\ncorvane\n\n";
    {
        QFile file(lockPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(lock);
    }
    std::unique_ptr<QProcess> activation = start(Way::sigterm, QProcess::SeparateChannels, {QStringLiteral("--activate")});
    const bool ended = activation->waitForFinished(60000);
    EXPECT_TRUE(ended) << "it went on running";
    EXPECT_FALSE(instanceClaimed());
    if (!ended) return;
    EXPECT_EQ(activation->exitStatus(), QProcess::NormalExit);
    EXPECT_NE(activation->exitCode(), 0);
    EXPECT_TRUE(activation->readAllStandardError().contains("Quillon is not running"));
    QFile file(lockPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), lock);
}

TEST_F(Quit, EveryWayRunsTheTerminationStepsAndExitsWithStatusZero) {
    const QuitCase cases[] = {
        {"status menu Quit", Way::trayMenu, {"tray_quit_menu_selected"}},
        {"application menu Quit, Don't Allow", Way::applicationMenuDontAllow,
         {"run_in_background_consent_show", "run_in_background_consent_dont_allow_click", "app_menu_quit_selected"}},
        {"SIGTERM", Way::sigterm, {}},
        {"SIGINT", Way::sigint, {}},
    };
    for (const QuitCase& c : cases) {
        SCOPED_TRACE(c.label);
        prepareHome();
        std::unique_ptr<QProcess> process = start(c.way);
        ASSERT_TRUE(process->waitForStarted()) << process->errorString().toStdString();
        // The 10 s bound counts from the quit request, not from the start of a slow start-up.
        if (c.way == Way::sigterm || c.way == Way::sigint) {
            ASSERT_TRUE(testing_support::waitFor([&] { return instanceClaimed(); }, std::chrono::seconds(60)));
            ::kill(static_cast<pid_t>(process->processId()), c.way == Way::sigterm ? SIGTERM : SIGINT);
        } else {
            QByteArray output;
            ASSERT_TRUE(testing_support::waitFor(
                [&] {
                    output += process->readAllStandardOutput();
                    return output.contains("quitting\n") || process->state() == QProcess::NotRunning;
                },
                std::chrono::seconds(60)));
            // The program drew its window in the interface's look: the Fusion style and the light
            // palette, the offscreen desktop's palette being light.
            const QByteArray look = "look: fusion " + app::standardPalette(app::Appearance::light).color(QPalette::Window).name().toLatin1();
            EXPECT_TRUE(output.toLower().contains(look)) << output.toStdString();
        }
        const bool finished = process->waitForFinished(10000);
        if (!finished) {
            process->kill();
            process->waitForFinished();
        }
        ASSERT_TRUE(finished) << "still running 10 s after it was asked to quit";
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);

        const std::vector<std::string> names = storedEventNames();
        std::vector<std::string> expected = c.events;
        expected.push_back("launch");
        expected.push_back("quit");
        for (const std::string& name : expected) {
            EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << "no \"" << name << "\" event stored";
        }
        if (!names.empty()) {
            EXPECT_EQ(names.back(), "quit");
        }
    }
}

}  // namespace
