#include "platform/core/base64.h"

namespace platform {

QByteArray base64Encode(const QByteArray& data) { return data.toBase64(QByteArray::Base64Encoding); }

std::optional<QByteArray> base64Decode(std::string_view text) {
    QByteArray input(text.data(), static_cast<qsizetype>(text.size()));
    auto result = QByteArray::fromBase64Encoding(input, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (result.decodingStatus != QByteArray::Base64DecodingStatus::Ok) return std::nullopt;
    // Qt tolerates missing padding and non-zero trailing bits; the canonical text must match.
    if (result.decoded.toBase64(QByteArray::Base64Encoding) != input) return std::nullopt;
    return result.decoded;
}

}  // namespace platform
