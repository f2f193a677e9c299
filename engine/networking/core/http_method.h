#pragma once

#include <optional>
#include <string_view>

namespace engine {

// The request methods of the REST API, with their wire text as raw value.
enum class HTTPMethod { get, post, put, patch, delete_ };

// "GET", "POST", "PUT", "PATCH", "DELETE".
std::string_view httpMethodRawValue(HTTPMethod method);
// Exact, case-sensitive match of a raw value; any other text gives no method.
std::optional<HTTPMethod> httpMethodFromRawValue(std::string_view raw);

}  // namespace engine
