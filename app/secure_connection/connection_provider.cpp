/*
 * Translates between the platform's VpnManager and the application's own types: credentials and
 * servers go down, statuses and errors come back converted. A status takes one path whether the
 * manager signals it or it is read after a load: convertedValue() and then setStatus(), which
 * stores and emits it without comparing it to the old one. Failures of a start or a save travel
 * through the callbacks instead and leave status_ alone.
 */
#include "app/secure_connection/connection_provider.h"

#include <QPointer>

#include "app/secure_connection/secure_connection_texts.h"
#include "app/services/failure_texts.h"

namespace app {

ConnectionProvider::ConnectionProvider(std::unique_ptr<platform::VpnManager> vpnManager, QObject* parent)
    : QObject(parent), vpnManager_(std::move(vpnManager)) {
    connect(vpnManager_.get(), &platform::VpnManager::statusChanged, this,
            [this](platform::VpnStatus status) { setStatus(convertedValue(status)); });
}

ConnectionProvider::~ConnectionProvider() = default;

ConnectionStatus ConnectionProvider::convertedValue(platform::VpnStatus status) {
    switch (status) {
        case platform::VpnStatus::connecting: return ConnectionStatus::connecting;
        case platform::VpnStatus::connected: return ConnectionStatus::connected;
        case platform::VpnStatus::reasserting: return ConnectionStatus::reconnecting;
        case platform::VpnStatus::disconnecting: return ConnectionStatus::disconnecting;
        // Both leave the switch for the shared return, which also covers a number that matches no
        // enumerator.
        case platform::VpnStatus::invalid:
        case platform::VpnStatus::disconnected: break;
    }
    return ConnectionStatus::disconnected;
}

ConnectionError ConnectionProvider::errorFrom(const platform::VpnError& error) {
    return {SecureConnectionTexts::vpnErrorDomain(), static_cast<int>(error.code), failures::sentence(error)};
}

// The domain is compared too, because a code is only a number: a network error could carry the
// same one without being a cancellation.
bool ConnectionProvider::isCancellation(const ConnectionError& error) {
    return error.domain == SecureConnectionTexts::vpnErrorDomain() && error.code == static_cast<int>(platform::VpnError::Code::cancelled);
}

void ConnectionProvider::loadStatus() {
    // A load error is not reported: the status is converted all the same.
    vpnManager_->load([guard = QPointer<ConnectionProvider>(this)](std::optional<platform::VpnError>) {
        // The status is read when the load ends, not when it was asked for. The guard covers a
        // provider destroyed in between.
        if (guard) guard->setStatus(convertedValue(guard->vpnManager_->status()));
    });
}

void ConnectionProvider::connectWith(const ConnectionCredentials& credentials, std::function<void(ConnectionError)> errorHandler) {
    vpnManager_->start(credentials.username, credentials.password,
                       [errorHandler = std::move(errorHandler)](std::optional<platform::VpnError> error) {
                           // The error is empty when the start succeeded, and calling an empty
                           // handler would throw, so both are checked.
                           if (error && errorHandler) errorHandler(errorFrom(*error));
                       });
}

void ConnectionProvider::disconnectTunnel() { vpnManager_->stop(); }

void ConnectionProvider::saveConfiguration(const ServerConfiguration& server,
                                           std::function<void(std::optional<ConnectionError>)> completion) {
    vpnManager_->save({server.address, server.host}, [completion = std::move(completion)](std::optional<platform::VpnError> error) {
        if (!completion) return;
        completion(error ? std::optional<ConnectionError>(errorFrom(*error)) : std::nullopt);
    });
}

void ConnectionProvider::setStatus(ConnectionStatus status) {
    // Stored before the signal, so a slot that calls status() gets the new value.
    status_ = status;
    emit statusDidChange(status);
}

}  // namespace app
