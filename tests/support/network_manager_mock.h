#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <vector>

#include "tests/support/dbus_mock_calls.h"
#include "tests/support/qt_wait.h"

namespace testing_support {

// One method of dbusmock's AddObject: name, in and out signatures, Python code; a(ssss).
struct DBusMockMethod {
    QString name;
    QString inSignature;
    QString outSignature;
    QString code;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const DBusMockMethod& method) {
    argument.beginStructure();
    argument << method.name << method.inSignature << method.outSignature << method.code;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMockMethod& method) {
    argument.beginStructure();
    argument >> method.name >> method.inSignature >> method.outSignature >> method.code;
    argument.endStructure();
    return argument;
}

// A private D-Bus bus standing in for the system bus, with python3-dbusmock's NetworkManager
// template on it (both child processes of the test, stopped with it), plus what the template
// lacks: the secret-agent manager, activations that start in "activating" as NetworkManager's
// do, and a call that makes NetworkManager ask the registered agent for the VPN password.
// Without the template (withNetworkManager false) the bus has no NetworkManager at all.
class NetworkManagerMock {
public:
    static constexpr const char* kService = "org.freedesktop.NetworkManager";
    static constexpr const char* kActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";

    explicit NetworkManagerMock(bool withNetworkManager = true) {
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
        connectionName_ = QStringLiteral("nm-mock-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        connection_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, connectionName_));
        if (!connection_->isConnected()) {
            error_ = QStringLiteral("cannot connect to the private bus: ") + connection_->lastError().message();
            return;
        }
        if (withNetworkManager) startNetworkManager();
    }

    // Stops NetworkManager and starts a fresh one (a new owner of its name, with nothing stored).
    bool restartNetworkManager() {
        stop(mock_);
        const bool gone = waitFor([&] { return !connection_->interface()->isServiceRegistered(QString::fromLatin1(kService)); });
        startNetworkManager();
        return gone && ok();
    }

    ~NetworkManagerMock() {
        if (connection_) QDBusConnection::disconnectFromBus(connectionName_);
        stop(mock_);
        stop(bus_);
    }

    bool ok() const { return error_.isEmpty(); }
    const QString& error() const { return error_; }
    const QString& address() const { return address_; }
    // The test's own connection to the bus (not NetworkManager's).
    const QDBusConnection& connection() const { return *connection_; }

    // A connection of the code under test to the private bus, named name.
    QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(address_, name); }

    QDBusMessage mockCall(const QString& path, const QString& method, const QVariantList& arguments) const {
        QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService), path,
                                                              QStringLiteral("org.freedesktop.DBus.Mock"), method);
        message.setArguments(arguments);
        return connection_->call(message, QDBus::Block, 30000);
    }

    QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments = {}) const {
        QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService), path, interface, method);
        message.setArguments(arguments);
        return connection_->call(message, QDBus::Block, 30000);
    }

    // The argument lists of every call of method on the object at path, oldest first.
    std::vector<QVariantList> methodCalls(const QString& path, const QString& method) const {
        return testing_support::mockMethodCalls(mockCall(path, QStringLiteral("GetMethodCalls"), {method}));
    }

    QStringList connections() const {
        const QDBusMessage reply = call(QStringLiteral("/org/freedesktop/NetworkManager/Settings"),
                                        QStringLiteral("org.freedesktop.NetworkManager.Settings"), QStringLiteral("ListConnections"));
        QStringList paths;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return paths;
        for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(0).value<QDBusArgument>())) {
            paths << path.path();
        }
        return paths;
    }

    QStringList activeConnections() const {
        const QDBusMessage reply = call(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("org.freedesktop.DBus.Properties"),
                                        QStringLiteral("Get"),
                                        {QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("ActiveConnections")});
        QStringList paths;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return paths;
        const QVariant value = reply.arguments().at(0).value<QDBusVariant>().variant();
        for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(value.value<QDBusArgument>())) paths << path.path();
        return paths;
    }

    // Moves an active connection to state (NMActiveConnectionState) as NetworkManager does: the
    // property, then the StateChanged signal.
    void setActiveState(const QString& activePath, uint state) const {
        mockCall(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("SetProperty"),
                 {activePath, QString::fromLatin1(kActiveInterface), QStringLiteral("State"), QVariant::fromValue(QDBusVariant(state))});
        emitActiveState(activePath, state);
    }
    // The StateChanged signal alone (a repeated notification).
    void emitActiveState(const QString& activePath, uint state) const {
        mockCall(activePath, QStringLiteral("EmitSignal"),
                 {QString::fromLatin1(kActiveInterface), QStringLiteral("StateChanged"), QStringLiteral("uu"),
                  QVariantList{QVariant::fromValue(state), QVariant::fromValue(uint(0))}});
    }

private:
    void startNetworkManager() {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        mock_.setProcessEnvironment(environment);
        mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mock_.setProgram(QFileInfo::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                                              : QStringLiteral("python3"));
        mock_.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--session"),
                            QStringLiteral("--template"), QStringLiteral("networkmanager")});
        mock_.start();
        if (!mock_.waitForStarted(60000)) {
            error_ = QStringLiteral("python3 did not start");
            return;
        }
        const bool registered = waitFor(
            [&] {
                return mock_.state() != QProcess::Running ||
                       connection_->interface()->isServiceRegistered(QString::fromLatin1(kService));
            },
            std::chrono::seconds(120));
        if (!registered || mock_.state() != QProcess::Running) {
            error_ = QStringLiteral("python3-dbusmock's NetworkManager template did not start (scripts/setup installs python3-dbusmock)");
            return;
        }
        qDBusRegisterMetaType<DBusMockMethod>();
        qDBusRegisterMetaType<QList<DBusMockMethod>>();
        const QString agentManager = QStringLiteral("/org/freedesktop/NetworkManager/AgentManager");
        QDBusMessage reply = mockCall(QStringLiteral("/org/freedesktop"), QStringLiteral("AddObject"),
                                      {agentManager, QStringLiteral("org.freedesktop.NetworkManager.AgentManager"), QVariantMap(),
                                       QVariant::fromValue(QList<DBusMockMethod>{{QStringLiteral("Register"), QStringLiteral("s"), {}, {}},
                                                                                {QStringLiteral("Unregister"), {}, {}, {}}})});
        if (reply.type() == QDBusMessage::ErrorMessage) error_ = QStringLiteral("AddObject: ") + reply.errorMessage();
        // NetworkManager's activations begin in "activating" (1); the template's are activated at once.
        reply = mockCall(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("AddMethod"),
                         {QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("ActivateConnection"),
                          QStringLiteral("ooo"), QStringLiteral("o"),
                          QStringLiteral("ret = dbus.ObjectPath(self.AddActiveConnection([], args[0], args[2], "
                                         "'vpn' + str(len(objects)), dbus.UInt32(1)))")});
        if (reply.type() == QDBusMessage::ErrorMessage) error_ = QStringLiteral("AddMethod: ") + reply.errorMessage();
        // AskSecrets(agent's bus name, connection path, setting): NetworkManager asking the agent.
        reply = mockCall(agentManager, QStringLiteral("AddMethod"),
                         {QStringLiteral("org.freedesktop.NetworkManager.AgentManager"), QStringLiteral("AskSecrets"),
                          QStringLiteral("sos"), QStringLiteral("s"),
                          QStringLiteral("ret = str(dbus.Interface(self.connection.get_object(args[0], "
                                         "'/org/freedesktop/NetworkManager/SecretAgent'), "
                                         "'org.freedesktop.NetworkManager.SecretAgent').GetSecrets("
                                         "dbus.Dictionary({}, signature='sa{sv}'), args[1], args[2], "
                                         "dbus.Array([], signature='s'), dbus.UInt32(0))['vpn']['secrets']['password'])")});
        if (reply.type() == QDBusMessage::ErrorMessage) error_ = QStringLiteral("AddMethod: ") + reply.errorMessage();
    }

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
