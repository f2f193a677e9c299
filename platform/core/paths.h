#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// $XDG_CACHE_HOME/<base bundle id>; created with mode 0700 when missing.
QString cachesDirectory();
// $XDG_DATA_HOME/<base bundle id>; the object databases' default folder; created 0700.
QString applicationSupportDirectory();
// $XDG_CONFIG_HOME/<base bundle id>; created 0700.
QString configDirectory();

// Creates the folder and its parents (new folders with mode 0700). False on failure.
bool ensureDirectory(const QString& path);
// Writes the file through a temporary file and rename, flushed to disk, mode 0600.
// On failure the old file is untouched and errorMessage (when given) says why.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* errorMessage = nullptr);
// Moves a damaged file aside to "<path>.damaged-<UTC time>" so nothing is lost; returns the new name.
std::optional<QString> moveAside(const QString& path);

}  // namespace platform
