/*
 * Gives a test a NetworkManager to talk to on a private bus by starting the dbusmock template and
 * then adding or replacing methods on it with snippets of Python sent over D-Bus. Construction
 * does the whole set-up, and a refused set-up call is handed to the bus helper as a failure, so a
 * test asks ok() first. The code under test then uses its own connection, while the test reads and
 * changes the mock through blocking calls on the helper's connection. Stored connections and
 * activations live in the mock's process, so a restart drops them and needs the set-up again.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>
#include <QStringList>

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "tests/support/dbus_mock_bus.h"
#include "tests/support/dbus_mock_calls.h"

namespace testing_support {

// One method of dbusmock's AddObject: name, in and out signatures, Python code; a(ssss).
struct DBusMockMethod {
    // The fields stand in wire order. D-Bus matches struct members by position and all four are
    // strings, so a swap in one of the operators below would raise no type error, only mix up the
    // values.
    QString name;
    QString inSignature;
    QString outSignature;
    QString code;
};

// The structure calls make the four strings one (ssss) element. Without them a list of methods
// would not have the signature a(ssss) that AddObject expects.
inline QDBusArgument& operator<<(QDBusArgument& argument, const DBusMockMethod& method) {
    argument.beginStructure();
    argument << method.name << method.inSignature << method.outSignature << method.code;
    argument.endStructure();
    return argument;
}

// Reads the fields in the order they were written. qDBusRegisterMetaType needs both directions,
// even for a type that is only sent here.
inline const QDBusArgument& operator>>(const QDBusArgument& argument, DBusMockMethod& method) {
    argument.beginStructure();
    argument >> method.name >> method.inSignature >> method.outSignature >> method.code;
    argument.endStructure();
    return argument;
}

// A private D-Bus bus standing in for the system bus, with python3-dbusmock's NetworkManager
// template on it (both child processes of the test, stopped with it), plus what the template
// lacks: the secret-agent manager, activations that start in "activating" as NetworkManager's
// do, a call that makes NetworkManager ask the registered agent for the VPN password, and
// NetworkManager's answers about UUIDs: AddConnection refuses a UUID that a connection already
// has (UuidExists), and GetConnectionByUuid refuses a connection private to another account than
// the test process's (PermissionDenied).
// Without the template (withNetworkManager false) the bus has no NetworkManager at all.
class NetworkManagerMock {
public:
    // Both the bus name every call here is addressed to and the name by which the mock is started
    // and stopped.
    static constexpr const char* kService = "org.freedesktop.NetworkManager";
    static constexpr const char* kActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";

    explicit NetworkManagerMock(bool withNetworkManager = true) : bus_(QStringLiteral("nm-mock")) {
        if (withNetworkManager) startNetworkManager();
    }

    // Stops NetworkManager and starts a fresh one (a new owner of its name, with nothing stored).
    bool restartNetworkManager() {
        // The methods added to the old mock die with its process, so the full set-up runs again,
        // even when the stop failed. True needs both a clean stop and a bus without a recorded
        // failure. Object paths from before the restart mean nothing to the new mock.
        const bool gone = bus_.stopMock(QString::fromLatin1(kService));
        startNetworkManager();
        return gone && ok();
    }

    bool ok() const { return bus_.ok(); }
    const QString& error() const { return bus_.error(); }
    const QString& address() const { return bus_.address(); }
    // The test's own connection to the bus (not NetworkManager's).
    const QDBusConnection& connection() const { return bus_.connection(); }

    // A connection of the code under test to the private bus, named name.
    QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(bus_.address(), name); }

    // Calls dbusmock's control interface on the object at path, for up to 30 seconds. An error
    // comes back as a message of type ErrorMessage, not as an exception, so a caller that cares
    // must look at the type.
    QDBusMessage mockCall(const QString& path, const QString& method, const QVariantList& arguments) const {
        QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService), path,
                                                              QStringLiteral("org.freedesktop.DBus.Mock"), method);
        message.setArguments(arguments);
        return connection().call(message, QDBus::Block, 30000);
    }

    // Calls one of the mocked interfaces themselves, as a client would. QDBus::Block runs no event
    // loop, so a D-Bus object living in the calling thread cannot answer while this waits.
    QDBusMessage call(const QString& path, const QString& interface, const QString& method, const QVariantList& arguments = {}) const {
        QDBusMessage message = QDBusMessage::createMethodCall(QString::fromLatin1(kService), path, interface, method);
        message.setArguments(arguments);
        return connection().call(message, QDBus::Block, 30000);
    }

    // The argument lists of every call of method on the object at path, oldest first.
    std::vector<QVariantList> methodCalls(const QString& path, const QString& method) const {
        // GetMethodCalls takes only the method's name; the object is chosen by sending the call to
        // its path.
        return testing_support::mockMethodCalls(mockCall(path, QStringLiteral("GetMethodCalls"), {method}));
    }

    // An empty list means either that nothing is stored or that the call failed.
    QStringList connections() const {
        const QDBusMessage reply = call(QStringLiteral("/org/freedesktop/NetworkManager/Settings"),
                                        QStringLiteral("org.freedesktop.NetworkManager.Settings"), QStringLiteral("ListConnections"));
        QStringList paths;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return paths;
        // QtDBus hands over an array of object paths still packed in a QDBusArgument, which
        // qdbus_cast unpacks.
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
        // Properties.Get returns its value inside a variant, so there is one more layer to open
        // than in connections(): first the QDBusVariant, then the packed array.
        const QVariant value = reply.arguments().at(0).value<QDBusVariant>().variant();
        for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(value.value<QDBusArgument>())) paths << path.path();
        return paths;
    }

    // Moves an active connection to state (NMActiveConnectionState) as NetworkManager does: the
    // property, then the StateChanged signal.
    void setActiveState(const QString& activePath, uint state) const {
        // This call goes to the main object and names the active connection in its first argument.
        // QDBusVariant makes the value travel as a variant holding a uint. The property is set
        // before the signal goes out, so a client that reads State on StateChanged finds the new
        // value.
        mockCall(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("SetProperty"),
                 {activePath, QString::fromLatin1(kActiveInterface), QStringLiteral("State"), QVariant::fromValue(QDBusVariant(state))});
        emitActiveState(activePath, state);
    }
    // The StateChanged signal alone (a repeated notification).
    void emitActiveState(const QString& activePath, uint state) const {
        // The signature "uu" asks for two unsigned numbers, hence the explicit uint types. The
        // first is the state and the second is fixed at 0: state 2 is sent as StateChanged(2, 0).
        mockCall(activePath, QStringLiteral("EmitSignal"),
                 {QString::fromLatin1(kActiveInterface), QStringLiteral("StateChanged"), QStringLiteral("uu"),
                  QVariantList{QVariant::fromValue(state), QVariant::fromValue(uint(0))}});
    }

private:
    // Order matters: the template must be running before objects and methods can be added to it.
    // When it does not start there is nothing to extend, so the rest is skipped.
    void startNetworkManager() {
        if (!bus_.startMock({QStringLiteral("--session"), QStringLiteral("--template"), QStringLiteral("networkmanager")},
                            QString::fromLatin1(kService), QStringLiteral("NetworkManager template"))) {
            return;
        }
        // QtDBus can only marshal the method list below once both the struct and its list type are
        // registered. Registering them again on a restart does no harm.
        qDBusRegisterMetaType<DBusMockMethod>();
        qDBusRegisterMetaType<QList<DBusMockMethod>>();
        const QString agentManager = QStringLiteral("/org/freedesktop/NetworkManager/AgentManager");
        // Register and Unregister have no code, so they do nothing and return nothing, but
        // dbusmock still logs them: methodCalls() on this path shows whether an agent registered
        // and with which identifier.
        QDBusMessage reply = mockCall(QStringLiteral("/org/freedesktop"), QStringLiteral("AddObject"),
                                      {agentManager, QStringLiteral("org.freedesktop.NetworkManager.AgentManager"), QVariantMap(),
                                       QVariant::fromValue(QList<DBusMockMethod>{{QStringLiteral("Register"), QStringLiteral("s"), {}, {}},
                                                                                {QStringLiteral("Unregister"), {}, {}, {}}})});
        // A failure is recorded and the remaining steps still run.
        if (reply.type() == QDBusMessage::ErrorMessage) bus_.fail(QStringLiteral("AddObject: ") + reply.errorMessage());
        // NetworkManager's activations begin in "activating" (1); the template's are activated at once.
        reply = mockCall(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("AddMethod"),
                         {QStringLiteral("org.freedesktop.NetworkManager"), QStringLiteral("ActivateConnection"),
                          QStringLiteral("ooo"), QStringLiteral("o"),
                          QStringLiteral("ret = dbus.ObjectPath(self.AddActiveConnection([], args[0], args[2], "
                                         "'vpn' + str(len(objects)), dbus.UInt32(1)))")});
        // The Python above ignores the device (args[1]) and passes an empty device list. The name
        // comes from the number of objects, for example vpn12 when there are 12; an activation
        // adds an object, so the next one gets another name.
        if (reply.type() == QDBusMessage::ErrorMessage) bus_.fail(QStringLiteral("AddMethod: ") + reply.errorMessage());
        // AskSecrets(agent's bus name, connection path, setting): NetworkManager asking the agent.
        reply = mockCall(agentManager, QStringLiteral("AddMethod"),
                         {QStringLiteral("org.freedesktop.NetworkManager.AgentManager"), QStringLiteral("AskSecrets"),
                          QStringLiteral("sos"), QStringLiteral("s"),
                          QStringLiteral("ret = str(dbus.Interface(self.connection.get_object(args[0], "
                                         "'/org/freedesktop/NetworkManager/SecretAgent'), "
                                         "'org.freedesktop.NetworkManager.SecretAgent').GetSecrets("
                                         "dbus.Dictionary({}, signature='sa{sv}'), args[1], args[2], "
                                         "dbus.Array([], signature='s'), dbus.UInt32(0))['vpn']['secrets']['password'])")});
        // The empty dictionary and array above carry signatures because dbus-python cannot infer
        // the element types of empty containers. A reply without a vpn password raises a KeyError,
        // which reaches the caller as a D-Bus error.
        if (reply.type() == QDBusMessage::ErrorMessage) bus_.fail(QStringLiteral("AddMethod: ") + reply.errorMessage());

        const QString settingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
        const QString settingsInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
        // A Python expression, put in for %1 below. It is evaluated on each call, so connections
        // added later are seen too.
        const QString connections = QStringLiteral("self.Get('org.freedesktop.NetworkManager.Settings', 'Connections')");
        // Replaces the template's AddConnection with a check in front of SettingsAddConnection,
        // which does the storing. Adding the same UUID twice gives a path the first time and
        // UuidExists the second, with nothing stored. Settings without a UUID skip the check.
        reply = mockCall(settingsPath, QStringLiteral("AddMethod"),
                         {settingsInterface, QStringLiteral("AddConnection"), QStringLiteral("a{sa{sv}}"), QStringLiteral("o"),
                          QStringLiteral("u = args[0]['connection'].get('uuid')\n"
                                         "for p in %1:\n"
                                         "    if u is not None and objects[p].settings['connection']['uuid'] == u:\n"
                                         "        raise dbus.exceptions.DBusException('A connection with this UUID already exists', "
                                         "name='org.freedesktop.NetworkManager.Settings.UuidExists')\n"
                                         "ret = self.SettingsAddConnection(args[0])")
                              .arg(connections)});
        if (reply.type() == QDBusMessage::ErrorMessage) bus_.fail(QStringLiteral("AddMethod: ") + reply.errorMessage());
        // For a login alice this is "user:alice". The Python accepts it with or without a closing
        // colon.
        const QString owner = QStringLiteral("user:") + processLogin();
        // No permissions means visible to everyone. With permissions ['user:bob:'] alice gets
        // PermissionDenied; with alice listed as well she gets the path. The else belongs to the
        // for loop and runs only when no break happened, that is, when no connection has the UUID.
        reply = mockCall(settingsPath, QStringLiteral("AddMethod"),
                         {settingsInterface, QStringLiteral("GetConnectionByUuid"), QStringLiteral("s"), QStringLiteral("o"),
                          QStringLiteral("for p in %1:\n"
                                         "    c = objects[p].settings['connection']\n"
                                         "    if c['uuid'] != args[0]:\n"
                                         "        continue\n"
                                         "    perms = [str(x) for x in c.get('permissions', [])]\n"
                                         "    if perms and '%2' not in perms and '%2:' not in perms:\n"
                                         "        raise dbus.exceptions.DBusException('Connection is not visible to you', "
                                         "name='org.freedesktop.NetworkManager.Settings.PermissionDenied')\n"
                                         "    ret = dbus.ObjectPath(p)\n"
                                         "    break\n"
                                         "else:\n"
                                         "    raise dbus.exceptions.DBusException('No connection with the UUID was found.', "
                                         "name='org.freedesktop.NetworkManager.Settings.InvalidConnection')")
                              .arg(connections, owner)});
        if (reply.type() == QDBusMessage::ErrorMessage) bus_.fail(QStringLiteral("AddMethod: ") + reply.errorMessage());
    }

    // The login name of the test process's account.
    static QString processLogin() {
        // The entry is in static storage that a later lookup may overwrite, so the name is copied
        // out at once. An account without an entry gives an empty name.
        const passwd* entry = getpwuid(geteuid());
        return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
    }

    DBusMockBus bus_;
};

}  // namespace testing_support
