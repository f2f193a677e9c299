#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "platform/core/observable.h"

// The narrow views of the signed-in user's services that screens, the sidebar, the status item
// and the privacy status read. The application core makes one set per signed-in user; the
// features implement the service side of them. Everything here is used on the main thread, and
// every observable value changes there.
namespace app {

// Base of every access object, so a container can hand them on without knowing their kind.
class CWAccessObject {
public:
    virtual ~CWAccessObject() = default;
};

// The secure connection's state, as its service reports it.
enum CWVPNStatus : int {
    CWVPNStatusDisconnected = 0,
    CWVPNStatusDisconnecting = 1,
    CWVPNStatusReconnecting = 2,
    CWVPNStatusConnecting = 3,
    CWVPNStatusConnected = 4,
};

// Told when the secure connection could not be made; error is its description, absent for none.
class CWVPNAccessDelegate {
public:
    virtual ~CWVPNAccessDelegate() = default;
    virtual void vpnAccessDidFailConnecting(const std::optional<QString>& error) = 0;
};

// The secure connection as the application core sees it.
class CWVPNAccess : public CWAccessObject {
public:
    virtual void startUserSession() = 0;
    virtual void stopUserSession() = 0;
    // Held weakly.
    virtual void setDelegate(std::weak_ptr<CWVPNAccessDelegate> delegate) = 0;
    // The last connection failure; kept until the next one.
    virtual std::optional<QString> error() const = 0;
    // A CWVPNStatus value; reports every change.
    virtual platform::Observable<int>& connectionStatus() = 0;
    bool isConnected() { return connectionStatus().get() == CWVPNStatusConnected; }
};

// The service under the VPN access object: the secure connection feature implements it.
class CWSecureConnectionServiceDelegate {
public:
    virtual ~CWSecureConnectionServiceDelegate() = default;
    virtual void secureConnectionServiceDidFailConnect(const QString& error) = 0;
};

class CWSecureConnectionServiceAccess {
public:
    virtual ~CWSecureConnectionServiceAccess() = default;
    virtual void startConnection() = 0;
    virtual void stopConnection() = 0;
    // Held weakly; nullptr clears it.
    virtual void setDelegate(std::weak_ptr<CWSecureConnectionServiceDelegate> delegate) = 0;
    // A CWVPNStatus value.
    virtual platform::Observable<int>& status() = 0;
};

// The anti-tracking switch as the main window and the privacy status read it.
class CWAntiTrackingStateAccess : public CWAccessObject {
public:
    // Reports every change.
    virtual platform::Observable<bool>& antiTrackingEnabled() = 0;
};

// The signed-in user's account.
class CWUserAccess : public CWAccessObject {
public:
    using DeleteCompletion = std::function<void(bool success, const std::optional<QString>& error)>;
    using ChangePasswordCompletion = std::function<void(bool success, const std::optional<QString>& error)>;
    virtual bool isSignedIn() const = 0;
    virtual std::optional<QString> email() const = 0;
    virtual std::optional<QString> username() const = 0;
    virtual void signOut() = 0;
    // The completion (optional) runs once with the outcome.
    virtual void deleteUserAccount(DeleteCompletion completion) = 0;
    // Password changes are not offered here: the completion runs once, at once, with an error.
    virtual void changePassword(const QString& password, const QString& proposedPassword,
                                ChangePasswordCompletion completion) = 0;
};

// The overall privacy status.
enum CWPrivacyStatus : unsigned {
    CWPrivacyStatusUnprotected = 0,
    CWPrivacyStatusVulnerable = 1,
    CWPrivacyStatusProtected = 2,
};

// The privacy status as the header, the sidebar, the status item and the extension pop-over
// read it.
class CWPrivacyStateProviderProtocol {
public:
    virtual ~CWPrivacyStateProviderProtocol() = default;
    // Computed on each read; a read that finds another value than the previous read records the
    // change.
    virtual unsigned status() = 0;
    virtual unsigned issuesNumber() const = 0;
    virtual bool issuesPresent() const = 0;
    // Calls handler after any of the inputs changed, until the token is released.
    [[nodiscard]] virtual platform::ObservationToken observeChanges(std::function<void()> handler) = 0;
};

}  // namespace app
