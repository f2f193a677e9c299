/*
 * Converts byte arrays to and from hexadecimal or plain text, and wipes buffers through libsodium.
 */
#include "common/bytes.h"

#include <sodium.h>

namespace shared {

std::string hexString(const std::uint8_t* data, std::size_t size) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // High half first: the byte 75 (0x4b) gives "4" and then "b".
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

std::string hexString(const Bytes& bytes) { return hexString(bytes.data(), bytes.size()); }

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit.
static int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty text gives an empty array, not nullopt.
std::optional<Bytes> bytesFromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hexValue(hex[i]);
        int lo = hexValue(hex[i + 1]);
        // One bad digit rejects the whole text, so no partial result gets out.
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>((hi << 4) | lo));
    }
    return out;
}

Bytes bytesFromString(std::string_view text) { return Bytes(text.begin(), text.end()); }

std::string stringFromBytes(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

void secureZero(void* data, std::size_t size) {
    // A null pointer or zero size is a no-op.
    if (data && size) sodium_memzero(data, size);
}

}  // namespace shared
