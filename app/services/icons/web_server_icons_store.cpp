/*
 * Keeps icons in a map in front of a folder of PNG files. A read tries the map, then the file, and
 * waits for the answer; a write returns at once and updates the map, then the file, on the queue.
 * Both reduce the domain to a validated host name first, so map keys and file names agree.
 */
#include "app/services/icons/web_server_icons_store.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/services/icons/asset_images.h"
#include "app/services/icons/host_name.h"
#include "platform/core/log.h"
#include "platform/core/paths.h"

namespace app {
namespace {

// Icon files are small: a larger one is not read.
constexpr qint64 kMaximumFileSize = 4 * 1024 * 1024;

QImage readImageFile(const QString& path) {
    QFile file(path);
    // The size is checked before reading, so an oversized file is never loaded; it gives the same
    // null image as one that cannot be opened.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaximumFileSize) return {};
    return decodeImage(file.readAll());
}

}  // namespace

std::shared_ptr<CWWebServerIconsStore> CWWebServerIconsStore::sharedStore() {
    static const std::shared_ptr<CWWebServerIconsStore> store = create(cachesURL());
    return store;
}

QString CWWebServerIconsStore::cachesURL() {
    return QDir(platform::cachesDirectory()).filePath(QStringLiteral("ServersIcons"));
}

std::shared_ptr<CWWebServerIconsStore> CWWebServerIconsStore::create(QString folder) {
    // The constructor is private, so std::make_shared cannot reach it; shared ownership is needed
    // because storeIcon() calls shared_from_this().
    return std::shared_ptr<CWWebServerIconsStore>(new CWWebServerIconsStore(std::move(folder)));
}

CWWebServerIconsStore::CWWebServerIconsStore(QString folder)
    : folder_(std::move(folder)), queue_(platform::DispatchQueue::serial("icons store queue")) {}

QImage CWWebServerIconsStore::iconForDomain(const QString& domain) {
    const auto host = validatedHostName(domain);
    if (!host) return {};
    QImage found;
    // The block can use locals by reference because sync() waits for it to end.
    queue_->sync([&] {
        auto it = icons_.find(*host);
        if (it != icons_.end()) {
            found = it->second;
            return;
        }
        const QString path = QDir(folder_).filePath(*host + QStringLiteral(".png"));
        if (!QFileInfo(path).isFile()) return;
        found = readImageFile(path);
        // A miss is not remembered, so the next read looks at the disk again.
        if (!found.isNull()) icons_[*host] = found;
    });
    return found;
}

void CWWebServerIconsStore::storeIcon(const QImage& icon, const QString& domain) {
    const auto host = validatedHostName(domain);
    if (icon.isNull() || !host) return;
    queue_->async([self = shared_from_this(), icon, name = *host] {
        self->icons_[name] = icon;
        if (!saveImage(icon, self->folder_, name)) platform::log("Could not write the icon file of " + name.toStdString());
    });
}

bool CWWebServerIconsStore::saveImage(const QImage& image, const QString& folder, const QString& name) {
    if (!platform::ensureDirectory(folder)) return false;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoding into memory first means a failed encoding leaves an existing file untouched.
    if (!image.save(&buffer, "PNG")) return false;
    return platform::writeFileAtomically(QDir(folder).filePath(name + QStringLiteral(".png")), png);
}

}  // namespace app
