#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <optional>

class QDBusPendingCallWatcher;

namespace app {

// Client of the desktop's notification service, org.freedesktop.Notifications on the session
// bus (freedesktop desktop notifications, version 1.2). Asynchronous only: calls return at once; the
// service's signals arrive as Qt signals on this object's thread. Lives on the main thread.
class FreedesktopNotifications final : public QObject {
    Q_OBJECT
public:
    struct Request {
        QString appName;
        QString summary;
        QString body;
        // Pairs of action key and label; the key "default" is the click on the notification itself.
        QStringList actions;
        QVariantMap hints;
        int expireTimeoutMs = -1;  // -1: the server decides
    };
    // The server's reasons in NotificationClosed.
    enum CloseReason : uint { expired = 1, dismissedByUser = 2, closedByCall = 3, undefined = 4 };
    // The notification's id, or nullopt when the service did not take it (no service, an error, or
    // this client went first).
    using NotifyCompletion = std::function<void(std::optional<uint> id)>;

    explicit FreedesktopNotifications(QDBusConnection connection, QObject* parent = nullptr);
    ~FreedesktopNotifications() override;

    // Shows a notification. completion runs exactly once on this object's thread, after notify()
    // returned; when this object is destroyed first, during its destruction with nullopt.
    void notify(const Request& request, NotifyCompletion completion);
    // Withdraws a notification; an unknown id is ignored by the service.
    void close(uint id);

signals:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QDBusConnection connection_;
    std::map<QDBusPendingCallWatcher*, NotifyCompletion> pending_;
};

}  // namespace app
