#pragma once

#include <QImage>
#include <QString>

// QR images of text. Stateless, safe on any thread.
namespace app {

// The light modules of quiet zone drawn around the symbol on each side, as QR readers expect.
inline constexpr int kQRCodeQuietZoneModules = 4;

// The QR code of the text's UTF-8 bytes (byte mode, error correction level M, the smallest
// version that holds them): one pixel per module, dark modules black, light ones white, with a
// quiet zone of kQRCodeQuietZoneModules around the symbol. A null image when there is no code:
// an empty text, or more bytes than the largest version holds (2331 at level M).
QImage qrCode(const QString& text);

}  // namespace app
