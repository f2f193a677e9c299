#include "engine/exposed_data/breach.h"

#include <cmath>
#include <limits>

#include "common/json.h"

namespace engine {

namespace {

// A date field: a JSON integer above 0 counts seconds since 1970; anything else is no date.
std::optional<Timestamp> readDate(const nlohmann::json& object, const char* key) {
    auto seconds = shared::jsonInt(object, key);
    if (!seconds || *seconds <= 0) return std::nullopt;
    return timestampSince1970(static_cast<double>(*seconds));
}

// Whole seconds since 1970, truncated toward zero. A date past the signed 64-bit range (the top
// of that range can come back from a double just past it) is written as the nearest end, which
// reads back as the same double; a date that is not a number is left out.
void writeDate(nlohmann::json& object, const char* key, const std::optional<Timestamp>& date) {
    if (!date) return;
    const double seconds = secondsSince1970(*date);
    if (std::isnan(seconds)) return;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    std::int64_t whole;
    if (seconds >= kTwoTo63) {
        whole = std::numeric_limits<std::int64_t>::max();
    } else if (seconds < -kTwoTo63) {
        whole = std::numeric_limits<std::int64_t>::min();
    } else {
        whole = static_cast<std::int64_t>(std::trunc(seconds));
    }
    object[key] = whole;
}

template <typename T>
void writeIfPresent(nlohmann::json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

}  // namespace

std::optional<Breach> Breach::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    Breach breach;
    breach.sourceId = shared::jsonInt(json, "source_id");
    breach.password = shared::jsonString(json, "password_plaintext");
    breach.publishDate = readDate(json, "publish_date");
    breach.username = shared::jsonString(json, "username");
    breach.documentId = shared::jsonString(json, "document_id");
    breach.hasPassword = shared::jsonBool(json, "record_has_password");
    return breach;
}

nlohmann::json Breach::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    writeIfPresent(json, "source_id", sourceId);
    writeIfPresent(json, "password_plaintext", password);
    writeDate(json, "publish_date", publishDate);
    writeIfPresent(json, "username", username);
    writeIfPresent(json, "document_id", documentId);
    writeIfPresent(json, "record_has_password", hasPassword);
    return json;
}

std::optional<BreachDetails> BreachDetails::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    BreachDetails details;
    details.sourceId = shared::jsonInt(json, "id");
    details.title = shared::jsonString(json, "title");
    details.publishDate = readDate(json, "publish_date");
    details.breachDate = readDate(json, "breach_date");
    details.description = shared::jsonString(json, "description");
    details.domain = shared::jsonString(json, "site");
    details.recordsCount = shared::jsonInt(json, "num_records");
    return details;
}

nlohmann::json BreachDetails::toJSON() const {
    nlohmann::json json = nlohmann::json::object();
    writeIfPresent(json, "id", sourceId);
    writeIfPresent(json, "title", title);
    writeDate(json, "publish_date", publishDate);
    writeDate(json, "breach_date", breachDate);
    writeIfPresent(json, "description", description);
    writeIfPresent(json, "site", domain);
    writeIfPresent(json, "num_records", recordsCount);
    return json;
}

std::optional<BreachMetaData> BreachMetaData::fromJSON(const nlohmann::json& json) {
    auto complete = shared::jsonBool(json, "isComplete");
    if (!complete) return std::nullopt;
    return BreachMetaData{*complete};
}

nlohmann::json BreachMetaData::toJSON() const { return nlohmann::json{{"isComplete", isComplete}}; }

}  // namespace engine
