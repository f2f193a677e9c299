/*
 * Prepares requests and JSON values for log lines, with sensitive content taken out first. A
 * member is judged by its name alone, through a predicate handed to redactedJson, and requests
 * lose the URL parts that can carry outside values beside the path.
 */
#include "app/services/rest/rest_log.h"

#include "app/services/json_redaction.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace app {

namespace {

// Members whose whole value is hidden, whatever it holds.
constexpr std::array<std::string_view, 12> kRedactedMembers = {
    "email", "masked_email", "emails", "card", "number", "cvc", "code", "key", "secret", "sources", "source", "name",
};
// Members hidden when their name contains one of these (any case): "vpn_password", "access_token", ...
constexpr std::array<std::string_view, 4> kRedactedFragments = {"password", "token", "secret", "login"};

// The first list must match the whole name, the second any part of it: "name" is hidden but
// "domain_name" is not, while "Access_Token" is hidden through "token".
bool isRedacted(const std::string& key) {
    if (std::find(kRedactedMembers.begin(), kRedactedMembers.end(), key) != kRedactedMembers.end()) return true;
    std::string lower(key);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 can be as plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(kRedactedFragments.begin(), kRedactedFragments.end(),
                       [&](std::string_view fragment) { return lower.find(fragment) != std::string::npos; });
}

}  // namespace

std::string loggableJson(const nlohmann::json* value) {
    if (!value) return "(null)";
    // Invalid UTF-8 is replaced, as dump() would otherwise throw and a log line could break the
    // request.
    return redactedJson(*value, isRedacted).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string loggableRequest(const QByteArray& method, const QUrl& url) {
    return method.toStdString() + ' ' + url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment).toStdString();
}

}  // namespace app
