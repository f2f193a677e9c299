#pragma once

#include <QByteArray>
#include <QString>

namespace app {

// The RTF document whose whole text is text, without formatting. Backslashes and braces are
// escaped; characters outside ASCII are written as \uN? escapes.
QByteArray rtfDocument(const QString& text);

// Writes the key, in the grouped form the screens show (MasterSecretFormatter::displayText), as an
// RTF document to path atomically (temporary file, then rename), readable and writable by the
// owner only (0600): the key is stored unencrypted. False when it cannot be written; the file is
// then left as it was.
bool writeSecurityKeyFile(const QString& path, const QString& code);

// The folder a save dialog for the security key opens in: the user's Documents folder when it
// exists, else the home folder (a dialog given a missing folder would open in the process's
// working folder).
QString securityKeyFolder();

}  // namespace app
