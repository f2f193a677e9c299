#include "app/shell/vpn_session_observer.h"

#include "app/secure_connection/connection_types.h"
#include "app/services/user_notifications_controller.h"
#include "app/shell/secure_connection_link.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/observe.h"

namespace app {

VpnSessionObserver::VpnSessionObserver(SecureConnectionLink& link, CWUserNotificationsController* notifications, QObject* parent)
    : QObject(parent), link_(&link), notifications_(notifications) {
    QUILLON_ASSERT_MAIN_THREAD();
    // The service's flags are read in the handler: the link's status changes within the service's
    // own status change, when the flags already say how it came about.
    platform::observe(this, link.status(), [this](const int& oldStatus, const int& newStatus) { statusDidChange(oldStatus, newStatus); });
}

void VpnSessionObserver::statusDidChange(int oldStatus, int newStatus) {
    if (oldStatus == newStatus || !link_) return;
    const SecureConnectionService& service = link_->service();
    if (newStatus == static_cast<int>(ConnectionStatus::connected) && service.reconnectedAutomatically()) {
        notifications().postVPNDidEstablishConnectionNotification();
    } else if (newStatus == static_cast<int>(ConnectionStatus::disconnected) && service.connectionWasLost()) {
        notifications().postVPNDidDisconnectNotification();
    }
}

CWUserNotificationsController& VpnSessionObserver::notifications() {
    if (!notifications_) notifications_ = &CWUserNotificationsController::shared();
    return *notifications_;
}

}  // namespace app
