// libFuzzer target: ULID text and binary parsing. Every input is either refused, leaving the
// value untouched, or decodes to a value that encodes back to exactly the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "ovrel/ulid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace u = ovrel::ulid;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const u::Value untouched = ~u::Value(0) - 1;

    u::Value value = untouched;
    if (u::UnmarshalFrom(text, value)) {
        if (u::Marshal(value) != text) std::abort();
        if (u::Unmarshal(text) != value) std::abort();
    } else if (value != untouched || u::Unmarshal(text)) {
        std::abort();
    }

    const std::span<const std::uint8_t> bytes(data, size);
    value = untouched;
    if (u::UnmarshalBinaryFrom(bytes, value)) {
        const auto encoded = u::MarshalBinary(value);
        if (!std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end())) std::abort();
    } else if (value != untouched || u::UnmarshalBinary(bytes)) {
        std::abort();
    }
    return 0;
}
