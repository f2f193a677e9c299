#pragma once
// Key material for the crypto tests: distinct, recognisable bytes rather than zeros.

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"

namespace key_test {

// size bytes counting up from first in steps of 7.
inline shared::Bytes filled(std::size_t size, std::uint8_t first) {
    shared::Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(first + i * 7);
    return b;
}

}  // namespace key_test
