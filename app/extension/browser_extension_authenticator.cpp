/*
 * Keeps one connection's authentication flag and tells a weakly held delegate when it is set or
 * cleared. The flag is stored before the call, so a delegate that reads authenticated() from its
 * callback normally finds the new state.
 */
#include "app/extension/browser_extension_authenticator.h"

namespace app {

void CWBrowserExtensionAuthenticator::setDelegate(std::weak_ptr<CWBrowserExtensionAuthenticatorDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<CWBrowserExtensionAuthenticatorDelegate> CWBrowserExtensionAuthenticator::delegate() const {
    std::lock_guard lock(mutex_);
    // The strong pointer keeps the delegate alive through the callback, after the mutex is
    // released.
    return delegate_.lock();
}

void CWBrowserExtensionAuthenticator::confirmAuthentication() {
    authenticated_.store(true);
    if (auto delegate = this->delegate()) delegate->authenticatorDidAuthenticateSuccessfully(*this);
}

void CWBrowserExtensionAuthenticator::deauthenticate() {
    authenticated_.store(false);
    if (auto delegate = this->delegate()) delegate->authenticatorDidDeauthenticate(*this);
}

}  // namespace app
