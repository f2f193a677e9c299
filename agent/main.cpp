// The login agent: started by the desktop's autostart entry at login, it starts the main
// application hidden (only its status item) and ends. It tells the application that the start
// came from it through one marker in the application-group settings, which the application reads
// and removes at start-up; there is no other channel between the two programs.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>

#include "common/constants.h"
#include "platform/defaults/user_defaults.h"

namespace {

// Replaces the program the agent starts (tests start a stand-in of the application).
constexpr char kMainProgramVariable[] = "QUILLON_AGENT_MAIN_PROGRAM";

// The main application lies beside the agent.
QString mainProgramPath() {
    const QString overridden = qEnvironmentVariable(kMainProgramVariable);
    if (!overridden.isEmpty()) return overridden;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("corvane"));
}

// Whether the application runs and has finished launching: it listens on its single-instance
// socket (in the user's runtime folder, named by its bundle identifier) from the end of its
// launch's first step on. Nothing is sent, so the running application does not come forward.
bool mainApplicationIsRunning() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    QLocalSocket probe;
    probe.connectToServer(QDir(folder).filePath(QString::fromLatin1(shared::kCorvaneBaseBundleID) + QStringLiteral(".instance")));
    const bool connected = probe.waitForConnected(1000);
    if (connected) probe.disconnectFromServer();
    return connected;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (mainApplicationIsRunning()) return 0;

    // The marker goes to disk before the launch, so the application finds it whenever it reads
    // the suite; the time lets it ignore a marker left by a launch that failed long ago.
    platform::UserDefaults group(QString::fromLatin1(shared::kCorvaneGroupID));
    group.setValue(QString::fromLatin1(shared::kCorvaneLauncherKey), QString::fromLatin1(shared::kCWLaunchedFromAgentArgument));
    group.setValue(QString::fromLatin1(shared::kCorvaneLauncherDateKey), QDateTime::currentDateTimeUtc());
    group.synchronize();

    // A launch that fails is neither reported nor retried: the marker stays until the next start.
    QProcess::startDetached(mainProgramPath(), {});
    return 0;
}
