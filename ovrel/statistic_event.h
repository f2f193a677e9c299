#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace ovrel {

using TimePoint = std::chrono::system_clock::time_point;

// One usage event: what the facade makes, the store keeps until it is delivered and the
// uploader writes into a batch. A value type, so every holder has its own copy and changing
// what was handed in never changes an event.
struct OVStatisticEvent {
    OVStatisticEvent() = default;
    OVStatisticEvent(std::string identifier, std::string name)
        : identifier(std::move(identifier)), name(std::move(name)) {}

    std::string identifier;                    // ULID text; the store removes events by it
    std::string name;                          // wire name of the event
    std::optional<nlohmann::json> payload;     // free-form JSON object, uploaded as one JSON text
    std::optional<nlohmann::json> parameters;  // flat key-value pairs, top-level keys of the upload
    std::optional<TimePoint> date;             // when the event was made

    // "identifier: ..., name: ..., date: ..., payload: ..., parameters: ..." for logs.
    std::string description() const;

    bool operator==(const OVStatisticEvent&) const = default;
};

}  // namespace ovrel
