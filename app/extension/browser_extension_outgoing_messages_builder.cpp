/*
 * Turns a type number and a payload into a message, reading and then updating the shared record of
 * handled commands on the way.
 */
#include "app/extension/browser_extension_outgoing_messages_builder.h"

namespace app {

CWBrowserExtensionOutgoingMessagesBuilder::CWBrowserExtensionOutgoingMessagesBuilder(
    std::shared_ptr<HandledExtensionCommands> handledCommands)
    : handledCommands_(std::move(handledCommands)) {}

std::optional<std::string> CWBrowserExtensionOutgoingMessagesBuilder::actionTypeForType(int type) {
    switch (type) {
    case 1: return "EnableAntiTracking";
    case 2: return "DisableAntiTracking";
    case 3: return "AntiTrackingWhitelistDidUpdate";
    case 4: return "EnableStatistic";
    case 5: return "DisableStatistic";
    default: return std::nullopt;
    }
}

std::optional<CWBrowserExtensionMessage> CWBrowserExtensionOutgoingMessagesBuilder::outgoingMessage(
    int type, nlohmann::json payload) const {
    const auto name = actionTypeForType(type);
    // Refusing comes before record(), so a call with type 6 or an array as payload does not use up
    // a first-use flag.
    if (!name || !payload.is_object()) return std::nullopt;
    // The status must be read before the name is recorded; the other way round, the first message
    // would already count as a repeat. An "initialAction" supplied by the caller is overwritten.
    payload[kCWBrowserExtensionInitialActionKey] = handledCommands_->processingStatus(*name);
    handledCommands_->record(*name);
    return CWBrowserExtensionMessage::make(*name, std::move(payload), type, kCWBrowserExtensionStatusSuccess);
}

}  // namespace app
