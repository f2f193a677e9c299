/*
 * Keeps a connection's authenticated flag and judges incoming messages by it. actionForMessage
 * only returns a verdict and changes nothing, so the caller has to carry out the de-authentication
 * it may ask for. The flag itself changes through the switch methods, which the authenticator's
 * callbacks use.
 */
#include "app/extension/browser_extension_state_controller.h"

namespace app {

bool CWBrowserExtensionStateController::isMessageTypeNeedCryption(CWBrowserExtensionActionType type) {
    return type != CWBrowserExtensionActionType::handshake;
}

CWBrowserExtensionMessageAction CWBrowserExtensionStateController::actionForMessage(
    const CWBrowserExtensionMessage& message, bool crypted) const {
    const auto type = CWBrowserExtensionActionTypeConverter::actionTypeWithString(message.actionType());
    // One comparison covers both mismatches: a plain "GetDeviceID" (true against false) and an
    // encrypted "Handshake" (false against true) are dropped, whatever the authentication state.
    if (isMessageTypeNeedCryption(type) != crypted) return CWBrowserExtensionMessageAction::drop;
    const bool isHandshake = type == CWBrowserExtensionActionType::handshake;
    const bool authenticated = authenticated_.get();
    if (isHandshake) {
        return authenticated ? CWBrowserExtensionMessageAction::deauthenticateAndProcess
                             : CWBrowserExtensionMessageAction::process;
    }
    return authenticated ? CWBrowserExtensionMessageAction::process : CWBrowserExtensionMessageAction::drop;
}

void CWBrowserExtensionStateController::authenticatorDidAuthenticateSuccessfully(CWBrowserExtensionAuthenticator&) {
    // Observers see a change to false, then to true, also when the connection was authenticated.
    switchIntoDeauthenticatedState();
    switchIntoAuthenticatedState();
}

void CWBrowserExtensionStateController::authenticatorDidDeauthenticate(CWBrowserExtensionAuthenticator&) {
    switchIntoDeauthenticatedState();
}

}  // namespace app
