#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

#include "app/secure_connection/secure_connection_access.h"
#include "app/secure_connection/secure_connection_service.h"
#include "app/services/service_access_objects.h"
#include "app/shell/user_session_collaborators.h"
#include "platform/core/observable.h"

namespace app {

// The program's secure connection service as the application core reaches it: the service under
// every user's VPN access object, the per-user set-up's credentials, and the last failure with
// its code for the Secure Connection pane. Owns the service. Main thread only.
class SecureConnectionLink final : public QObject,
                                   public CWSecureConnectionServiceAccess,
                                   public session::SecureConnectionService,
                                   public SecureConnectionServiceDelegate {
    Q_OBJECT

public:
    explicit SecureConnectionLink(std::unique_ptr<app::SecureConnectionService> service, QObject* parent = nullptr);
    ~SecureConnectionLink() override;

    app::SecureConnectionService& service() const { return *service_; }
    const std::optional<ConnectionError>& lastError() const { return lastError_; }

    // CWSecureConnectionServiceAccess.
    void startConnection() override { service_->startConnection(); }
    void stopConnection() override { service_->stopConnection(); }
    void setDelegate(std::weak_ptr<CWSecureConnectionServiceDelegate> delegate) override { delegate_ = std::move(delegate); }
    platform::Observable<int>& status() override { return status_; }

    // session::SecureConnectionService.
    void setupWithUsername(const QString& username, const QString& password) override { service_->setup(username, password); }
    void clearCredentials() override { service_->clearCredentials(); }

    // SecureConnectionServiceDelegate.
    void secureConnectionServiceDidFailConnectWith(app::SecureConnectionService& service,
                                                   const std::optional<ConnectionError>& error) override;

signals:
    // A failure was stored in lastError(); before the access object's delegate hears of it.
    void failed();

private:
    const std::unique_ptr<app::SecureConnectionService> service_;
    std::weak_ptr<CWSecureConnectionServiceDelegate> delegate_;
    platform::Observable<int> status_{CWVPNStatusDisconnected};
    std::optional<ConnectionError> lastError_;
};

// What the Secure Connection pane works through: the signed-in user's VPN access object for
// starting and stopping (so the per-user set-up hears of failures), the link for the status and
// the last failure. Without an access object (nobody signed in) it reads disconnected and its
// actions do nothing. Main thread only.
class SecureConnectionPaneAccess final : public SecureConnectionAccess {
    Q_OBJECT

public:
    explicit SecureConnectionPaneAccess(SecureConnectionLink* link, QObject* parent = nullptr);
    ~SecureConnectionPaneAccess() override;

    // nullptr at sign-out.
    void setVpnAccessObject(std::shared_ptr<CWVPNAccess> vpn);
    const std::shared_ptr<CWVPNAccess>& vpnAccessObject() const { return vpn_; }

    int connectionStatus() const override;
    std::optional<ConnectionError> error() const override;
    void startUserSession() override;
    void stopUserSession() override;

private:
    QPointer<SecureConnectionLink> link_;
    std::shared_ptr<CWVPNAccess> vpn_;
    platform::ObservationToken statusObservation_;
};

}  // namespace app
