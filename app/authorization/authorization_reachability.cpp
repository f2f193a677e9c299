/*
 * Turns network reachability notifications into the changed() signal, so that a screen can listen
 * to one object and ask reachable() again when it fires.
 */
#include "app/authorization/authorization_reachability.h"

#include "app/services/network_reachability.h"
#include "platform/notifications/notification_center.h"
#include "platform/qt/observe.h"

namespace app {

AuthorizationReachability::AuthorizationReachability(std::function<bool()> isReachable, const void* sender, QObject* parent)
    : QObject(parent), isReachable_(std::move(isReachable)) {
    // A notification carries no state onward: listeners get a bare signal.
    platform::observe(
        this, platform::NotificationCenter::defaultCenter(), kCWNetworkReachabilityDidChangeNotification,
        [this](const platform::Notification&) { emit changed(); }, sender);
}

}  // namespace app
