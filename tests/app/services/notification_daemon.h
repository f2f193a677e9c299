/*
 * Puts a mock notification service on its own bus so a test can act on both sides of it: the code
 * under test uses connection(), while the test reads back what arrived and makes the service send
 * signals. The call log inside the daemon is the only record, queried afresh by each read until
 * clearCalls() empties it. Requests to the mock go through one blocking helper, and ok() tells
 * whether the setup worked before any of this is used.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QStringList>

#include <vector>

#include "tests/support/dbus_mock_bus.h"
#include "tests/support/dbus_mock_calls.h"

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

    NotificationDaemon() : bus_(QStringLiteral("notification-test")) {
        bus_.startMock({QStringLiteral("--template"), QStringLiteral("notification_daemon"), QStringLiteral("-p"),
                        QStringLiteral(R"({"capabilities": "body actions"})")},
                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("notification daemon"));
    }

    bool ok() const { return bus_.ok(); }
    const QString& error() const { return bus_.error(); }
    const QDBusConnection& connection() const { return bus_.connection(); }

    std::vector<NotifyCall> notifyCalls() const {
        std::vector<NotifyCall> calls;
        for (const QVariantList& args : methodCalls(QStringLiteral("Notify"))) {
            // Notify carries the summary, body and actions at positions 3, 4 and 5, after
            // application name, replaced id and icon. A shorter entry is skipped so that args[5]
            // stays in range.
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
        // A D-Bus array nested in a variant can arrive still marshalled as a QDBusArgument, which
        // toStringList() would turn into an empty list.
        if (value.canConvert<QDBusArgument>()) return qdbus_cast<QStringList>(value.value<QDBusArgument>());
        return value.toStringList();
    }

    QDBusMessage mockCall(const QString& method, const QVariantList& arguments) const {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.DBus.Mock"), method);
        message.setArguments(arguments);
        // Waits at most 10000 ms; a failure comes back as an error message, not as an exception.
        return connection().call(message, QDBus::Block, 10000);
    }

    std::vector<QVariantList> methodCalls(const QString& method) const {
        return testing_support::mockMethodCalls(mockCall(QStringLiteral("GetMethodCalls"), {method}));
    }

    void emitSignal(const QString& name, const QString& signature, const QVariantList& args) const {
        // The signal's arguments travel as one nested list, which the signature describes: "us"
        // fits an unsigned id followed by a string.
        mockCall(QStringLiteral("EmitSignal"),
                 {QStringLiteral("org.freedesktop.Notifications"), name, signature, QVariant(args)});
    }

    testing_support::DBusMockBus bus_;
};

}  // namespace app_testing
