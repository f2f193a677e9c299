/*
 * Encodes text with libqrencode and paints the resulting module matrix into an image, offset by
 * the margin.
 */
#include "app/services/qr_code.h"

#include <qrencode.h>

#include <memory>

namespace app {

QImage qrCode(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty()) return {};
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeData(static_cast<int>(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()), 0,
                          QR_ECLEVEL_M),
        &QRcode_free);
    if (!code) return {};
    const int width = code->width;
    const int margin = kQRCodeQuietZoneModules;
    // The margin counts on both sides: the smallest symbol, 21 modules wide, gives an image 29
    // pixels wide, and module (0, 0) lands on pixel (4, 4).
    QImage image(width + 2 * margin, width + 2 * margin, QImage::Format_RGB32);
    image.fill(Qt::white);
    const QRgb dark = qRgb(0, 0, 0);
    for (int y = 0; y < width; ++y) {
        const unsigned char* row = code->data + static_cast<std::ptrdiff_t>(y) * width;
        for (int x = 0; x < width; ++x)
            if (row[x] & 1) image.setPixel(x + margin, y + margin, dark);  // bit 0: a dark module
    }
    return image;
}

}  // namespace app
