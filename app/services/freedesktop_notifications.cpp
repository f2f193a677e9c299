/*
 * Talks to the desktop's notification service over D-Bus without blocking. Each notify() sends a
 * call and stores its completion in pending_ under the call's watcher; the watcher's finished
 * signal takes the entry out and runs it with the id or nullopt. The destructor runs whatever is
 * still stored. Separately, the service's two signals are subscribed to in the constructor and
 * re-emitted as Qt signals.
 */
#include "app/services/freedesktop_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "platform/dispatch/thread_check.h"

namespace app {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

}  // namespace

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {
    connection_.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                        SLOT(onActionInvoked(uint, QString)));
    connection_.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                        SLOT(onNotificationClosed(uint, uint)));
}

FreedesktopNotifications::~FreedesktopNotifications() {
    connection_.disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                           SLOT(onActionInvoked(uint, QString)));
    connection_.disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                           SLOT(onNotificationClosed(uint, uint)));
    // The entries are moved to a local map before any completion runs, so one that calls back into
    // this object cannot change the map being walked.
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& [watcher, completion] : pending) completion(std::nullopt);
}

void FreedesktopNotifications::notify(const Request& request, NotifyCompletion completion) {
    QUILLON_ASSERT_MAIN_THREAD();
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // The order is fixed by the Notify method: a replaced id of 0 asks for a new notification, and
    // the empty string stands in the icon's place.
    message << request.appName << uint(0) << QString() << request.summary << request.body << request.actions
            << request.hints << request.expireTimeoutMs;
    auto* watcher = new QDBusPendingCallWatcher(connection_.asyncCall(message), this);
    pending_.emplace(watcher, std::move(completion));
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        // pending_ holds an entry only while its completion is still owed, so a watcher without
        // one has nothing left to report.
        auto it = pending_.find(finished);
        if (it == pending_.end()) return;
        NotifyCompletion done = std::move(it->second);
        // Erased before the completion runs, so it cannot run twice, and a nested notify() finds
        // the map in a settled state.
        pending_.erase(it);
        QDBusPendingReply<uint> reply = *finished;
        if (reply.isError()) return done(std::nullopt);
        done(reply.value());
    });
}

void FreedesktopNotifications::close(uint id) {
    QUILLON_ASSERT_MAIN_THREAD();
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    message << id;
    connection_.asyncCall(message);
}

void FreedesktopNotifications::onActionInvoked(uint id, const QString& actionKey) { emit actionInvoked(id, actionKey); }

void FreedesktopNotifications::onNotificationClosed(uint id, uint reason) { emit notificationClosed(id, reason); }

}  // namespace app
