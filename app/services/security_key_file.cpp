#include "app/services/security_key_file.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/services/master_secret_formatter.h"

namespace app {

QByteArray rtfDocument(const QString& text) {
    QByteArray body;
    for (char32_t c : text.toUcs4()) {
        if (c == U'\\' || c == U'{' || c == U'}') {
            body += '\\';
            body += char(c);
        } else if (c == U'\n') {
            body += "\\par\n";
        } else if (c >= 0x20 && c < 0x7f) {
            body += char(c);
        } else {
            // RTF's \u takes a signed 16-bit value; characters beyond the BMP go as two halves.
            const QString unit = QString::fromUcs4(&c, 1);
            for (QChar half : unit) body += "\\u" + QByteArray::number(qint16(half.unicode())) + '?';
        }
    }
    return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\\f0\\fs24 " + body + "}";
}

bool writeSecurityKeyFile(const QString& path, const QString& code) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Set on the temporary file before anything is written, so the key is never readable by others.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    const QByteArray document = rtfDocument(MasterSecretFormatter::displayText(code));
    if (file.write(document) != document.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

QString securityKeyFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
    return QDir::homePath();
}

}  // namespace app
