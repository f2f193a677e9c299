#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <string_view>

namespace platform {

// Writes the message and a newline to standard output (the system's log), whole even when several
// threads log at once, and flushes; never pass secrets.
void log(std::string_view message);
// Like log(), but only while the setting "DebugLogsEnabled" is on (request and message dumps).
void debugLog(std::string_view message);
bool debugLogsEnabled();
// Overrides the setting of the standard suite, for tests and the command line: 0 off, 1 on,
// -1 reads the setting again.
void setDebugLogsOverride(int enabled);

// Header value safe to log: the values of "Authorization", "X-User-Identity", "Cookie" and
// "Set-Cookie" (any case) become "<redacted>"; others are returned as they are.
QByteArray redactedHeaderValue(const QByteArray& name, const QByteArray& value);

}  // namespace platform
