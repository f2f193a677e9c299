#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

namespace app {

// An image among the application's assets by name ("WebServerDefaultIcon", "Gmail", ...); a null
// image when there is none. Decoded on first use; the copies share their pixels. Safe on any
// thread.
QImage assetImage(const QString& name);

// Decodes image data (any format Qt reads), refusing images whose pixels would take more than
// 32 MiB; a null image for data that is not an image. Safe on any thread.
QImage decodeImage(const QByteArray& data);

}  // namespace app
