/*
 * Translates request methods to their wire text and back by searching one table, so the two
 * directions cannot disagree.
 */
#include "engine/networking/core/http_method.h"

#include <array>
#include <utility>

namespace engine {

namespace {

// A new HTTPMethod needs a row here and a larger array size; without the row httpMethodRawValue
// would fall through to "GET".
constexpr std::array<std::pair<HTTPMethod, std::string_view>, 5> kMethods{{
    {HTTPMethod::get, "GET"},
    {HTTPMethod::post, "POST"},
    {HTTPMethod::put, "PUT"},
    {HTTPMethod::patch, "PATCH"},
    {HTTPMethod::delete_, "DELETE"},
}};

}  // namespace

std::string_view httpMethodRawValue(HTTPMethod method) {
    for (const auto& [m, raw] : kMethods) {
        if (m == method) return raw;
    }
    return "GET";  // unreachable: every case is listed
}

std::optional<HTTPMethod> httpMethodFromRawValue(std::string_view raw) {
    for (const auto& [m, text] : kMethods) {
        if (text == raw) return m;
    }
    return std::nullopt;
}

}  // namespace engine
