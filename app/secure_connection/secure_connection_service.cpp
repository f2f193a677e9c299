/*
 * Takes a connection attempt through its steps: fetch the servers, pick the closest, save its
 * configuration where needed, start the tunnel, and go on to the next server when the tunnel fails
 * while connecting. The steps finish later through callbacks, which compare the attempt number
 * they captured with attempt_ and do nothing once a stop or a new start has raised it. Provider
 * reports and failures both end in setStatus(), which keeps the retry and reconnect flags and
 * emits statusChanged. Credentials from setup() must be there when the tunnel is started, or the
 * attempt fails.
 */
#include "app/secure_connection/secure_connection_service.h"

#include <QDBusConnection>

#include "app/secure_connection/secure_connection_texts.h"
#include "app/services/app_deployment.h"
#include "app/services/network_reachability.h"
#include "app/services/statistics/events.h"
#include "app/services/statistics/statistic.h"
#include "app/services/statistics/statistic_event.h"
#include "platform/core/wipe.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/observe.h"
#include "platform/vpn/vpn_manager.h"

namespace app {

SecureConnectionService::SecureConnectionService(std::unique_ptr<ConnectionProvider> connectionProvider,
                                                 std::unique_ptr<ServersProvider> serversProvider, Environment environment,
                                                 QObject* parent)
    : QObject(parent),
      connectionProvider_(std::move(connectionProvider)),
      serversProvider_(std::move(serversProvider)),
      environment_(std::move(environment)) {
    connect(connectionProvider_.get(), &ConnectionProvider::statusDidChange, this,
            [this](ConnectionStatus status) { providerStatusDidChange(status); });
    // Reachability is optional: without it nothing is observed, and the service does not restart a
    // lost tunnel when the network returns.
    if (environment_.reachability) {
        platform::observe(
            this, platform::NotificationCenter::defaultCenter(), kCWNetworkReachabilityDidChangeNotification,
            [this](const platform::Notification&) { networkReachabilityDidChange(); }, environment_.reachability->sender);
    }
}

// The password is wiped here as well, and clearCredentials() asserts the main thread, so the
// service must be destroyed there.
SecureConnectionService::~SecureConnectionService() { clearCredentials(); }

std::unique_ptr<SecureConnectionService> SecureConnectionService::create(QObject* parent) {
    // The profile's identity is kept in the account's own settings.
    auto provider = std::make_unique<ConnectionProvider>(
        platform::makeNetworkManagerVpn(QDBusConnection::systemBus(), platform::UserDefaults::standard()));
    auto servers = std::make_unique<ServersProvider>(std::make_unique<TrevixEndpointCommunication>(deployment::serverListUrl()));
    // Its sendEvent stays unset, so events go to Statistic::shared().
    Environment environment;
    CWNetworkReachability& reachability = CWNetworkReachability::reachability();
    environment.reachability = Reachability{&reachability, [&reachability] { return reachability.isReachable(); }};
    return std::make_unique<SecureConnectionService>(std::move(provider), std::move(servers), std::move(environment), parent);
}

SecureConnectionServiceDelegate* SecureConnectionService::delegate() const {
    // A null delegateObject_ can mean that no lifetime object was given or that it has been
    // destroyed. delegateIsObject_ tells the two apart, so delegate_ is not returned after its
    // object is gone.
    if (delegateIsObject_ && !delegateObject_) return nullptr;
    return delegate_;
}

void SecureConnectionService::setDelegate(SecureConnectionServiceDelegate* delegate, QObject* lifetime) {
    delegate_ = delegate;
    delegateObject_ = lifetime;
    delegateIsObject_ = lifetime != nullptr;
}

void SecureConnectionService::loadStatus() {
    QUILLON_ASSERT_MAIN_THREAD();
    connectionProvider_->loadStatus();
}

void SecureConnectionService::setup(const QString& username, const QString& password) {
    QUILLON_ASSERT_MAIN_THREAD();
    // The password is kept in a buffer of the service's own, which it alone wipes: the caller's
    // string is left as it is.
    clearCredentials();
    connectionCredentials_ = ConnectionCredentials{username, platform::ownCopy(password)};
}

void SecureConnectionService::clearCredentials() {
    QUILLON_ASSERT_MAIN_THREAD();
    // Wiped before the reset, since releasing the string would not clear its characters from
    // memory.
    if (connectionCredentials_) platform::wipe(connectionCredentials_->password);
    connectionCredentials_.reset();
}

void SecureConnectionService::startConnection() {
    QUILLON_ASSERT_MAIN_THREAD();
    // An attempt is under way: a second start would ask the system to bring up the same
    // profile again. The attempt under way goes on and reports as usual.
    if (status_ == ConnectionStatus::connecting) return;
    ++attempt_;
    preparing_ = true;
    // Left over from an earlier stop, this flag would keep setStatus() from arming the retry for
    // the new attempt.
    stopRequested_ = false;
    reconnectAfterConnectionLost_ = false;
    setStatus(ConnectionStatus::connecting);
    sendEvent(Events::SecureConnection::startConnecting());
    const quint64 attempt = attempt_;
    serversProvider_->retrieveServers(SecureConnectionProtocolType::ikev2, SecureConnectionRegion::us,
                                      [this, attempt](std::optional<ConnectionError> error) {
                                          if (attempt != attempt_) return;
                                          if (error) {
                                              reportFail(error);
                                              return;
                                          }
                                          // A list can arrive without an error and still offer no
                                          // server, which ends the attempt too.
                                          const auto closest = serversProvider_->closest();
                                          if (!closest) {
                                              reportFail(SecureConnectionTexts::couldNotRetrieveServer());
                                              return;
                                          }
                                          prepare(*closest);
                                      });
}

void SecureConnectionService::stopConnection() {
    QUILLON_ASSERT_MAIN_THREAD();
    shouldRetry_ = false;
    reconnectAfterConnectionLost_ = false;
    // Set before the tunnel is stopped: the disconnecting that follows may arrive while status_ is
    // still connecting, and setStatus() would otherwise take it for a failed attempt and try the
    // next server.
    stopRequested_ = true;
    if (preparing_) {
        // The new tunnel has not been asked for yet: the attempt ends here and its pending steps
        // are dropped. A tunnel still up from before is stopped all the same.
        ++attempt_;
        preparing_ = false;
        setStatus(ConnectionStatus::disconnected);
    }
    connectionProvider_->disconnectTunnel();
}

void SecureConnectionService::prepare(const ServerConfiguration& server) {
    // On a retry connectTunnel() has already cleared this flag. It is set again so that a stop
    // during the save ends the attempt at once.
    preparing_ = true;
    // The save is skipped only for the same address and host. While currentServerConfiguration_ is
    // empty, the configuration is saved even if the system already holds one.
    if (connectionProvider_->hasConfiguration() && currentServerConfiguration_ == server) {
        connectTunnel();
        return;
    }
    currentServerConfiguration_ = server;
    const quint64 attempt = attempt_;
    connectionProvider_->saveConfiguration(server, [this, attempt](std::optional<ConnectionError> error) {
        if (attempt != attempt_) return;
        if (error) {
            reportFail(error);
            return;
        }
        connectTunnel();
    });
}

void SecureConnectionService::connectTunnel() {
    // From here a stop no longer ends the attempt itself: the end comes from the provider's
    // reports or from a cancellation.
    preparing_ = false;
    if (!connectionCredentials_) {
        reportFail(SecureConnectionTexts::wrongCredentials());
        return;
    }
    const quint64 attempt = attempt_;
    connectionProvider_->connectWith(*connectionCredentials_, [this, attempt](const ConnectionError& error) {
        if (attempt != attempt_) return;
        if (ConnectionProvider::isCancellation(error)) {
            // The user's stop reached the system's VPN service before the tunnel was asked for:
            // nothing is going to report its end, so the attempt ends here, without a failure.
            stopRequested_ = false;
            // Only a status still at connecting is moved; one reported in the meantime stands.
            if (status_ == ConnectionStatus::connecting) setStatus(ConnectionStatus::disconnected);
            return;
        }
        reportFail(error);
    });
}

// Runs under the same attempt number, once the failed tunnel is down. Each failed server leads to
// the one after it, until next() has none left and the attempt is reported as failed.
void SecureConnectionService::retry() {
    if (!currentServerConfiguration_) {
        reportFail(SecureConnectionTexts::connectionFailed());
        return;
    }
    const auto next = serversProvider_->next(*currentServerConfiguration_);
    if (!next) {
        reportFail(SecureConnectionTexts::connectionFailed());
        return;
    }
    prepare(*next);
}

void SecureConnectionService::reportFail(const std::optional<ConnectionError>& error) {
    preparing_ = false;
    // The delegate is told before the status changes. If that is still connecting, a
    // startConnection() from within this call returns without doing anything.
    if (auto* target = delegate()) target->secureConnectionServiceDidFailConnectWith(*this, error);
    // Going from connecting straight to disconnected does not arm a retry, as only disconnecting
    // does, so a reported failure is final for the attempt.
    setStatus(ConnectionStatus::disconnected);
    QVariantMap payload;
    if (error) payload.insert(EventKeys::error, error->localizedDescription);
    sendEvent(Events::SecureConnection::failedConnect(), payload);
}

void SecureConnectionService::providerStatusDidChange(ConnectionStatus status) {
    // The flag outlasts the disconnected that may follow, which is how
    // networkReachabilityDidChange() knows a lost tunnel from one that was never up.
    if (status == ConnectionStatus::reconnecting) reconnectAfterConnectionLost_ = true;
    // The disconnected of a failed server is not passed on: observers see connecting,
    // disconnecting, connecting while the next server is tried.
    if (shouldRetry_ && status == ConnectionStatus::disconnected) {
        shouldRetry_ = false;
        setStatus(ConnectionStatus::connecting);
        retry();
        return;
    }
    if (status == ConnectionStatus::disconnected) stopRequested_ = false;
    setStatus(status);
}

void SecureConnectionService::networkReachabilityDidChange() {
    if (!environment_.reachability || !environment_.reachability->isReachable()) return;
    // A start or a stop by the user clears the flag, so a tunnel the user ended does not come back
    // with the network.
    if (!reconnectAfterConnectionLost_ || status_ != ConnectionStatus::disconnected) return;
    // Goes straight to the tunnel with the configuration already saved, without a new server list.
    // The status changes only as reports or a failure come in.
    connectTunnel();
}

void SecureConnectionService::setStatus(ConnectionStatus status) {
    const ConnectionStatus old = status_;
    if (status == ConnectionStatus::connected) {
        // A repeated connected finds the flag cleared and leaves reconnectedAutomatically_ as it
        // was; any other status resets it.
        if (reconnectAfterConnectionLost_) {
            reconnectedAutomatically_ = true;
            reconnectAfterConnectionLost_ = false;
        }
    } else {
        reconnectedAutomatically_ = false;
    }
    status_ = status;
    // A failed attempt (connecting, then disconnecting) moves on to the next server, unless the
    // user asked for the stop.
    if (old == ConnectionStatus::connecting && status == ConnectionStatus::disconnecting && !stopRequested_) shouldRetry_ = true;
    // Emitted after the flags are settled, so a slot that calls stopConnection() on disconnecting
    // still cancels the retry just armed.
    emit statusChanged(static_cast<int>(status));
    if (status == ConnectionStatus::connected) sendEvent(Events::SecureConnection::successfulConnect());
}

void SecureConnectionService::sendEvent(const StatisticEvent& event, const QVariantMap& payload) {
    // An injected sender replaces the shared statistics entirely and gets the payload even when it
    // is empty.
    if (environment_.sendEvent) {
        environment_.sendEvent(event, payload);
        return;
    }
    if (payload.isEmpty()) {
        Statistic::shared().sendEvent(event);
    } else {
        Statistic::shared().sendEvent(event, payload);
    }
}

}  // namespace app
