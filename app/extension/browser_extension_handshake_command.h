#pragma once

#include <memory>

#include "app/extension/browser_extension_authenticator.h"
#include "app/extension/browser_extension_command.h"
#include "app/extension/safe_communication.h"

namespace app {

// "Handshake": the extension's Noise message 1 in, the application's message 2 out, then the
// connection is authenticated. Request payload {"handshake": Base64 of message 1}; replies repeat
// the request's "type" and "id" without "initialAction":
// - success: status 0, {"handshake": Base64 of message 2}, then the authenticator is confirmed;
// - handshake failure (no keys, a malformed message 1, a Noise error): status 1, {} and the
//   connection stays unauthenticated, so a new "Handshake" may follow;
// - "handshake" absent, not a string or not decodable: the generic error reply;
// - no valid payload at all: a log line and no reply.
// Runs on a command worker; the reply and the confirmation follow on the main queue, where the
// key provider answers (on the worker when there is no key provider).
class BrowserExtensionHandshakeCommand final : public CWBrowserExtensionCommand {
public:
    static constexpr const char* kHandshakeKey = "handshake";

    BrowserExtensionHandshakeCommand(CWBrowserExtensionMessage message,
                                     std::shared_ptr<CWBrowserExtensionAuthenticator> authenticator,
                                     std::shared_ptr<CWSafeCommunication> safeCommunication);

    void execute() override;

private:
    const std::shared_ptr<CWBrowserExtensionAuthenticator> authenticator_;
    const std::shared_ptr<CWSafeCommunication> safeCommunication_;
};

}  // namespace app
