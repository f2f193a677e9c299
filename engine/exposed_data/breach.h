#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/exposed_data/timestamp.h"

namespace engine {

// The breach scanner's record of one leak of one monitored address. The same JSON form serves as
// the server's format and as the stored form in the exposed-data cache file.
//
// Decoding is lenient: only a value that is not a JSON object fails; a field whose key is
// missing, null or of another JSON type (a string for an integer, a number with a fraction, a
// number for a boolean) is absent and never affects the other fields. Dates are JSON integers
// counting whole seconds since 1970; 0, a negative number or a non-integer is no date.
// Encoding writes present fields only; dates are truncated toward zero to whole seconds.
struct Breach {
    std::optional<std::int64_t> sourceId;  // "source_id": the catalogue entry (BreachDetails) of the breached service
    std::optional<std::string> password;   // "password_plaintext": the leaked password, in clear text
    std::optional<Timestamp> publishDate;  // "publish_date"
    std::optional<std::string> username;   // "username"
    std::optional<std::string> documentId;  // "document_id": identifies this leak record
    std::optional<bool> hasPassword;       // "record_has_password"

    static std::optional<Breach> fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;
};

// The catalogue entry of one breached service, fetched by its source identifier. Decoded and
// encoded with the rules of Breach. Note the keys "id" (not "source_id") and "site".
struct BreachDetails {
    std::optional<std::int64_t> sourceId;  // "id": the same number as Breach::sourceId
    std::optional<std::string> title;      // "title"
    std::optional<Timestamp> publishDate;  // "publish_date"
    std::optional<Timestamp> breachDate;   // "breach_date"
    std::optional<std::string> description;  // "description"
    std::optional<std::string> domain;     // "site": the breached service's web site
    std::optional<std::int64_t> recordsCount;  // "num_records"

    static std::optional<BreachDetails> fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;
};

// The one local fact about a breach: the user has marked it as handled. {"isComplete": boolean};
// decoding fails unless "isComplete" is a boolean.
struct BreachMetaData {
    bool isComplete = false;

    static std::optional<BreachMetaData> fromJSON(const nlohmann::json& json);
    nlohmann::json toJSON() const;
};

}  // namespace engine
