#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shared {

using Bytes = std::vector<std::uint8_t>;

// Lower-case hexadecimal text of the bytes.
std::string hexString(const Bytes& bytes);
std::string hexString(const std::uint8_t* data, std::size_t size);
// Parses hexadecimal text (either case, even length); nullopt on anything else.
std::optional<Bytes> bytesFromHex(std::string_view hex);

// Conversions between byte arrays and text, byte for byte.
Bytes bytesFromString(std::string_view text);
std::string stringFromBytes(const Bytes& bytes);

// Overwrites the buffer with zeros in a way the compiler keeps.
void secureZero(void* data, std::size_t size);

}  // namespace shared
