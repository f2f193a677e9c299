#pragma once

#include <QObject>

#include <memory>

#include "app/extension/browser_extension_collaborators.h"
#include "app/services/service_access_objects.h"
#include "app/shell/user_session_collaborators.h"

namespace app {

class CWCardMaskingAccessObject;
class UserWrapper;

// The user access object over the user bridge. Password changes are not offered: the completion
// is told so at once instead of never being called.
class CWUserAccessObject final : public CWUserAccess {
public:
    // nullptr without a user.
    static std::shared_ptr<CWUserAccessObject> create(std::shared_ptr<UserWrapper> user);
    explicit CWUserAccessObject(std::shared_ptr<UserWrapper> user) : user_(std::move(user)) {}

    bool isSignedIn() const override;
    std::optional<QString> email() const override;
    std::optional<QString> username() const override;
    void signOut() override;
    // The bridge's outcome, on the main thread; nothing without a completion.
    void deleteUserAccount(DeleteCompletion completion) override;
    void changePassword(const QString& password, const QString& proposedPassword, ChangePasswordCompletion completion) override;
    const std::shared_ptr<UserWrapper>& user() const { return user_; }

private:
    const std::shared_ptr<UserWrapper> user_;
};

// The VPN access object over the secure connection service: connectionStatus follows the
// service's status; a session makes it the service's delegate until stopped, and the last failure
// stays in error() until the next one.
class CWVPNAccessObject final : public CWVPNAccess,
                                public CWSecureConnectionServiceDelegate,
                                public std::enable_shared_from_this<CWVPNAccessObject> {
public:
    // nullptr without a service.
    static std::shared_ptr<CWVPNAccessObject> create(std::shared_ptr<CWSecureConnectionServiceAccess> service);
    explicit CWVPNAccessObject(std::shared_ptr<CWSecureConnectionServiceAccess> service);

    void startUserSession() override;
    void stopUserSession() override;
    void setDelegate(std::weak_ptr<CWVPNAccessDelegate> delegate) override { delegate_ = std::move(delegate); }
    std::optional<QString> error() const override { return error_; }
    platform::Observable<int>& connectionStatus() override { return status_; }

    void secureConnectionServiceDidFailConnect(const QString& error) override;

private:
    const std::shared_ptr<CWSecureConnectionServiceAccess> service_;
    std::weak_ptr<CWVPNAccessDelegate> delegate_;
    std::optional<QString> error_;
    platform::Observable<int> status_{CWVPNStatusDisconnected};
    platform::ObservationToken statusObservation_;
};

// The anti-tracking switch as the extension link holds it (watched by key path, changed on any
// thread), offered as the observable switch the main window reads; changes reach it on the main
// thread. Make it on the main thread.
class AntiTrackingStateAdapter final : public QObject, public CWAntiTrackingStateAccess {
    Q_OBJECT

public:
    explicit AntiTrackingStateAdapter(std::shared_ptr<CWAntiTrackingAccess> source);
    platform::Observable<bool>& antiTrackingEnabled() override { return enabled_; }
    const std::shared_ptr<CWAntiTrackingAccess>& source() const { return source_; }

private:
    const std::shared_ptr<CWAntiTrackingAccess> source_;
    platform::Observable<bool> enabled_{false};
    platform::ObservationToken observation_;
};

// One set of access objects per signed-in user; a missing service leaves its object empty.
class CWAccessObjectsContainer final : public session::AccessObjectsContainer {
public:
    struct Objects {
        std::shared_ptr<CWUserAccess> user;
        std::shared_ptr<CWVPNAccess> vpn;
        std::shared_ptr<CWCardMaskingAccessObject> cardMasking;
        std::shared_ptr<CWAntiTrackingStateAccess> antiTracking;
    };
    explicit CWAccessObjectsContainer(Objects objects) : objects_(std::move(objects)) {}

    std::shared_ptr<session::AccessObject> userAccessObject() const override { return objects_.user; }
    std::shared_ptr<CWUserAccess> userAccess() const { return objects_.user; }
    std::shared_ptr<session::VpnAccessObject> vpnAccessObject() const override { return objects_.vpn; }
    std::shared_ptr<CWCardMaskingAccessObject> cardMaskingAccessObject() const override { return objects_.cardMasking; }
    std::shared_ptr<CWAntiTrackingStateAccess> antiTrackingAccessObject() const override { return objects_.antiTracking; }
    // The same object: the manager's other face is its own feature's.
    std::shared_ptr<session::AccessObject> antiTrackingBrowserAccessObject() const override { return objects_.antiTracking; }

private:
    const Objects objects_;
};

}  // namespace app
