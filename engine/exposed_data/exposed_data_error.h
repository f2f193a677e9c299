#pragma once

#include <string>
#include <variant>

#include "engine/networking/core/response_error.h"

namespace engine {

// The breach-monitoring manager's own errors. Only getBreachDetailsFailed is ever raised (a
// breach without source id has no catalogue entry to fetch); addingEmailFailed is part of the
// type and raised by no operation.
class ExposedDataError {
public:
    // Positions are the error codes of the domain.
    enum class Case { addingEmailFailed = 0, getBreachDetailsFailed = 1 };
    static constexpr const char* kDomain = "Engine.ExposedDataError";

    static ExposedDataError addingEmailFailed() { return ExposedDataError(Case::addingEmailFailed); }
    static ExposedDataError getBreachDetailsFailed() { return ExposedDataError(Case::getBreachDetailsFailed); }

    Case kind() const { return case_; }
    int errorCode() const { return static_cast<int>(case_); }
    // "Error while adding email to storage", "Cannot read breach details".
    std::string localizedDescription() const;

    bool operator==(const ExposedDataError&) const = default;

private:
    explicit ExposedDataError(Case c) : case_(c) {}
    Case case_;
};

// What a catalogue look-up of the manager can fail with: its own error, or the REST request's.
using BreachDetailsError = std::variant<ExposedDataError, NetworkError>;

}  // namespace engine
