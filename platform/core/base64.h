#pragma once

#include <QByteArray>

#include <optional>
#include <string_view>

namespace platform {

// Standard Base64 with padding.
QByteArray base64Encode(const QByteArray& data);
// Strict decoding: standard alphabet, correct padding, no whitespace; nullopt otherwise.
std::optional<QByteArray> base64Decode(std::string_view text);

}  // namespace platform
