#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/bytes.h"

namespace engine {

// Largest content inflateGzip() will produce; a payload of saved-item content is far smaller,
// and a larger result is treated as not inflatable rather than exhausting memory.
inline constexpr std::size_t kMaxInflatedContentSize = 16 * 1024 * 1024;

// Inflates one complete gzip (or zlib) stream that fills the whole input. None when the input is
// not such a stream, is damaged or truncated, or inflates to more than maxSize bytes.
std::optional<shared::Bytes> inflateGzip(const std::uint8_t* data, std::size_t size, std::size_t maxSize = kMaxInflatedContentSize);

}  // namespace engine
