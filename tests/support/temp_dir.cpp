/*
 * Swaps three process-wide XDG variables for folders under a temporary one and puts the old values
 * back on destruction, so nested objects must end in reverse order.
 */
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QStandardPaths>

#include <cstdlib>

namespace testing_support {

ScopedXdgHome::ScopedXdgHome() {
    oldConfig_ = qgetenv("XDG_CONFIG_HOME");
    oldCache_ = qgetenv("XDG_CACHE_HOME");
    oldData_ = qgetenv("XDG_DATA_HOME");
    QDir root(dir_.path());
    root.mkpath("config");
    root.mkpath("cache");
    root.mkpath("data");
    qputenv("XDG_CONFIG_HOME", root.filePath("config").toUtf8());
    qputenv("XDG_CACHE_HOME", root.filePath("cache").toUtf8());
    qputenv("XDG_DATA_HOME", root.filePath("data").toUtf8());
}

// qgetenv() gives an empty array for an unset variable, so an empty saved value means removing the
// variable again.
static void restore(const char* name, const QByteArray& value) {
    if (value.isEmpty()) qunsetenv(name);
    else qputenv(name, value);
}

ScopedXdgHome::~ScopedXdgHome() {
    restore("XDG_CONFIG_HOME", oldConfig_);
    restore("XDG_CACHE_HOME", oldCache_);
    restore("XDG_DATA_HOME", oldData_);
}

}  // namespace testing_support
