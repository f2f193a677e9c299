#pragma once

#include <cstddef>
#include <string_view>

namespace shared {

// Whether a and b are equal once A-Z are folded to a-z; other bytes must match exactly (e-mail
// addresses compared the way the servers compare them).
inline bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace shared
