/*
 * Joins one owned connection service to the rest of the application. The link copies the service's
 * status into an observable and keeps the last failure; the pane access passes both on, but only
 * while it has a VPN access object, through which it also starts and stops sessions.
 */
#include "app/shell/secure_connection_link.h"

#include "platform/dispatch/thread_check.h"

namespace app {

SecureConnectionLink::SecureConnectionLink(std::unique_ptr<app::SecureConnectionService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)) {
    Q_ASSERT(service_);
    // Read once here because statusChanged reports only later changes.
    status_.set(service_->statusValue());
    connect(service_.get(), &app::SecureConnectionService::statusChanged, this, [this](int status) {
        if (status != status_.get()) status_.set(status);
    });
    service_->setDelegate(this);
}

// Taken back while service_ still exists: members are destroyed after this body.
SecureConnectionLink::~SecureConnectionLink() { service_->setDelegate(nullptr); }

void SecureConnectionLink::secureConnectionServiceDidFailConnectWith(app::SecureConnectionService&,
                                                                     const std::optional<ConnectionError>& error) {
    QUILLON_ASSERT_MAIN_THREAD();
    // Stored before failed() is emitted, so that a listener reading lastError() finds this failure
    // and not the one before.
    lastError_ = error;
    emit failed();
    if (auto delegate = delegate_.lock()) delegate->secureConnectionServiceDidFailConnect(error ? error->localizedDescription : QString());
}

SecureConnectionPaneAccess::SecureConnectionPaneAccess(SecureConnectionLink* link, QObject* parent) : SecureConnectionAccess(parent), link_(link) {
    if (!link_) return;
    statusObservation_ = link_->status().observe([this](const int&, const int& status) { emit connectionStatusChanged(status); });
    connect(link_, &SecureConnectionLink::failed, this, [this] {
        if (vpn_) emit errorChanged();
    });
}

SecureConnectionPaneAccess::~SecureConnectionPaneAccess() = default;

void SecureConnectionPaneAccess::setVpnAccessObject(std::shared_ptr<CWVPNAccess> vpn) {
    if (vpn == vpn_) return;
    vpn_ = std::move(vpn);
    // Gaining or losing the object changes what connectionStatus() returns even when the link's
    // status stays put, so it is announced here.
    emit connectionStatusChanged(connectionStatus());
}

int SecureConnectionPaneAccess::connectionStatus() const {
    return link_ && vpn_ ? link_->status().get() : int(CWVPNStatusDisconnected);
}

std::optional<ConnectionError> SecureConnectionPaneAccess::error() const {
    return link_ && vpn_ ? link_->lastError() : std::nullopt;
}

void SecureConnectionPaneAccess::startUserSession() {
    if (vpn_) vpn_->startUserSession();
}

void SecureConnectionPaneAccess::stopUserSession() {
    if (vpn_) vpn_->stopUserSession();
}

}  // namespace app
