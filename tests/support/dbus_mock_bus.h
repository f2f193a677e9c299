#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>
#include <memory>

#include "tests/support/child_process.h"
#include "tests/support/qt_wait.h"

namespace testing_support {

// A private D-Bus bus (a dbus-daemon of the test's own) with the test's connection to it, and one
// python3-dbusmock process serving on it; both child processes of the test, stopped with it
// (and ended by the kernel when the test program dies without stopping them).
// A failure to start either leaves ok() false with a message in error().
class DBusMockBus {
public:
    // connectionName prefixes the name of the test's own connection.
    explicit DBusMockBus(const QString& connectionName) {
        endWithThisProgram(bus_);
        endWithThisProgram(mock_);
        bus_.setProgram(QStringLiteral("dbus-daemon"));
        bus_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        bus_.start();
        if (!bus_.waitForStarted(60000)) {
            error_ = QStringLiteral("dbus-daemon did not start (scripts/setup installs dbus-daemon)");
            return;
        }
        const bool hasLine = waitFor([&] { return bus_.canReadLine() || bus_.state() != QProcess::Running; });
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        if (!hasLine || address_.isEmpty()) {
            error_ = QStringLiteral("dbus-daemon gave no address");
            return;
        }
        connectionName_ = connectionName + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces);
        connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, connectionName_));
        if (!connection_->isConnected()) {
            error_ = QStringLiteral("cannot connect to the private bus: ") + connection_->lastError().message();
        }
    }

    ~DBusMockBus() {
        if (connection_) QDBusConnection::disconnectFromBus(connectionName_);
        stop(mock_);
        stop(bus_);
    }

    DBusMockBus(const DBusMockBus&) = delete;
    DBusMockBus& operator=(const DBusMockBus&) = delete;

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    const QString& address() const { return address_; }
    // The test's own connection to the bus.
    const QDBusConnection& connection() const { return *connection_; }

    // Starts `python3 -m dbusmock` with arguments (a template and its parameters) and waits until
    // it owns service; what names the mock in the error. Does nothing once the bus has failed.
    bool startMock(const QStringList& arguments, const QString& service, const QString& what) {
        if (!ok()) return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        mock_.setProcessEnvironment(environment);
        mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The system's interpreter, where the Debian package puts the module.
        mock_.setProgram(QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                              : QStringLiteral("python3"));
        mock_.setArguments(QStringList{QStringLiteral("-m"), QStringLiteral("dbusmock")} + arguments);
        mock_.start();
        if (!mock_.waitForStarted(60000)) {
            error_ = QStringLiteral("python3 did not start");
            return false;
        }
        const bool registered = waitFor(
            [&] { return mock_.state() != QProcess::Running || connection_->interface()->isServiceRegistered(service); },
            std::chrono::seconds(120));
        if (!registered || mock_.state() != QProcess::Running) {
            error_ = QStringLiteral("python3-dbusmock's ") + what + QStringLiteral(" did not start (scripts/setup installs python3-dbusmock)");
            return false;
        }
        return true;
    }

    // Stops the mock and waits until service has left the bus.
    bool stopMock(const QString& service) {
        stop(mock_);
        return waitFor([&] { return !connection_->interface()->isServiceRegistered(service); });
    }

    // Records a failure found after the start (a mock call that the mock refused).
    void fail(const QString& error) { error_ = error; }

private:
    static void stop(QProcess& process) {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(60000)) {
            process.kill();
            process.waitForFinished(60000);
        }
    }

    QProcess bus_;
    QProcess mock_;
    QString address_;
    QString connectionName_;
    std::unique_ptr<QDBusConnection> connection_;
    QString error_;
};

}  // namespace testing_support
