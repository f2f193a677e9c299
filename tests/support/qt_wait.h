#pragma once

#include <chrono>
#include <functional>

namespace testing_support {

// Runs the main event loop until the predicate holds or the time-out passes; returns the predicate.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(60));
// Runs the main event loop for the given time.
void spinFor(std::chrono::milliseconds duration);
// Runs the main event loop until everything posted to the main queue before the call has run
// (60 s at most); returns whether it has. A check that something did not happen after work the
// test started uses this instead of waiting for a time.
bool flushMainQueue();

}  // namespace testing_support
