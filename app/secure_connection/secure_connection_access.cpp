/*
 * Turns the startVPNWithUsersConsent notification into the consentRequested signal, so that users
 * of the access object need not observe the notification center themselves.
 */
#include "app/secure_connection/secure_connection_access.h"

#include "app/services/app_notifications.h"
#include "platform/notifications/notification_center.h"
#include "platform/qt/observe.h"

namespace app {

SecureConnectionAccess::SecureConnectionAccess(QObject* parent) : QObject(parent) {
    platform::observe(this, platform::NotificationCenter::defaultCenter(), AppNotifications::startVPNWithUsersConsent,
                      [this](const platform::Notification&) { emit consentRequested(); });
}

}  // namespace app
