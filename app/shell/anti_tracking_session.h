#pragma once

#include <QString>

#include <atomic>
#include <memory>

#include "app/extension/browser_extension_collaborators.h"
#include "app/shell/user_session_collaborators.h"

namespace app {

class CWWebDomainDataController;
namespace anti_tracking {
class CWAntiTrackingManager;
}

// The per-user web-domain databases as the per-user set-up holds them.
class WebDomainDataSession final : public session::WebDomainDataController {
public:
    // nullptr without a user name. folder: where the files go (empty: the application-support
    // folder).
    static std::shared_ptr<WebDomainDataSession> create(const QString& username, const QString& folder = {});
    explicit WebDomainDataSession(std::shared_ptr<CWWebDomainDataController> controller);

    void loadDatabases() override;
    void unloadDatabases() override;
    std::shared_ptr<CWWebDomainDataController> controller() const override { return controller_; }

private:
    std::shared_ptr<CWWebDomainDataController> controller_;
};

// The signed-in user's anti-tracking manager as the per-user set-up holds it, and as the
// extension server watches its switch (the server may read the switch from any thread).
class AntiTrackingSession final : public session::AntiTrackingManager {
public:
    // nullptr without the databases. Main thread.
    static std::shared_ptr<AntiTrackingSession> create(const std::shared_ptr<session::WebDomainDataController>& data);
    explicit AntiTrackingSession(std::shared_ptr<anti_tracking::CWAntiTrackingManager> manager);
    ~AntiTrackingSession() override;

    std::shared_ptr<anti_tracking::CWAntiTrackingManager> manager() const override { return manager_; }

    bool antiTrackingEnabled() const override { return enabled_.load(); }
    // Main thread, like the manager.
    QVariant valueForKeyPath(const QString& keyPath) const override;
    platform::ObservationToken observeKeyPath(const QString& keyPath, ChangeHandler handler) override;

private:
    std::shared_ptr<anti_tracking::CWAntiTrackingManager> manager_;
    std::atomic<bool> enabled_{false};
    platform::ObservationToken mirror_;
};

// The anti-tracking switch where no user's anti-tracking exists: always off, never changes.
class AntiTrackingSwitchOff final : public CWAntiTrackingAccess {
public:
    bool antiTrackingEnabled() const override { return false; }
    QVariant valueForKeyPath(const QString& keyPath) const override;
    platform::ObservationToken observeKeyPath(const QString&, ChangeHandler) override { return {}; }
};

}  // namespace app
