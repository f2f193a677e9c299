/*
 * Copies a JSON value recursively, replacing members by name and cutting off deep nesting.
 */
#include "app/services/json_redaction.h"

namespace app {

namespace {
constexpr int kMaximumDepth = 16;
}  // namespace

nlohmann::json redactedJson(const nlohmann::json& value, const std::function<bool(const std::string& member)>& isSecret,
                            int depth) {
    // Plain values return before the depth check, so they survive even at the limit.
    if (!value.is_structured()) return value;
    if (depth >= kMaximumDepth) return "<nested>";
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value) out.push_back(redactedJson(element, isSecret, depth + 1));
        return out;
    }
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) {
        // The name is tested before descending, so a secret object or array is replaced whole.
        out[key] = isSecret(key) ? nlohmann::json("<redacted>") : redactedJson(member, isSecret, depth + 1);
    }
    return out;
}

}  // namespace app
