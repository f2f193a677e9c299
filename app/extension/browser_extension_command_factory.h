#pragma once

#include <functional>
#include <map>
#include <memory>

#include "app/extension/browser_extension_authenticator.h"
#include "app/extension/browser_extension_command.h"
#include "app/extension/safe_communication.h"

namespace app {

// Makes the command of one action type for a request; answers none when a collaborator the
// command needs is missing.
using CWBrowserExtensionCommandMaker =
    std::function<std::shared_ptr<CWBrowserExtensionCommand>(const CWBrowserExtensionMessage& message)>;
// The commands a connection offers besides "Handshake", by action type (the extension server
// provides them with their collaborators).
using CWBrowserExtensionCommandMakers = std::map<CWBrowserExtensionActionType, CWBrowserExtensionCommandMaker>;

// Turns a request into its command by the request's "type". Safe from any thread.
class CWBrowserExtensionCommunicationCommandFactory {
public:
    // The channel is held weakly, the authenticator strongly.
    CWBrowserExtensionCommunicationCommandFactory(std::shared_ptr<CWBrowserExtensionAuthenticator> authenticator,
                                                  std::weak_ptr<CWSafeCommunication> safeCommunication,
                                                  CWBrowserExtensionCommandMakers makers);

    // "Handshake": the handshake command (none once the channel is gone). A type outside the
    // table: none, logged as "Action type isn't supported: <type>" (the type escaped).
    // "PageStartLoading": none, silently. Any other type: its maker's command; without a maker,
    // or when the maker makes none, a command that answers the generic error reply.
    std::shared_ptr<CWBrowserExtensionCommand> commandWithMessage(const CWBrowserExtensionMessage& message) const;

private:
    const std::shared_ptr<CWBrowserExtensionAuthenticator> authenticator_;
    const std::weak_ptr<CWSafeCommunication> safeCommunication_;
    const CWBrowserExtensionCommandMakers makers_;
};

}  // namespace app
