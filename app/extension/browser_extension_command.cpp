/*
 * Gives commands their shared ways to answer and signals their end. A successful reply gains its
 * "initialAction" value, is recorded and goes to respond(); a missing one turns into the generic
 * error. Both paths meet in respond(), which lets a single reply through.
 */
#include "app/extension/browser_extension_command.h"

namespace app {

CWBrowserExtensionCommand::CWBrowserExtensionCommand(CWBrowserExtensionMessage message)
    : message_(std::move(message)) {}

CWBrowserExtensionCommand::~CWBrowserExtensionCommand() {
    if (completionHandler_) completionHandler_();
}

bool CWBrowserExtensionCommand::validatePayload() const {
    const nlohmann::json* payload = message_.payload();
    // An empty object passes, since it holds no null value; an array does not.
    if (!payload || !payload->is_object()) return false;
    // Object keys are strings in JSON, so only the values can be null.
    for (const auto& value : *payload) {
        if (value.is_null()) return false;
    }
    return true;
}

CWBrowserExtensionMessage CWBrowserExtensionCommand::messageWithTypeUsageFromResponse(
    const CWBrowserExtensionMessage& reply) const {
    nlohmann::json payload = reply.payload() ? *reply.payload() : nlohmann::json::object();
    // Without a record the value is 1, as for a first reply.
    payload[kCWBrowserExtensionInitialActionKey] =
        handledCommands_ ? handledCommands_->processingStatus(reply.actionType()) : 1;
    return reply.responseMessage(std::move(payload), reply.status());
}

void CWBrowserExtensionCommand::performResponseHandler(const std::optional<CWBrowserExtensionMessage>& reply) {
    if (!reply) {
        handleError();
        return;
    }
    // Must come before record(): once the type is recorded, even a first reply would be marked 0.
    const CWBrowserExtensionMessage final = messageWithTypeUsageFromResponse(*reply);
    if (handledCommands_) handledCommands_->record(reply->actionType());
    respond(final);
}

void CWBrowserExtensionCommand::handleError(const std::optional<std::string>& description) {
    nlohmann::json payload = {{kCWBrowserExtensionStatusKey, kCWBrowserExtensionStatusFailure}};
    if (description) payload["description"] = *description;
    respond(message_.responseMessage(std::move(payload), kCWBrowserExtensionStatusFailure));
}

void CWBrowserExtensionCommand::respond(const CWBrowserExtensionMessage& reply) {
    // The atomic exchange lets exactly one caller see false, even when two threads answer at once.
    if (responded_.exchange(true)) return;
    if (responseHandler_) responseHandler_(reply);
}

}  // namespace app
