#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>

namespace platform {
class UserDefaults;
}

namespace app {

// The value of a desktop entry's "Exec" key that runs `arguments` (the program first) exactly as
// given: each argument in double quotes with '"', '`', '$' and '\' escaped, then the whole value
// escaped as a desktop-entry string (backslashes doubled, line breaks and tabs as escapes) and
// '%' written "%%", so no character of a path is read as a field code, a quote or an escape.
QString desktopEntryExecValue(const QStringList& arguments);

// The desktop entry of the program with that identifier in folder (empty: the user's autostart
// folder, $XDG_CONFIG_HOME/autostart).
QString autostartEntryPathIn(const QString& folder, const QString& identifier);

// Writes the desktop entry at path that starts program at login under name (owner-only, the
// folder made when missing), or removes it when not enabled. A failure changes nothing else.
void writeAutostartEntry(const QString& path, bool enabled, const QString& name, const QString& program);

// Whether the login agent started this run: its launch marker in the application-group settings
// (group), stored at most lifetime before now. Removes the marker either way, so a marker the
// agent left behind never hides the window of a later start by the user.
bool takeAgentLaunchMarker(platform::UserDefaults& group, const QDateTime& now, std::chrono::seconds lifetime);

}  // namespace app
