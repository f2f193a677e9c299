#pragma once

#include <QObject>
#include <QPointer>

namespace app {

class CWUserNotificationsController;
class SecureConnectionLink;

// Tells the user when the secure connection came back by itself or was lost: on every change of
// the service's status, connected with reconnectedAutomatically posts "Secure Connection
// activated!", disconnected with connectionWasLost posts "Secure Connection disconnected!"
// (each only while the "Secure Connection status" setting is on; the notifications controller
// checks it). A connection the user starts or stops posts nothing. Works for as long as it lives;
// main thread only.
class VpnSessionObserver final : public QObject {
    Q_OBJECT

public:
    // notifications: nullptr for the shared controller, taken at the first post.
    VpnSessionObserver(SecureConnectionLink& link, CWUserNotificationsController* notifications, QObject* parent = nullptr);

private:
    void statusDidChange(int oldStatus, int newStatus);
    CWUserNotificationsController& notifications();

    QPointer<SecureConnectionLink> link_;
    QPointer<CWUserNotificationsController> notifications_;
};

}  // namespace app
