#include "app/dark_web/dark_web_texts.h"

#include <QCoreApplication>

#include "app/services/failure_texts.h"

namespace app::dark_web::texts {

QString noNetworkConnection() { return failures::sentence(failures::Failure::noNetwork); }

QString codeNotChecked() {
    return QCoreApplication::translate("DarkWeb", "Network failure: the code could not be checked. Try again.");
}

}  // namespace app::dark_web::texts
