#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// Each bundle folder is created with mode 0700 when missing, and set to 0700 when found looser
// (it is ours alone); the XDG folders above it are left as they are.
// $XDG_CACHE_HOME/<base bundle id>; created with mode 0700 when missing.
QString cachesDirectory();
// $XDG_DATA_HOME/<base bundle id>; the object databases' default folder; created 0700.
QString applicationSupportDirectory();
// $XDG_CONFIG_HOME/<base bundle id>; created 0700.
QString configDirectory();

// Creates the folder and its parents (new folders with mode 0700). False on failure.
bool ensureDirectory(const QString& path);
// Writes the file through a temporary file beside it and rename, flushed to disk (file and folder),
// mode 0600 (also when it replaces a looser file). The folder must exist. On failure the old file is
// untouched, no temporary file is left, and errorMessage (when given) says why.
bool writeFileAtomically(const QString& path, const QByteArray& data, QString* errorMessage = nullptr);
// Moves a damaged file aside to "<path>.damaged-<yyyyMMddThhmmssZ>" (UTC; "-1", "-2"... appended
// when that name is taken, never replacing a file) so nothing is lost, and logs it; returns the new
// name, or nullopt when there is no such file or it cannot be moved.
std::optional<QString> moveAside(const QString& path);

}  // namespace platform
