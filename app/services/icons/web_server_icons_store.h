#pragma once

#include <QImage>
#include <QString>

#include <map>
#include <memory>

#include "platform/dispatch/dispatch_queue.h"

namespace app {

// Website icons by domain, in memory and on disk: one PNG file per domain, named after the
// validated host name (validatedHostName) plus ".png", in one folder. A domain that is not a
// valid host name is never looked up or stored. All access to the memory cache and the files
// goes through one serial queue, "icons store queue": reads wait for it, writes are queued, so a
// read issued after a write from the same thread sees the written image. Safe on any thread.
class CWWebServerIconsStore : public std::enable_shared_from_this<CWWebServerIconsStore> {
public:
    // The process-wide store over cachesURL(), made on first use.
    static std::shared_ptr<CWWebServerIconsStore> sharedStore();
    // <caches folder>/ServersIcons (the caches folder of platform::cachesDirectory()).
    static QString cachesURL();

    // A store over its own folder (tests, tools); queued writes keep it alive until they are done.
    static std::shared_ptr<CWWebServerIconsStore> create(QString folder);
    CWWebServerIconsStore(const CWWebServerIconsStore&) = delete;
    CWWebServerIconsStore& operator=(const CWWebServerIconsStore&) = delete;

    const QString& folder() const { return folder_; }
    // The icon in memory, else the one in the domain's file (then kept in memory); a null image
    // when there is none or the domain is empty or not a host name.
    QImage iconForDomain(const QString& domain);
    // Keeps the image for the domain in memory and writes its file, later, on the store's queue;
    // nothing for a null image or an invalid domain. A file that cannot be written is skipped
    // (logged); the image stays in memory.
    void storeIcon(const QImage& icon, const QString& domain);
    // Writes the image as PNG to folder/name.png (atomically, mode 0600), creating the folder
    // (mode 0700) when missing; false when that fails.
    static bool saveImage(const QImage& image, const QString& folder, const QString& name);

private:
    explicit CWWebServerIconsStore(QString folder);

    const QString folder_;
    const platform::DispatchQueuePtr queue_;
    std::map<QString, QImage> icons_;  // touched only on queue_
};

}  // namespace app
