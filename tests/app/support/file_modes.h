#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace app_testing {

// The permission bits of a file or folder; 0 when it cannot be read.
inline mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 0777;
}

}  // namespace app_testing
