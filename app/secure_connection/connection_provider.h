#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

#include "app/secure_connection/connection_types.h"
#include "platform/vpn/vpn_manager.h"

namespace app {

// The application's one IKEv2 configuration in the system's VPN service: saves it for a server,
// starts the tunnel with the user's credentials, stops it, and reports every status the system
// reports (statusDidChange on each, also when the value repeats). Main thread only; reports
// come on the main thread.
class ConnectionProvider : public QObject {
    Q_OBJECT

public:
    explicit ConnectionProvider(std::unique_ptr<platform::VpnManager> vpnManager, QObject* parent = nullptr);
    ~ConnectionProvider() override;

    // The system's status as a ConnectionStatus: invalid and disconnected give disconnected.
    static ConnectionStatus convertedValue(platform::VpnStatus status);
    // The system's failure as a ConnectionError (domain SecureConnectionTexts::vpnErrorDomain()),
    // said in the words of its kind (app::failures).
    static ConnectionError errorFrom(const platform::VpnError& error);
    // The error a start gets when a disconnectTunnel() ended it before the tunnel was asked for.
    static bool isCancellation(const ConnectionError& error);

    ConnectionStatus status() const { return status_; }
    // True when the system holds the configuration (after a load that found it, or a save).
    bool hasConfiguration() const { return vpnManager_->hasConfiguration(); }

    // Loads the configuration and reports the current status once; a load error is not reported.
    void loadStatus();
    // Starts the tunnel. errorHandler runs once when loading the configuration or starting fails,
    // or with a cancellation when disconnectTunnel() ended the start first; a successful start
    // calls nothing (its progress arrives as status reports). Nothing runs once the provider is
    // gone. The system's VPN service keeps a copy of the password of its own (wiped once the
    // activation has ended); credentials stays the caller's.
    void connectWith(const ConnectionCredentials& credentials, std::function<void(ConnectionError)> errorHandler);
    void disconnectTunnel();
    // Replaces the configuration with one for server; completion runs once with the save's error
    // or nothing, unless the provider is gone by then.
    void saveConfiguration(const ServerConfiguration& server, std::function<void(std::optional<ConnectionError>)> completion);

signals:
    void statusDidChange(app::ConnectionStatus status);

private:
    void setStatus(ConnectionStatus status);

    std::unique_ptr<platform::VpnManager> vpnManager_;
    ConnectionStatus status_ = ConnectionStatus::disconnected;
};

}  // namespace app
