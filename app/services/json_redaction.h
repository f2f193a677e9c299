#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace app {

// A copy of value for debug logs: every object member whose name isSecret accepts holds
// "<redacted>" instead of its value, at any depth; structures nested deeper than 16 levels below
// depth become "<nested>".
nlohmann::json redactedJson(const nlohmann::json& value, const std::function<bool(const std::string& member)>& isSecret,
                            int depth = 0);

}  // namespace app
