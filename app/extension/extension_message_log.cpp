/*
 * Turns protocol messages and text from a peer into single-line strings for a log. One function
 * builds a small JSON object from a message's fields and sends the payload through the shared
 * redaction, with the member names listed here; the other escapes raw text byte by byte. Neither
 * keeps state between calls.
 */
#include "app/extension/extension_message_log.h"

#include "app/services/json_redaction.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace app {

namespace {

constexpr std::array<std::string_view, 14> kRedactedMembers = {
    "password", "email",     "masked_email", "credentialItem", "credentialItems", "card",    "number",
    "cvc",      "handshake", "deviceID",     "token",          "accessToken",     "idToken", "refreshToken",
};

// Matches the whole name, case included, so each spelling in use needs its own entry, as "email"
// and "masked_email" have.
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
    // Invalid UTF-8 becomes U+FFFD; the default strict handler would throw out of a log call.
    return dictionary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string escapedForLog(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, 0xe9 would be negative and byte >> 4 would index outside kHex;
        // unsigned, it gives "\xe9".
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                escaped += "\\x";
                escaped += kHex[byte >> 4];
                escaped += kHex[byte & 0xf];
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

}  // namespace app
