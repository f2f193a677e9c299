// libFuzzer target: reading a "Retry-After" header value. The whole input is read as the value
// at a fixed moment; when it is long enough, its first 8 bytes also give "now" (anywhere the
// system clock reaches) for the rest. A delay, when there is one, lies in (0, one day].
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ovrel/retry_after.h"

namespace {

using Clock = std::chrono::system_clock;

void check(const std::uint8_t* data, std::size_t size, Clock::time_point now) {
    const QByteArray value(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    if (const auto delay = ovrel::retryAfterDelay(value, now)) {
        if (!(*delay > 0.0 && *delay <= ovrel::kOVMaxRetryAfterDelay)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(data, size, Clock::time_point(std::chrono::seconds(2000000000)));
    if (size >= sizeof(std::int64_t)) {
        std::int64_t ticks = 0;
        std::memcpy(&ticks, data, sizeof ticks);
        check(data + sizeof ticks, size - sizeof ticks, Clock::time_point(Clock::duration(ticks)));
    }
    return 0;
}
