#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

// Type-tested reads of one key of a JSON object: a missing key, a value of another type, or a
// receiver that is not an object reads as absent (or as the default). Nothing throws. A JSON
// boolean counts as a number, as in the JSON objects the product's protocol was written for.
// See shared::json* (common/json.h) for the strictly typed getters of the Engine's records.
namespace app {

std::optional<QString> stringValue(const nlohmann::json& object, const char* key);
const nlohmann::json* arrayValue(const nlohmann::json& object, const char* key);
const nlohmann::json* dictionaryValue(const nlohmann::json& object, const char* key);
// The value when it is a number (or a boolean), else nullptr.
const nlohmann::json* numberValue(const nlohmann::json& object, const char* key);
// A number's integer value (reals truncate toward zero, booleans give 0 or 1), else the default;
// also the default for a number outside the range of std::int64_t.
std::int64_t integerValue(const nlohmann::json& object, const char* key, std::int64_t defaultValue);
// A real truncated toward zero; none when it is not finite or lies outside the range of
// std::int64_t (where the conversion is undefined).
std::optional<std::int64_t> truncatedInteger(double value);
// Absent key or a value that is neither number nor text: the default. A number: non-zero is
// true. Text: true when its lower-case form is "true"; otherwise true exactly when, after leading
// blanks, an optional sign and leading zeros, its first character is Y, y, T, t or 1 to 9.
bool boolValue(const nlohmann::json& object, const char* key, bool defaultValue);

// Compact JSON text of an object; nullopt when the value is not an object or holds text that
// is not UTF-8.
std::optional<QString> jsonString(const nlohmann::json& object);

}  // namespace app
