#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace shared {

// Uniform random integer in [0, upperBound) from libsodium; 0 when upperBound is 0.
std::uint32_t randomUniform(std::uint32_t upperBound);
// Fills the buffer with random bytes from libsodium.
void randomBytes(void* buffer, std::size_t size);

// Fisher-Yates shuffle driven by libsodium.
template <typename T>
void shuffle(std::vector<T>& items) {
    for (std::size_t i = items.size(); i > 1; --i) {
        std::size_t j = randomUniform(static_cast<std::uint32_t>(i));
        std::swap(items[i - 1], items[j]);
    }
}

template <typename T>
std::vector<T> shuffled(std::vector<T> items) {
    shuffle(items);
    return items;
}

template <typename T>
std::optional<T> randomElement(const std::vector<T>& items) {
    if (items.empty()) return std::nullopt;
    return items[randomUniform(static_cast<std::uint32_t>(items.size()))];
}

}  // namespace shared
