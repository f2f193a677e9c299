#include "app/services/icons/asset_images.h"

#include <QBuffer>
#include <QImageReader>

#include <mutex>

// The resources live in a static library: nothing refers to their registration, so it is made
// here, at global scope as Q_INIT_RESOURCE requires.
static void registerUtilsImages() { Q_INIT_RESOURCE(utils_images); }

namespace app {

QImage assetImage(const QString& name) {
    static std::once_flag registered;
    std::call_once(registered, registerUtilsImages);
    if (name.isEmpty() || name.contains(u'/')) return {};
    return QImage(QStringLiteral(":/utils/images/") + name + QStringLiteral(".png"));
}

QImage decodeImage(const QByteArray& data) {
    QByteArray copy = data;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAllocationLimit(32);
    return reader.read();
}

}  // namespace app
