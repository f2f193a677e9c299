// Strict Base64: any text either fails to decode or is exactly the encoding of what it decodes
// to, and every byte string survives encoding and decoding unchanged.

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = platform::base64Decode(text)) {
        const QByteArray encoded = platform::base64Encode(*decoded);
        if (std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())) != text) __builtin_trap();
    }

    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray encoded = platform::base64Encode(bytes);
    auto decoded = platform::base64Decode(std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())));
    if (!decoded || *decoded != bytes) __builtin_trap();
    return 0;
}
