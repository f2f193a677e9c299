#pragma once

#include "platform/core/error.h"

namespace engine::exposedDataError {

// The breach-monitoring manager's own errors: codes of the domain "Engine.ExposedDataError", in
// the shared error shape. Only getBreachDetailsFailed is ever raised (a breach without source id
// has no catalogue entry to fetch); addingEmailFailed belongs to the domain and is raised by no
// operation.
enum Code { addingEmailFailed = 0, getBreachDetailsFailed = 1 };
inline constexpr char kDomain[] = "Engine.ExposedDataError";

// The error of that code, with its text: "Error while adding email to storage", "Cannot read
// breach details".
platform::Error make(Code code);

}  // namespace engine::exposedDataError
