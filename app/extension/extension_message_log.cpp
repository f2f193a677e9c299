#include "app/extension/extension_message_log.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace app {

namespace {

constexpr std::array<std::string_view, 14> kRedactedMembers = {
    "password", "email",     "masked_email", "credentialItem", "credentialItems", "card",    "number",
    "cvc",      "handshake", "deviceID",     "token",          "accessToken",     "idToken", "refreshToken",
};
constexpr int kMaximumDepth = 16;

nlohmann::json redacted(const nlohmann::json& value, int depth) {
    if (!value.is_structured()) return value;
    if (depth >= kMaximumDepth) return "<nested>";
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) out.push_back(redacted(element, depth + 1));
        return out;
    }
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
        const bool secret = std::find(kRedactedMembers.begin(), kRedactedMembers.end(), key) != kRedactedMembers.end();
        out[key] = secret ? nlohmann::json("<redacted>") : redacted(member, depth + 1);
    }
    return out;
}

}  // namespace

std::string loggableMessageText(const CWBrowserExtensionMessage& message) {
    nlohmann::json dictionary = {
        {kCWBrowserTypeKey, message.actionType()},
        {kCWBrowserExtensionMessageIdentifierKey, message.identifier()},
        {kCWBrowserExtensionStatusKey, message.status()},
    };
    // Redacted straight from the message: its dictionary representation would copy the payload.
    if (const auto* payload = message.payload()) dictionary[kCWBrowserExtensionPayloadKey] = redacted(*payload, 1);
    return dictionary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace app
