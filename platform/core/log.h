#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <string_view>

namespace platform {

// Writes one line to standard output (the system's log); never pass secrets.
void log(std::string_view message);
// Like log(), but only while the setting "DebugLogsEnabled" is on (request and message dumps).
void debugLog(std::string_view message);
bool debugLogsEnabled();
// Overrides the setting, for tests and the command line; nullopt-like -1 restores reading it.
void setDebugLogsOverride(int enabled);

// Header value safe to log: "Authorization", "X-User-Identity" and cookies are redacted.
QByteArray redactedHeaderValue(const QByteArray& name, const QByteArray& value);

}  // namespace platform
