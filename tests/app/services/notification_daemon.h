#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <vector>

#include "tests/support/dbus_mock_calls.h"
#include "tests/support/qt_wait.h"

namespace app_testing {

// A private D-Bus session bus with python3-dbusmock's notification daemon on it, both child
// processes of the test, stopped with it. The daemon logs every call; the test reads the log and
// makes the daemon send the service's signals through its org.freedesktop.DBus.Mock interface.
class NotificationDaemon {
public:
    struct NotifyCall {
        QString summary;
        QString body;
        QStringList actions;
    };

    NotificationDaemon() {
        bus_.setProgram(QStringLiteral("dbus-daemon"));
        bus_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        bus_.start();
        if (!bus_.waitForStarted(60000)) {
            error_ = QStringLiteral("dbus-daemon did not start (scripts/setup installs dbus-daemon)");
            return;
        }
        bool hasLine = testing_support::waitFor([&] { return bus_.canReadLine() || bus_.state() != QProcess::Running; });
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        if (!hasLine || address_.isEmpty()) {
            error_ = QStringLiteral("dbus-daemon gave no address");
            return;
        }
        connectionName_ = QStringLiteral("notification-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, connectionName_));
        if (!connection_->isConnected()) {
            error_ = QStringLiteral("cannot connect to the private bus: ") + connection_->lastError().message();
            return;
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        mock_.setProcessEnvironment(environment);
        mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The system's interpreter, where the Debian package puts the module.
        mock_.setProgram(QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                              : QStringLiteral("python3"));
        mock_.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                            QStringLiteral("notification_daemon"), QStringLiteral("-p"),
                            QStringLiteral(R"({"capabilities": "body actions"})")});
        mock_.start();
        if (!mock_.waitForStarted(60000)) {
            error_ = QStringLiteral("python3 did not start");
            return;
        }
        const bool registered = testing_support::waitFor(
            [&] {
                return mock_.state() != QProcess::Running ||
                       connection_->interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"));
            },
            std::chrono::seconds(120));
        if (!registered || mock_.state() != QProcess::Running) {
            error_ = QStringLiteral("python3-dbusmock's notification daemon did not start (scripts/setup installs python3-dbusmock)");
        }
    }

    ~NotificationDaemon() {
        if (connection_) QDBusConnection::disconnectFromBus(connectionName_);
        for (QProcess* process : {&mock_, &bus_}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(60000)) {
                process->kill();
                process->waitForFinished(60000);
            }
        }
    }

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    const QDBusConnection& connection() const { return *connection_; }

    std::vector<NotifyCall> notifyCalls() const {
        std::vector<NotifyCall> calls;
        for (const QVariantList& args : methodCalls(QStringLiteral("Notify"))) {
            if (args.size() < 6) continue;
            calls.push_back({args[3].toString(), args[4].toString(), stringList(args[5])});
        }
        return calls;
    }
    std::vector<uint> closeCalls() const {
        std::vector<uint> ids;
        for (const QVariantList& args : methodCalls(QStringLiteral("CloseNotification"))) {
            if (!args.isEmpty()) ids.push_back(args[0].toUInt());
        }
        return ids;
    }
    void clearCalls() const { mockCall(QStringLiteral("ClearCalls"), {}); }

    void emitActionInvoked(uint id, const QString& key) const {
        emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {QVariant(id), QVariant(key)});
    }
    void emitNotificationClosed(uint id, uint reason) const {
        emitSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {QVariant(id), QVariant(reason)});
    }

private:
    static QStringList stringList(const QVariant& value) {
        if (value.canConvert<QDBusArgument>()) return qdbus_cast<QStringList>(value.value<QDBusArgument>());
        return value.toStringList();
    }

    QDBusMessage mockCall(const QString& method, const QVariantList& arguments) const {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Mock"), method);
        message.setArguments(arguments);
        return connection_->call(message, QDBus::Block, 10000);
    }

    std::vector<QVariantList> methodCalls(const QString& method) const {
        return testing_support::mockMethodCalls(mockCall(QStringLiteral("GetMethodCalls"), {method}));
    }

    void emitSignal(const QString& name, const QString& signature, const QVariantList& args) const {
        mockCall(QStringLiteral("EmitSignal"),
                 {QStringLiteral("org.freedesktop.Notifications"), name, signature, QVariant(args)});
    }

    QProcess bus_;
    QProcess mock_;
    QString address_;
    QString connectionName_;
    std::unique_ptr<QDBusConnection> connection_;
    QString error_;
};

}  // namespace app_testing
