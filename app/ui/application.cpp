#include "app/ui/application.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ui/controls/windows.h"
#include "platform/core/paths.h"
#include "platform/dispatch/thread_check.h"

namespace app::ui {

namespace {

constexpr int kConnectTimeoutMs = 1000;
const QByteArray kActivateMessage = QByteArrayLiteral("activate\n");

// Only our own windows: a window Qt keeps for itself, such as the tray icon's embedded window on
// X11, stays as it is (hiding that one would take the tray icon away).
QVector<QWidget*> visibleWindows() {
    QVector<QWidget*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->isWindow() && isOwnWindow(widget)) windows.push_back(widget);
    }
    return windows;
}

// The write end of the termination signals' pipe; set before the handlers are installed.
int gSignalPipeWrite = -1;

void onTerminationSignal(int signal) {
    // Only async-signal-safe work here: one write. A full pipe already holds a wake-up.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(gSignalPipeWrite, &byte, 1);
    errno = saved;
}

// Whether the folder is the user's alone: a real folder (no symbolic link) owned by this user
// with mode 0700.
bool isPrivateFolder(const QString& folder) {
    struct stat status {};
    if (folder.isEmpty() || ::lstat(QFile::encodeName(folder).constData(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 07777) == 0700;
}

// The folder of the instance's lock and server. The user's runtime folder when it is the user's
// alone. Without one (XDG_RUNTIME_DIR unset, and the replacement in the shared temporary folder,
// $TMPDIR/runtime-<user>, made first by another account) a folder "run" in the user's own caches
// folder, made with mode 0700: never a folder in a shared place, where another account that made
// it first would decide whether the lock is used at all. Empty when neither is the user's alone.
QString privateRuntimeFolder() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (isPrivateFolder(runtime)) return runtime;
    const QString folder = QDir(platform::cachesDirectory()).filePath(QStringLiteral("run"));
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), 0700) != 0 && errno == EEXIST) {
        // Ours, made looser (by hand, or a umask-less copy): it is ours alone again.
        struct stat status {};
        if (::lstat(name.constData(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid())
            ::chmod(name.constData(), 0700);
    }
    if (isPrivateFolder(folder)) return folder;
    qWarning("single instance: neither the runtime folder nor %s is the user's alone", name.constData());
    return {};
}

// Moves whatever is at the lock's path aside when it is not a regular file: QLockFile would wait
// for ever to open a FIFO there, and could never take over a folder, so every later start would
// hang or be refused. It is opened without blocking and without following a link to see what it
// is. True when the path is free or holds a regular file (now); false, said on the error output,
// when something else is there and could not be moved.
bool setAsideUnlessRegularFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (fd >= 0) {
        const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
        ::close(fd);
        if (regular) return true;
    } else if (errno == ENOENT || ::lstat(name.constData(), &status) != 0 || S_ISREG(status.st_mode)) {
        // Nothing there, or a regular file that cannot be opened: QLockFile handles those.
        return true;
    }
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QByteArray aside = name + ".not-a-file-" + QByteArray::number(attempt);
        if (::renameat2(AT_FDCWD, name.constData(), AT_FDCWD, aside.constData(), RENAME_NOREPLACE) == 0) {
            qWarning("single instance: %s was not a regular file; moved it aside to %s", name.constData(), aside.constData());
            return true;
        }
        if (errno == ENOENT) return true;  // gone meanwhile
        if (errno != EEXIST) break;
    }
    qWarning("single instance: %s is not a regular file and cannot be moved aside (%s)", name.constData(), strerror(errno));
    return false;
}

// Asks the instance listening at path to come forward, for about a second (it may be starting).
// True when it was asked.
bool askToComeForward(const QString& path) {
    QDeadlineTimer deadline(kConnectTimeoutMs);
    do {
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 1)))) {
            probe.write(kActivateMessage);
            probe.waitForBytesWritten(kConnectTimeoutMs);
            probe.disconnectFromServer();
            return true;
        }
        QThread::msleep(20);
    } while (!deadline.hasExpired());
    return false;
}

// Removes the lock file at path when no process holds it. Every live QLockFile holder keeps an
// flock() on its file; one that died (even between the file's creation and the writing of its
// process id, or on a full disk) holds none. The flock taken here keeps a second remover off the
// same file, and the file is removed only while it is still the one at path.
bool removeUnheldLock(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT;
    bool removed = false;
    struct stat opened {}, current {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && ::lstat(name.constData(), &current) == 0 &&
        opened.st_dev == current.st_dev && opened.st_ino == current.st_ino) {
        removed = ::unlink(name.constData()) == 0;
    }
    ::close(fd);
    return removed;
}

}  // namespace

Application::Application(QString instanceKey, QObject* parent) : QObject(parent), key_(std::move(instanceKey)) {
    QApplication::setQuitOnLastWindowClosed(false);
}

Application::~Application() {
    if (!signalNotifier_) return;
    // Signals from here on end the process as they would without this object.
    for (int signal : {SIGTERM, SIGINT}) std::signal(signal, SIG_DFL);
    ::close(std::exchange(gSignalPipeWrite, -1));
    const auto readEnd = static_cast<int>(signalNotifier_->socket());
    delete signalNotifier_;
    ::close(readEnd);
}

QString Application::serverPath() const {
    const QString folder = privateRuntimeFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(key_ + QStringLiteral(".instance"));
}

bool Application::claimSingleInstance() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (server_) return true;
    const QString path = serverPath();
    if (path.isEmpty()) {
        // No folder of the user's own: without a lock this process still runs, as the only one it knows of.
        qWarning("single instance: no private runtime folder; running without the single-instance lock");
        return true;
    }
    // Only the holder of the lock listens, so two launches at the same moment cannot both stay.
    // A lock left by a process that no longer runs is stale and taken over; a live holder's lock
    // never goes stale.
    const QString lockPath = path + QStringLiteral(".lock");
    if (!setAsideUnlessRegularFile(lockPath)) {
        qWarning("single instance: running without the single-instance lock");
        return true;
    }
    auto lock = std::make_unique<QLockFile>(lockPath);
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError) {
            // The other instance may be starting: ask until it listens, for about a second.
            if (askToComeForward(path)) return false;
            // Nobody answered. A lock file that QLockFile cannot read (empty, or cut short) never
            // goes stale for it, so one that no process holds is taken over here; a live holder
            // that does not answer keeps its lock.
            if (!removeUnheldLock(lock->fileName()) || !lock->tryLock(0)) return false;
        } else {
            // The folder is unusable: without a lock this process still runs, as the only one it knows of.
            qWarning("single instance: cannot lock %s", qPrintable(lock->fileName()));
            return true;
        }
    }
    lock_ = std::move(lock);
    // Holding the lock, any socket file there is one a crashed instance left.
    QLocalServer::removeServer(path);
    server_ = new QLocalServer(this);  // child
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        // The folder is unusable; without a server this process still runs.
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

bool Application::activateRunningInstance() {
    QUILLON_ASSERT_MAIN_THREAD();
    const QString path = serverPath();
    return !path.isEmpty() && askToComeForward(path);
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

void Application::terminateOnSignals() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (signalNotifier_) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("termination signals: no pipe: %s", strerror(errno));
        return;
    }
    gSignalPipeWrite = fds[1];
    signalNotifier_ = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);  // child
    connect(signalNotifier_, &QSocketNotifier::activated, this, [this, readEnd = fds[0]] {
        char bytes[16];
        while (::read(readEnd, bytes, sizeof bytes) > 0) {
        }
        terminate(0);
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT}) sigaction(signal, &action, nullptr);
}

void Application::terminate(int exitCode) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (terminating_) return;
    terminating_ = true;
    emit willTerminate();
    // Queued, so a loop that has not started yet ends as soon as it does.
    QTimer::singleShot(0, qApp, [exitCode] { QCoreApplication::exit(exitCode); });
}

}  // namespace app::ui
