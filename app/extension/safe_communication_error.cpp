#include "app/extension/safe_communication_error.h"

namespace app {

QString SafeCommunicationError::localizedDescription() const {
    QString failed;
    switch (code) {
    case Code::handshake: failed = QStringLiteral("Handshake Failed"); break;
    case Code::encryption: failed = QStringLiteral("Encryption Failed"); break;
    case Code::decryption: failed = QStringLiteral("Decryption Failed"); break;
    }
    QString detail;
    if (libraryError) {
        detail = QStringLiteral("Error Code %1").arg(noise::noiseErrorCode(*libraryError));
    } else if (code == Code::handshake) {
        detail = QStringLiteral("No Keys");
    } else {
        detail = QStringLiteral("Handshake isn't completed");
    }
    return QStringLiteral("Safe Communication: %1. %2").arg(failed, detail);
}

}  // namespace app
