#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace shared {

// A JSON object as records encode themselves. nlohmann::json keeps signed, unsigned and real
// numbers apart and holds full 64-bit integers, which the wire formats rely on.
using JSONDictionary = nlohmann::json;

// A record that writes itself as a JSON object.
class JSONEncodable {
public:
    virtual ~JSONEncodable() = default;
    virtual JSONDictionary jsonDictionary() const = 0;
    // Compact JSON text of jsonDictionary().
    std::string jsonString() const { return jsonDictionary().dump(); }
};

// Parses JSON text; nullopt (never an exception) when the text is not JSON.
std::optional<nlohmann::json> parseJSON(std::string_view text);

// Default decoding: parse text and hand the object to T::fromJSON(const JSONDictionary&),
// which answers std::optional<T>. Text that is not a JSON object decodes to nullopt.
template <typename T>
std::optional<T> decodeJSON(std::string_view text) {
    auto json = parseJSON(text);
    if (!json || !json->is_object()) return std::nullopt;
    return T::fromJSON(*json);
}

// Typed getters for JSON objects: a missing key or a value of another type reads as absent.
std::optional<std::string> jsonString(const nlohmann::json& object, const char* key);
std::optional<bool> jsonBool(const nlohmann::json& object, const char* key);
// Integers only (never reals); unsigned values above INT64_MAX read as absent.
std::optional<std::int64_t> jsonInt(const nlohmann::json& object, const char* key);
// Non-negative integers only.
std::optional<std::uint64_t> jsonUInt(const nlohmann::json& object, const char* key);
// Any number.
std::optional<double> jsonDouble(const nlohmann::json& object, const char* key);
const nlohmann::json* jsonObject(const nlohmann::json& object, const char* key);
const nlohmann::json* jsonArray(const nlohmann::json& object, const char* key);

}  // namespace shared
