#pragma once

#include <QString>
#include <QStringList>

namespace app {

// The value of a desktop entry's "Exec" key that runs `arguments` (the program first) exactly as
// given: each argument in double quotes with '"', '`', '$' and '\' escaped, then the whole value
// escaped as a desktop-entry string (backslashes doubled, line breaks and tabs as escapes) and
// '%' written "%%", so no character of a path is read as a field code, a quote or an escape.
QString desktopEntryExecValue(const QStringList& arguments);

}  // namespace app
