#pragma once

#include <QByteArray>

#include <optional>
#include <string_view>

namespace platform {

// Standard Base64 with padding.
QByteArray base64Encode(const QByteArray& data);
// Strict decoding: standard alphabet, correct padding, no whitespace, unused bits zero (the text
// must be exactly what base64Encode makes); nullopt otherwise. "" decodes to empty bytes.
std::optional<QByteArray> base64Decode(std::string_view text);

}  // namespace platform
