#pragma once

#include <QObject>

#include <optional>

#include "app/secure_connection/connection_types.h"

namespace app {

// What the Secure Connection pane uses of the VPN access object: the service's status (0 to 4),
// the last failure, and starting and stopping a user's session. The access object implements
// it over SecureConnectionService (status: the service's statusChanged; error: its delegate
// call). Signals may come from the thread that caused them; the pane moves to the main thread.
// Made on the main thread, it passes AppNotifications::startVPNWithUsersConsent on as
// consentRequested.
class SecureConnectionAccess : public QObject {
    Q_OBJECT

public:
    explicit SecureConnectionAccess(QObject* parent = nullptr);

    virtual int connectionStatus() const = 0;
    bool isConnected() const { return connectionStatus() == static_cast<int>(ConnectionStatus::connected); }
    // The last failure; kept until the next one.
    virtual std::optional<ConnectionError> error() const = 0;
    virtual void startUserSession() = 0;
    virtual void stopUserSession() = 0;

signals:
    void connectionStatusChanged(int status);
    // A new failure was stored in error().
    void errorChanged();
    // Someone asked to start the secure connection with the user's consent; on the main thread.
    void consentRequested();
};

}  // namespace app
