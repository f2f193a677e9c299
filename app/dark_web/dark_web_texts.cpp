#include "app/dark_web/dark_web_texts.h"

#include <QCoreApplication>

namespace app::dark_web::texts {

QString noNetworkConnection() {
    return QCoreApplication::translate("DarkWeb", "There is no network connection. Check your connection and try again.");
}

QString rescanFailed(const QString& reason) {
    return QCoreApplication::translate("DarkWeb", "The scan could not be finished: %1").arg(reason);
}

QString codeNotChecked() {
    return QCoreApplication::translate("DarkWeb", "Network failure: the code could not be checked. Try again.");
}

}  // namespace app::dark_web::texts
