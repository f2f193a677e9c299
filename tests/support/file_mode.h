#pragma once

#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace testing_support {

// The permission bits of the file or folder at `path` (with set-id and sticky bits), 0 when it
// cannot be read.
inline mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

}  // namespace testing_support
