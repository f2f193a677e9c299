#pragma once

#include <chrono>

namespace engine {

// A point in time with sub-second precision, held as seconds since 1970-01-01 00:00:00 UTC in a
// double (as the platform's date type of the stored forms is), so that every whole number of
// seconds a server may send, up to the signed 64-bit range, has a value.
using Timestamp = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;

// Seconds from 1970-01-01 to 2001-01-01 00:00:00 UTC, the reference date of the stored metadata.
inline constexpr double kSecondsFrom1970To2001 = 978307200.0;

inline Timestamp timestampNow() { return std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now()); }
inline Timestamp timestampSince1970(double seconds) { return Timestamp(Timestamp::duration(seconds)); }
inline double secondsSince1970(Timestamp time) { return time.time_since_epoch().count(); }

}  // namespace engine
