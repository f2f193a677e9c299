#include "app/dark_web/dark_web_texts.h"

#include <QCoreApplication>

#include "app/services/product_info.h"
#include "engine/networking/core/response_error.h"

namespace app::dark_web::texts {

Failure failureOf(const engine::NetworkError& error, bool networkReachable) {
    // An answer that came crossed the network, whatever the reachability says.
    if (error.kind() != engine::NetworkError::Kind::transport) return Failure::serviceError;
    return networkReachable ? Failure::serviceUnreachable : Failure::noNetwork;
}

QString failed(Failure failure) {
    switch (failure) {
    case Failure::noNetwork: break;
    case Failure::serviceUnreachable:
        return QCoreApplication::translate("DarkWeb", "%1 could not reach the service. Check your connection and try again.")
            .arg(CWProductInfo::productName());
    case Failure::serviceError:
        return QCoreApplication::translate("DarkWeb", "The service could not handle the request. Try again later.");
    }
    return QCoreApplication::translate("DarkWeb", "There is no network connection. Check your connection and try again.");
}

QString noNetworkConnection() { return failed(Failure::noNetwork); }

QString codeNotChecked() {
    return QCoreApplication::translate("DarkWeb", "Network failure: the code could not be checked. Try again.");
}

}  // namespace app::dark_web::texts
