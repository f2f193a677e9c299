/*
 * Parses JSON text and picks typed values out of objects, with absence instead of an exception for
 * malformed text or a wrong type. The getters share member(), which turns a non-object or a
 * missing key into a null pointer, and each then checks the stored type before converting. The
 * pointers from jsonObject() and jsonArray() point into the caller's document, so they must not
 * outlive it.
 */
#include "common/json.h"

#include <limits>

namespace shared {

std::optional<nlohmann::json> parseJSON(std::string_view text) {
    // With exceptions off, a syntax error yields a discarded value, which is distinct from JSON
    // null: the text "null" parses successfully.
    auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) return std::nullopt;
    return json;
}

static const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> jsonString(const nlohmann::json& object, const char* key) {
    auto* v = member(object, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::optional<bool> jsonBool(const nlohmann::json& object, const char* key) {
    auto* v = member(object, key);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::optional<std::int64_t> jsonInt(const nlohmann::json& object, const char* key) {
    auto* v = member(object, key);
    if (!v) return std::nullopt;
    // is_number_integer() is also true for unsigned values, so this case must come first;
    // otherwise 9223372036854775808 would be returned as a negative number.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::uint64_t> jsonUInt(const nlohmann::json& object, const char* key) {
    auto* v = member(object, key);
    if (!v) return std::nullopt;
    if (v->is_number_unsigned()) return v->get<std::uint64_t>();
    // Only signed storage gets here, such as a value built from a plain int: 5 is returned, -1
    // reads as absent.
    if (v->is_number_integer()) {
        auto i = v->get<std::int64_t>();
        if (i < 0) return std::nullopt;
        return static_cast<std::uint64_t>(i);
    }
    return std::nullopt;
}

std::optional<double> jsonDouble(const nlohmann::json& object, const char* key) {
    auto* v = member(object, key);
    if (!v || !v->is_number()) return std::nullopt;
    return v->get<double>();
}

const nlohmann::json* jsonObject(const nlohmann::json& object, const char* key) {
    auto* v = member(object, key);
    return v && v->is_object() ? v : nullptr;
}

const nlohmann::json* jsonArray(const nlohmann::json& object, const char* key) {
    auto* v = member(object, key);
    return v && v->is_array() ? v : nullptr;
}

}  // namespace shared
