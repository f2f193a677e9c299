#pragma once

#include <atomic>
#include <memory>
#include <mutex>

namespace app {

class CWBrowserExtensionAuthenticator;

class CWBrowserExtensionAuthenticatorDelegate {
public:
    virtual ~CWBrowserExtensionAuthenticatorDelegate() = default;
    virtual void authenticatorDidAuthenticateSuccessfully(CWBrowserExtensionAuthenticator& authenticator) = 0;
    virtual void authenticatorDidDeauthenticate(CWBrowserExtensionAuthenticator& authenticator) = 0;
};

// Whether a connection's extension has completed a handshake. Its delegate (the connection's
// state controller, held weakly) hears every change, synchronously on the calling thread and
// with no lock held. Safe from any thread.
class CWBrowserExtensionAuthenticator {
public:
    void confirmAuthentication();
    void deauthenticate();
    bool authenticated() const { return authenticated_.load(); }
    void setDelegate(std::weak_ptr<CWBrowserExtensionAuthenticatorDelegate> delegate);

private:
    std::shared_ptr<CWBrowserExtensionAuthenticatorDelegate> delegate() const;

    std::atomic<bool> authenticated_{false};
    mutable std::mutex mutex_;
    std::weak_ptr<CWBrowserExtensionAuthenticatorDelegate> delegate_;
};

}  // namespace app
