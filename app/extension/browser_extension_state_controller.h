#pragma once

#include "app/extension/browser_extension_authenticator.h"
#include "app/extension/browser_extension_message.h"
#include "platform/core/observable.h"

namespace app {

// What a connection does with an incoming message.
enum class CWBrowserExtensionMessageAction {
    drop = 0,
    process = 1,
    deauthenticateAndProcess = 2,  // a plain "Handshake" on an authenticated connection
};

// Decides which incoming messages a connection acts on, from whether the frame arrived
// encrypted and whether the connection is authenticated. Safe from any thread.
class CWBrowserExtensionStateController : public CWBrowserExtensionAuthenticatorDelegate {
public:
    // Every switch is reported, synchronously on the switching thread: a successful
    // authentication as false, then true.
    platform::Observable<bool>& authenticated() { return authenticated_; }

    // "Handshake" only in a plain frame (de-authenticating an authenticated connection first);
    // every other type, names outside the table included, only encrypted and authenticated.
    CWBrowserExtensionMessageAction actionForMessage(const CWBrowserExtensionMessage& message, bool crypted) const;
    // True for every type but "Handshake".
    static bool isMessageTypeNeedCryption(CWBrowserExtensionActionType type);

    void switchIntoAuthenticatedState() { authenticated_.set(true); }
    void switchIntoDeauthenticatedState() { authenticated_.set(false); }

    void authenticatorDidAuthenticateSuccessfully(CWBrowserExtensionAuthenticator& authenticator) override;
    void authenticatorDidDeauthenticate(CWBrowserExtensionAuthenticator& authenticator) override;

private:
    platform::Observable<bool> authenticated_{false};
};

}  // namespace app
