#include "app/extension/extension_message_log.h"

#include "app/utils/json_redaction.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace app {

namespace {

constexpr std::array<std::string_view, 14> kRedactedMembers = {
    "password", "email",     "masked_email", "credentialItem", "credentialItems", "card",    "number",
    "cvc",      "handshake", "deviceID",     "token",          "accessToken",     "idToken", "refreshToken",
};

bool isRedacted(const std::string& key) {
    return std::find(kRedactedMembers.begin(), kRedactedMembers.end(), key) != kRedactedMembers.end();
}

}  // namespace

std::string loggableMessageText(const CWBrowserExtensionMessage& message) {
    nlohmann::json dictionary = {
        {kCWBrowserTypeKey, message.actionType()},
        {kCWBrowserExtensionMessageIdentifierKey, message.identifier()},
        {kCWBrowserExtensionStatusKey, message.status()},
    };
    // Redacted straight from the message: its dictionary representation would copy the payload.
    if (const auto* payload = message.payload()) dictionary[kCWBrowserExtensionPayloadKey] = redactedJson(*payload, isRedacted, 1);
    return dictionary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace app
