/*
 * Percent-encodes an outside value byte by byte, so that it fills exactly one path segment.
 */
#include "engine/networking/core/path_segment.h"

namespace engine {

namespace {

bool keptAsIs(unsigned char c, PathSegment::Keep keep) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
        return true;
    }
    return keep == PathSegment::Keep::unreservedAndAddressCharacters && (c == '@' || c == '+');
}

}  // namespace

std::optional<PathSegment> PathSegment::make(std::string_view value, Keep keep) {
    // Dots are unreserved and would pass through unescaped, so "." and ".." have to be refused
    // here; "..." is accepted.
    if (value.empty() || value == "." || value == "..") return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(value.size());
    for (unsigned char c : value) {
        if (keptAsIs(c, keep)) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded.push_back('%');
            // High half first: "/" is 0x2F, giving digits 2 and F, so "a/b" becomes "a%2Fb".
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 0x0F]);
        }
    }
    return PathSegment(std::string(value), std::move(encoded));
}

}  // namespace engine
