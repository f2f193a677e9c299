#pragma once

#include <QString>

namespace app {

// Makes sure a file exists at path, so callers can append to it:
// - an existing file (anything but a folder) is left as it is, contents and all: true;
// - a folder at the path is removed first;
// - missing parent folders are created (mode 0700), then an empty file (mode 0600).
// False, with a log line saying why, when a step fails. Safe on any thread.
bool createFileAtPath(const QString& path);

}  // namespace app
