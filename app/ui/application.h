#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

#include <memory>

class QLocalServer;
class QLockFile;
class QSocketNotifier;

namespace app::ui {

// The application object in AppKit's shape over QApplication: one running instance per user
// (through a QLocalServer in the user's runtime folder), the activation policy, activation,
// hiding, the beep and termination. The process never quits because its last window closed.
// Main thread only; signals arrive on the main thread.
class Application : public QObject {
    Q_OBJECT

public:
    // regular: windows may show (and the application is brought forward when they do);
    // accessory: no window, only the status item. Setting accessory hides every visible window of
    // ours (app::isOwnWindow); windows Qt keeps for itself, like the tray icon's, stay.
    enum class ActivationPolicy { regular, accessory };

    // instanceKey names the single-instance server (the bundle identifier; tests use their own).
    explicit Application(QString instanceKey, QObject* parent = nullptr);
    ~Application() override;

    // Makes this process the running instance: true when it took the instance's lock file (this
    // one now listens for later launches); false when another live process holds it: that one
    // was asked to come forward (once it listens) and this process should end without starting
    // up. A lock file that no process holds is taken over once nobody answered for a second. Of
    // launches at the same moment exactly one claims. Blocks for at most about a second. Without
    // a folder of the user's own (see serverPath()) it claims nothing and answers true. A
    // FIFO, folder or anything else that is not a regular file at the lock's path is moved aside
    // (never opened to wait on); when it cannot be, the process runs without the lock.
    bool claimSingleInstance();
    // Only asks the running instance to come forward, for about a second (it may be starting),
    // and never becomes the instance: true when one was asked; false when none answered (a lock
    // file of a process that is not listening counts for nothing here) or there is no runtime
    // folder of the user's own.
    bool activateRunningInstance();
    // The server's path, for the instance key, in the user's runtime folder when that is a real
    // folder owned by the user with mode 0700, else in a folder of the user's caches folder made
    // so; empty when neither is the user's alone.
    QString serverPath() const;

    ActivationPolicy activationPolicy() const { return policy_; }
    // Applied every time, also when it does not change.
    void setActivationPolicy(ActivationPolicy policy);

    // Raises every visible window of ours and makes the front one active.
    void activateIgnoringOtherApps();
    // hide() hides our visible windows and remembers them; unhide() shows those again.
    void hide();
    void unhide();
    static void beep();

    // SIGTERM and SIGINT (a session's log-out, Ctrl-C in a terminal) terminate() the application
    // with status 0 from the event loop, as the status menu's Quit does. The signal handler only
    // writes to a pipe that the main thread watches. One Application per process does this.
    void terminateOnSignals();

    // Emits willTerminate() and ends the event loop with exitCode (also when called before the
    // loop runs: the loop ends as soon as it starts). Later calls do nothing.
    void terminate(int exitCode = 0);
    bool isTerminating() const { return terminating_; }

signals:
    // A later launch asked this instance to come forward.
    void activationRequested();
    void activationPolicyChanged(app::ui::Application::ActivationPolicy policy);
    void willTerminate();

private:
    QString key_;
    std::unique_ptr<QLockFile> lock_;  // held while this is the running instance
    QLocalServer* server_ = nullptr;   // child
    ActivationPolicy policy_ = ActivationPolicy::regular;
    QVector<QPointer<QWidget>> hidden_;
    QSocketNotifier* signalNotifier_ = nullptr;  // child
    bool terminating_ = false;
};

}  // namespace app::ui
