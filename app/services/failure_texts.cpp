#include "app/services/failure_texts.h"

#include <QCoreApplication>

#include "app/services/network_reachability.h"
#include "app/services/product_info.h"
#include "engine/auth/authentication_error.h"
#include "engine/networking/core/response_error.h"
#include "platform/core/error.h"
#include "platform/core/log.h"

namespace app::failures {

Failure failureOf(const engine::NetworkError& error, bool networkReachable) {
    // An answer that came crossed the network, whatever the reachability says.
    if (error.kind() != engine::NetworkError::Kind::transport) return Failure::serviceError;
    return networkReachable ? Failure::serviceUnreachable : Failure::noNetwork;
}

Failure failureOf(const platform::Error& error, bool networkReachable) {
    if (error.domain != engine::NetworkError::kTransportDomain) return Failure::serviceError;
    return networkReachable ? Failure::serviceUnreachable : Failure::noNetwork;
}

QString sentence(Failure failure) {
    switch (failure) {
    case Failure::noNetwork: break;
    case Failure::serviceUnreachable:
        return QCoreApplication::translate("Failures", "%1 could not reach the service. Check your connection and try again.")
            .arg(CWProductInfo::productName());
    case Failure::serviceError:
        return QCoreApplication::translate("Failures", "The service could not handle the request. Try again later.");
    }
    return QCoreApplication::translate("Failures", "There is no network connection. Check your connection and try again.");
}

bool networkReachable() { return CWNetworkReachability::reachability().isReachable(); }

QString said(std::string_view what, const engine::NetworkError& error) {
    platform::log(std::string(what) + ": " + error.description());
    return sentence(failureOf(error, networkReachable()));
}

QString said(std::string_view what, const platform::Error& error) {
    platform::log(std::string(what) + ": " + error.domain + " " + std::to_string(error.code) + ": " + error.text);
    return sentence(failureOf(error, networkReachable()));
}

QString said(std::string_view what, const engine::AuthenticationManagerError& error) {
    if (const auto* network = error.networkError()) return said(what, *network);
    platform::log(std::string(what) + ": " + error.description());
    const auto* pool = error.userPoolError();
    if (!pool || pool->kind != engine::UserPoolError::Kind::network) return sentence(Failure::serviceError);
    return sentence(networkReachable() ? Failure::serviceUnreachable : Failure::noNetwork);
}

}  // namespace app::failures
