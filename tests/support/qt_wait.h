#pragma once

#include <chrono>
#include <functional>

namespace testing_support {

// Runs the main event loop until the predicate holds or the time-out passes; returns the predicate.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs the main event loop for the given time.
void spinFor(std::chrono::milliseconds duration);

}  // namespace testing_support
