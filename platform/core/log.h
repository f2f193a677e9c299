#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <string_view>

namespace platform {

// Writes the message and a newline to standard error (the system's log; standard output is left
// to what a program prints), whole even when several threads log at once, and flushes; never pass
// secrets.
void log(std::string_view message);
// Like log(), but only while debugLogsEnabled() (request and message dumps).
void debugLog(std::string_view message);
// The override when one is set, else the host's switch.
bool debugLogsEnabled();
// The host's switch, off until set. Once the standard user-defaults suite is made, it keeps the
// switch equal to its setting "DebugLogsEnabled" (the host makes that suite at start-up).
void setDebugLogsEnabled(bool enabled);
// Forces debug logs on (1) or off (0) whatever the switch says, for tests and the command line;
// -1 follows the switch again.
void setDebugLogsOverride(int enabled);

// Header value safe to log: the values of "Authorization", "X-User-Identity", "Cookie" and
// "Set-Cookie" (any case) become "<redacted>"; others are returned as they are.
QByteArray redactedHeaderValue(const QByteArray& name, const QByteArray& value);

}  // namespace platform
