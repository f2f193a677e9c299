/*
 * Makes sure a file is present at a path by accepting what is already there, clearing a folder out
 * of the way, creating the parents and then creating the file exclusively.
 */
#include "app/services/file_extensions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/core/log.h"
#include "platform/core/paths.h"

namespace app {

bool createFileAtPath(const QString& path) {
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        if (!info.isDir()) return true;
        if (!QDir(path).removeRecursively()) {
            platform::log("Error while removing directory " + path.toStdString());
            return false;
        }
    }
    // The parent is taken as an absolute path, so a bare file name resolves against the working
    // directory.
    const QString parent = info.absolutePath();
    if (!platform::ensureDirectory(parent)) {
        platform::log("Error while creating directory " + parent.toStdString());
        return false;
    }
    // O_EXCL: a file made meanwhile by someone else is left alone, as an existing one is.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Losing the race to another creator counts as success, unless what appeared is a folder.
        if (errno == EEXIST && !QFileInfo(path).isDir()) return true;
        platform::log("Error while creating file " + path.toStdString() + ": " + std::strerror(errno));
        return false;
    }
    ::close(fd);
    return true;
}

}  // namespace app
