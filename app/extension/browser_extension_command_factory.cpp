/*
 * Chooses the command object that will answer a request, by its action type. The handshake is
 * built here from the authenticator and the channel, while other supported types come from the
 * makers given at construction. A null result means that there is no command to run.
 */
#include "app/extension/browser_extension_command_factory.h"

#include "app/extension/browser_extension_handshake_command.h"
#include "app/extension/extension_message_log.h"
#include "platform/core/log.h"

namespace app {

namespace {

// Stands in for a command whose collaborator is missing, so that the request is still answered:
// with the generic error reply.
class CommandWithoutCollaborator final : public CWBrowserExtensionCommand {
public:
    using CWBrowserExtensionCommand::CWBrowserExtensionCommand;
    void execute() override { handleError(); }
};

}  // namespace

CWBrowserExtensionCommunicationCommandFactory::CWBrowserExtensionCommunicationCommandFactory(
    std::shared_ptr<CWBrowserExtensionAuthenticator> authenticator,
    std::weak_ptr<CWSafeCommunication> safeCommunication, CWBrowserExtensionCommandMakers makers)
    : authenticator_(std::move(authenticator)),
      safeCommunication_(std::move(safeCommunication)),
      makers_(std::move(makers)) {}

std::shared_ptr<CWBrowserExtensionCommand> CWBrowserExtensionCommunicationCommandFactory::commandWithMessage(
    const CWBrowserExtensionMessage& message) const {
    using Type = CWBrowserExtensionActionType;
    const Type type = CWBrowserExtensionActionTypeConverter::actionTypeWithString(message.actionType());
    if (type == Type::unsupported) {
        platform::log("Action type isn't supported: " + escapedForLog(message.actionType()));
        return nullptr;
    }
    switch (type) {
    case Type::handshake: {
        // The weak pointer is promoted once and the strong one moved into the command, so the
        // channel cannot vanish between the test and its use.
        auto channel = safeCommunication_.lock();
        if (!channel) return nullptr;
        return std::make_shared<BrowserExtensionHandshakeCommand>(message, authenticator_, std::move(channel));
    }
    case Type::pageStartLoading: return nullptr;
    default: {
        auto maker = makers_.find(type);
        std::shared_ptr<CWBrowserExtensionCommand> command = maker == makers_.end() ? nullptr : maker->second(message);
        if (!command) command = std::make_shared<CommandWithoutCollaborator>(message);
        return command;
    }
    }
}

}  // namespace app
