#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>

namespace ovrel {

// The longest wait a "Retry-After" answer can impose (one day). A server asking for more is
// answered by trying again after this; far-off dates and huge second counts end up here too.
inline constexpr double kOVMaxRetryAfterDelay = 24.0 * 60.0 * 60.0;

// Seconds to wait as a "Retry-After" header value asks, from now: delta-seconds (digits only,
// above 0), else an HTTP date in any of its three forms (always GMT) that lies in the future.
// At most kOVMaxRetryAfterDelay. nullopt for anything else (0, a past date, other text): the
// caller then backs off on its own.
std::optional<double> retryAfterDelay(const QByteArray& value, std::chrono::system_clock::time_point now);

}  // namespace ovrel
