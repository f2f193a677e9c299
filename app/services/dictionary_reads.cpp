/*
 * Looks up a key through member() and then tests the type of what was found, so a missing key and
 * a value of the wrong type end the same way. The pointer results point into the caller's JSON and
 * hold only while that JSON is neither changed nor destroyed. Numbers pass through numberValue(),
 * and reals go on to truncatedInteger() for the range check.
 */
#include "app/services/dictionary_reads.h"

#include <cmath>
#include <limits>

namespace app {
namespace {

// A key that holds JSON null is still found here; the callers' type tests are what turn it into
// absent.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool isNumber(const nlohmann::json& value) { return value.is_number() || value.is_boolean(); }

// The platform's conventional reading of a text as a Boolean.
bool textBoolValue(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    // One sign at most is skipped: "+-1" stops at '-' and reads as false.
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    while (i < text.size() && text[i] == u'0') ++i;
    // Nothing is left after blanks, sign and zeros: "-00" and empty text are false, while "-07"
    // goes on to '7' and is true.
    if (i >= text.size()) return false;
    const QChar c = text[i];
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

}  // namespace

std::optional<QString> stringValue(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return QString::fromStdString(value->get<std::string>());
}

const nlohmann::json* arrayValue(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    return value && value->is_array() ? value : nullptr;
}

const nlohmann::json* dictionaryValue(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    return value && value->is_object() ? value : nullptr;
}

const nlohmann::json* numberValue(const nlohmann::json& object, const char* key) {
    const auto* value = member(object, key);
    return value && isNumber(*value) ? value : nullptr;
}

std::int64_t integerValue(const nlohmann::json& object, const char* key, std::int64_t defaultValue) {
    const auto* value = numberValue(object, key);
    if (!value) return defaultValue;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    // Must come before is_number_integer(), which is true for unsigned values too:
    // 9223372036854775808 would then wrap to a negative number instead of giving the default.
    if (value->is_number_unsigned()) {
        const std::uint64_t number = value->get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(number)
                                                                                               : defaultValue;
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return truncatedInteger(value->get<double>()).value_or(defaultValue);
}

std::optional<std::int64_t> truncatedInteger(double value) {
    // -2^63 and 2^63 are exact as doubles; the range is [-2^63, 2^63).
    constexpr double kLimit = 9223372036854775808.0;
    // The upper test is >= because 2^63 itself does not fit, while -2^63 does. A value such as
    // -2.9 passes, and the cast gives -2.
    if (!std::isfinite(value) || value < -kLimit || value >= kLimit) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

bool boolValue(const nlohmann::json& object, const char* key, bool defaultValue) {
    const auto* value = member(object, key);
    if (!value) return defaultValue;
    if (value->is_boolean()) return value->get<bool>();
    // Compared as a real, since truncation would turn 0.5 into 0 and so into false.
    if (value->is_number_float()) return value->get<double>() != 0.0;
    if (value->is_number()) return integerValue(object, key, 0) != 0;
    if (value->is_string()) {
        const QString text = QString::fromStdString(value->get<std::string>());
        if (text.toLower() == QLatin1String("true")) return true;
        return textBoolValue(text);
    }
    return defaultValue;
}

std::optional<QString> jsonString(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    try {
        return QString::fromStdString(object.dump());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // a string inside holds bytes that are not UTF-8
    }
}

}  // namespace app
