#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace testing_support {

// A Secret Service of the tests' own (tests/support/fake_secret_service.py) on a private D-Bus
// session bus, both child processes of the test program. Its collection can be locked, and an
// unlock asked for then opens a prompt that stays open until the test completes or dismisses it,
// as a desktop's unlock prompt waits for its user.
//
// Starting it points this process's session bus (DBUS_SESSION_BUS_ADDRESS) at the private bus.
// libsecret keeps its connection for the life of the process, so there is one service per test
// program, started by the first shared() before anything talks to the session bus, and each test
// begins with reset(). The control calls wait for the service's answer (on the calling thread).
class FakeSecretService {
public:
    static FakeSecretService& shared();
    ~FakeSecretService();

    // Empty when the service runs; else why it does not (python3-dbus missing, ...).
    const QString& error() const { return error_; }

    // Resumes a stopped service, dismisses open prompts, removes every item and unlocks the
    // collection.
    void reset();
    // Stops the service's process as SIGSTOP does: it keeps its bus name and answers nothing, as
    // a hung keyring daemon, until resume().
    void stop();
    void resume();
    void lock();
    bool isLocked();
    // Unlock prompts shown and waiting for an answer.
    int promptsShown();
    // Answers every shown prompt: unlocks the collection, or dismisses the prompts.
    void completePrompts();
    void dismissPrompts();
    // Whether an item whose "account" attribute is `account` exists, locked or not.
    bool hasItem(const QString& account);

private:
    FakeSecretService();
    // Calls a control method; its reply's last line ("boolean true", "int32 1", ...).
    QString control(const QString& method, const QStringList& arguments = {});

    QProcess bus_;
    QProcess service_;
    QString address_;
    QString error_;
};

}  // namespace testing_support
