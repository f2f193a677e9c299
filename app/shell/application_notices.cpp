/*
 * Wraps the default notification centre: post() passes a notice on, and follow() ties a handler to
 * a context object and hands it just the user info, leaving out the rest of the notification.
 */
#include "app/shell/application_notices.h"

#include <utility>

#include "platform/notifications/notification_center.h"
#include "platform/qt/observe.h"

namespace app::notices {

void post(const char* name, const void* sender, const QVariantMap& userInfo) {
    platform::NotificationCenter::defaultCenter().post(name, sender, userInfo);
}

QObject* follow(QObject* context, const char* name, std::function<void(const QVariantMap& userInfo)> handler, const void* sender) {
    return platform::observe(
        context, platform::NotificationCenter::defaultCenter(), name,
        [handler = std::move(handler)](const platform::Notification& notification) { handler(notification.userInfo); }, sender);
}

}  // namespace app::notices
