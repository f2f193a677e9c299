#include "app/ui/application.h"

#include <QApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

#include "platform/dispatch/thread_check.h"

namespace app::ui {

namespace {

constexpr int kConnectTimeoutMs = 1000;
const QByteArray kActivateMessage = QByteArrayLiteral("activate\n");

QVector<QWidget*> visibleWindows() {
    QVector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isWindow()) windows.push_back(widget);
    }
    return windows;
}

}  // namespace

Application::Application(QString instanceKey, QObject* parent) : QObject(parent), key_(std::move(instanceKey)) {
    QApplication::setQuitOnLastWindowClosed(false);
}

Application::~Application() = default;

QString Application::serverPath() const {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty()) folder = QDir::tempPath();
    return QDir(folder).filePath(key_ + QStringLiteral(".instance"));
}

bool Application::claimSingleInstance() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (server_) return true;
    const QString path = serverPath();
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(kConnectTimeoutMs)) {
            probe.write(kActivateMessage);
            probe.waitForBytesWritten(kConnectTimeoutMs);
            probe.disconnectFromServer();
            return false;
        }
    }
    // Nobody answered: a socket file left by an instance that crashed is removed first.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);  // child
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        // Another instance won the race between the probe and listen(), or the folder is
        // unusable; without a server this process still runs (as the only one it knows of).
        qWarning("single instance: cannot listen on %s: %s", qPrintable(path), qPrintable(server_->errorString()));
        return true;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                while (socket->canReadLine()) {
                    if (socket->readLine() == kActivateMessage) emit activationRequested();
                }
            });
        }
    });
    return true;
}

void Application::setActivationPolicy(ActivationPolicy policy) {
    QUILLON_ASSERT_MAIN_THREAD();
    policy_ = policy;
    if (policy == ActivationPolicy::accessory) {
        for (QWidget* window : visibleWindows()) window->hide();
    }
    emit activationPolicyChanged(policy);
}

void Application::activateIgnoringOtherApps() {
    QUILLON_ASSERT_MAIN_THREAD();
    const QVector<QWidget*> windows = visibleWindows();
    for (QWidget* window : windows) window->raise();
    QWidget* front = QApplication::activeWindow();
    if (!front && !windows.isEmpty()) front = windows.front();
    if (front) front->activateWindow();
}

void Application::hide() {
    QUILLON_ASSERT_MAIN_THREAD();
    for (QWidget* window : visibleWindows()) {
        hidden_.push_back(window);
        window->hide();
    }
}

void Application::unhide() {
    QUILLON_ASSERT_MAIN_THREAD();
    for (const QPointer<QWidget>& window : std::exchange(hidden_, {})) {
        if (window) window->show();
    }
}

void Application::beep() { QApplication::beep(); }

void Application::terminate(int exitCode) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (terminating_) return;
    terminating_ = true;
    emit willTerminate();
    // Queued, so a loop that has not started yet ends as soon as it does.
    QTimer::singleShot(0, qApp, [exitCode] { QCoreApplication::exit(exitCode); });
}

}  // namespace app::ui
