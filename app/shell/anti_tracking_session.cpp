/*
 * Adapts the per-user web-domain databases and the anti-tracking manager to the interfaces the
 * per-user set-up holds. The databases session comes first, because AntiTrackingSession::create
 * builds its manager on the controller taken from it. Reads and observations by key path go
 * straight to the manager, while the on/off switch is also copied into an atomic that an
 * observation keeps current. With no user, AntiTrackingSwitchOff answers instead.
 */
#include "app/shell/anti_tracking_session.h"

#include "app/anti_tracking/anti_tracking_manager.h"
#include "app/database/web_domain_data_controller.h"

namespace app {

std::shared_ptr<WebDomainDataSession> WebDomainDataSession::create(const QString& username, const QString& folder) {
    auto controller = CWWebDomainDataController::create(username, folder);
    if (!controller) return nullptr;
    return std::make_shared<WebDomainDataSession>(std::move(controller));
}

WebDomainDataSession::WebDomainDataSession(std::shared_ptr<CWWebDomainDataController> controller)
    : controller_(std::move(controller)) {}

void WebDomainDataSession::loadDatabases() { controller_->loadDatabases(); }
void WebDomainDataSession::unloadDatabases() { controller_->unloadDatabases(); }

std::shared_ptr<AntiTrackingSession> AntiTrackingSession::create(const std::shared_ptr<session::WebDomainDataController>& data) {
    // Missing data and data without a controller end the same way: no manager is made and the
    // caller gets nullptr.
    std::shared_ptr<CWWebDomainDataController> databases = data ? data->controller() : nullptr;
    if (!databases) return nullptr;
    std::shared_ptr<anti_tracking::CWAntiTrackingManager> manager = anti_tracking::CWAntiTrackingManager::create(std::move(databases));
    if (!manager) return nullptr;
    return std::make_shared<AntiTrackingSession>(std::move(manager));
}

AntiTrackingSession::AntiTrackingSession(std::shared_ptr<anti_tracking::CWAntiTrackingManager> manager)
    : manager_(std::move(manager)), enabled_(manager_->antiTrackingEnabled()) {
    // The handler holds a bare this, so the observation must not outlive this object; the manager
    // is shared and may.
    mirror_ = manager_->observeKeyPath(QString::fromLatin1(kAntiTrackingEnabledKeyPath),
                                       [this](const QVariant&, const QVariant& newValue) { enabled_.store(newValue.toBool()); });
}

AntiTrackingSession::~AntiTrackingSession() { mirror_.reset(); }

QVariant AntiTrackingSession::valueForKeyPath(const QString& keyPath) const { return manager_->valueForKeyPath(keyPath); }

platform::ObservationToken AntiTrackingSession::observeKeyPath(const QString& keyPath, ChangeHandler handler) {
    return manager_->observeKeyPath(keyPath, std::move(handler));
}

// Only the switch's own key path has a value, false; every other path gives an invalid QVariant.
QVariant AntiTrackingSwitchOff::valueForKeyPath(const QString& keyPath) const {
    if (keyPath == QLatin1String(kAntiTrackingEnabledKeyPath)) return false;
    return {};
}

}  // namespace app
