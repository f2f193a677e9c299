#pragma once

#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <type_traits>
#include <functional>
#include <memory>
#include <optional>

#include "app/secure_connection/connection_provider.h"
#include "app/secure_connection/connection_types.h"
#include "app/secure_connection/servers_provider.h"

namespace app {

class SecureConnectionService;
class StatisticEvent;

// Told about every failure of the service, before its status turns disconnected. A delegate
// that is also a QObject is held weakly; any other must clear itself before it goes.
class SecureConnectionServiceDelegate {
public:
    virtual ~SecureConnectionServiceDelegate() = default;
    virtual void secureConnectionServiceDidFailConnectWith(SecureConnectionService& service,
                                                           const std::optional<ConnectionError>& error) = 0;
};

// The VPN state machine: turns start and stop requests into work on the server list and the
// connection provider, publishes one status, and reports every failure to its delegate.
//
// Main thread only: every call, the server-list and provider callbacks (which come on the main
// thread), the reachability notification (posted on the main thread), statusChanged and the
// delegate. statusChanged is emitted on every assignment of the status, also of the value it
// already has; reconnectedAutomatically() and connectionWasLost() are up to date when it runs.
//
// A user's stop stops: a stop while connecting does not move on to the next server, and a stop
// after a lost connection does not reconnect when the network returns.
class SecureConnectionService : public QObject {
    Q_OBJECT
    Q_PROPERTY(int status READ statusValue NOTIFY statusChanged)

public:
    // The network as the service sees it: whether it is reachable now, and the sender of the
    // "CWNetworkReachabilityDidChangeNotification" that says it changed.
    struct Reachability {
        const void* sender = nullptr;
        std::function<bool()> isReachable;
    };
    struct Environment {
        std::optional<Reachability> reachability;  // none: network changes are not followed
        // Usage events; default: the process-wide statistics sender.
        std::function<void(const StatisticEvent&, const QVariantMap& payload)> sendEvent;
    };

    SecureConnectionService(std::unique_ptr<ConnectionProvider> connectionProvider, std::unique_ptr<ServersProvider> serversProvider,
                            Environment environment, QObject* parent = nullptr);
    ~SecureConnectionService() override;

    // The program's service: NetworkManager on the system bus, the deployment's server list, the
    // shared reachability and the shared statistics sender.
    static std::unique_ptr<SecureConnectionService> create(QObject* parent = nullptr);

    ConnectionStatus status() const { return status_; }
    int statusValue() const { return static_cast<int>(status_); }
    bool reconnectedAutomatically() const { return reconnectedAutomatically_; }
    void setReconnectedAutomatically(bool value) { reconnectedAutomatically_ = value; }
    // The tunnel was up and has been lost: disconnected after a system reconnection that failed.
    bool connectionWasLost() const { return status_ == ConnectionStatus::disconnected && reconnectAfterConnectionLost_; }
    SecureConnectionServiceDelegate* delegate() const;
    // A delegate that must clear itself before it goes.
    void setDelegate(SecureConnectionServiceDelegate* delegate) { setDelegate(delegate, nullptr); }
    // A delegate that is a QObject: held weakly.
    template <typename D, typename = std::enable_if_t<std::is_base_of_v<QObject, D> &&
                                                      std::is_base_of_v<SecureConnectionServiceDelegate, D>>>
    void setDelegate(D* delegate) {
        setDelegate(delegate, delegate);
    }
    const std::optional<ConnectionCredentials>& connectionCredentials() const { return connectionCredentials_; }
    const std::optional<ServerConfiguration>& currentServerConfiguration() const { return currentServerConfiguration_; }
    ConnectionProvider& connectionProvider() const { return *connectionProvider_; }
    ServersProvider& serversProvider() const { return *serversProvider_; }

    // Asks the provider for the system's current status (reported through the status).
    void loadStatus();
    // Keeps the VPN user name and password for later starts; a running tunnel is not touched.
    // The password is kept as a copy of the service's own, wiped in place when the credentials are
    // replaced or cleared, or the service goes; the caller's string is not touched.
    void setup(const QString& username, const QString& password);
    // Drops the credentials (the password wiped): a later start fails with "Wrong or missing
    // credentials." until setup() is called again. A running tunnel is not touched.
    void clearCredentials();
    // Fetches the server list and connects to the nearest server, moving on to the next one
    // after each failed attempt. Does nothing while connecting: the attempt under way goes on.
    void startConnection();
    // Stops the tunnel, or the start being prepared.
    void stopConnection();

signals:
    void statusChanged(int status);

private:
    // lifetime: the delegate as a QObject, or nullptr when it is none.
    void setDelegate(SecureConnectionServiceDelegate* delegate, QObject* lifetime);
    void setStatus(ConnectionStatus status);
    void prepare(const ServerConfiguration& server);
    void connectTunnel();
    void retry();
    void reportFail(const std::optional<ConnectionError>& error);
    void providerStatusDidChange(ConnectionStatus status);
    void networkReachabilityDidChange();
    void sendEvent(const StatisticEvent& event, const QVariantMap& payload = {});

    std::unique_ptr<ConnectionProvider> connectionProvider_;
    std::unique_ptr<ServersProvider> serversProvider_;
    Environment environment_;

    ConnectionStatus status_ = ConnectionStatus::disconnected;
    bool reconnectedAutomatically_ = false;
    SecureConnectionServiceDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateObject_;  // the delegate as a QObject, when it is one
    bool delegateIsObject_ = false;
    std::optional<ConnectionCredentials> connectionCredentials_;
    std::optional<ServerConfiguration> currentServerConfiguration_;
    bool shouldRetry_ = false;
    bool reconnectAfterConnectionLost_ = false;
    // From startConnection until the tunnel is asked to start (server list, save): a stop then
    // ends the attempt here, as the system has nothing to stop.
    bool preparing_ = false;
    // The user asked to stop; the next disconnected ends the attempt without a retry.
    bool stopRequested_ = false;
    // Counts starts and stops; a callback of an earlier one finds it changed and does nothing.
    quint64 attempt_ = 0;
};

}  // namespace app
