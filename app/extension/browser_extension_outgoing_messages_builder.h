#pragma once

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "app/extension/browser_extension_message.h"
#include "app/extension/handled_extension_commands.h"

namespace app {

// Builds the messages the application sends on its own. Every message built consumes the
// type's first-use flag, also when it is later not sent.
class CWBrowserExtensionOutgoingMessagesBuilder {
public:
    explicit CWBrowserExtensionOutgoingMessagesBuilder(std::shared_ptr<HandledExtensionCommands> handledCommands);

    // The message for a type number 1 to 5: its name as "type", the number as "id", status 0, and
    // the payload with "initialAction" added (1 while the type is new to the user, else 0); none
    // for any other number or a payload that is not a JSON object.
    std::optional<CWBrowserExtensionMessage> outgoingMessage(int type,
                                                             nlohmann::json payload = nlohmann::json::object()) const;
    // "EnableAntiTracking", ... for 1 to 5; none for any other number.
    static std::optional<std::string> actionTypeForType(int type);

private:
    std::shared_ptr<HandledExtensionCommands> handledCommands_;
};

}  // namespace app
