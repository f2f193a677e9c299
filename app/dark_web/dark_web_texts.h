#pragma once

#include <QString>

namespace engine {
class NetworkError;
}

// The user-facing texts of breach monitoring's failures, in one place.
namespace app::dark_web::texts {

// Why a request to the breach scanner brought no answer the screens can use, as the user is told.
enum class Failure {
    noNetwork,           // the network is not reachable
    serviceUnreachable,  // the request did not reach the service, or its answer did not come back
    serviceError,        // the service refused the request, or answered what could not be read
};
// The failure that error is for the user: a transport failure is noNetwork while the network is
// not reachable, else serviceUnreachable; any other error is serviceError.
Failure failureOf(const engine::NetworkError& error, bool networkReachable);
// What a failure sheet says of the failure, in the user's words.
QString failed(Failure failure);

// Why nothing was scanned: the network is not reachable (failed(Failure::noNetwork)).
QString noNetworkConnection();
// A confirmation code the service could not check (no answer, or a failure of its own).
QString codeNotChecked();

}  // namespace app::dark_web::texts
