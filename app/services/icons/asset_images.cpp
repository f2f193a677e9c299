#include "app/services/icons/asset_images.h"

#include <QBuffer>
#include <QImageReader>

#include <map>
#include <mutex>

// The resources live in a static library: nothing refers to their registration, so it is made
// here, at global scope as Q_INIT_RESOURCE requires.
static void registerUtilsImages() { Q_INIT_RESOURCE(utils_images); }

namespace app {

QImage assetImage(const QString& name) {
    static std::once_flag registered;
    std::call_once(registered, registerUtilsImages);
    if (name.isEmpty() || name.contains(u'/')) return {};
    // Each asset is decoded once and every copy shares its pixels: thousands of saved logins whose
    // sites could not be reached all show the default icon.
    static std::mutex mutex;
    static std::map<QString, QImage> decoded;
    std::lock_guard lock(mutex);
    if (auto found = decoded.find(name); found != decoded.end()) return found->second;
    QImage image(QStringLiteral(":/utils/images/") + name + QStringLiteral(".png"));
    if (!image.isNull()) decoded.emplace(name, image);
    return image;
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
