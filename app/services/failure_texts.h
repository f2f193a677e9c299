#pragma once

#include <QString>

#include <string_view>

namespace engine {
class AuthenticationManagerError;
class NetworkError;
}
namespace platform {
struct Error;
}

// How a request that brought no usable answer is said to the user: one sentence per kind the
// user can act on, the same on every screen. The technical detail (an operation name, an error
// code, a server's or D-Bus's own message) goes to the log, never to a screen. A feature adds
// sentences only for failures of its own (a refused payment, a wrong code, a wrong password).
namespace app::failures {

enum class Failure {
    noNetwork,           // the network is not reachable
    serviceUnreachable,  // the request did not reach the service, or its answer did not come back
    serviceError,        // the service refused the request, or answered what could not be read
};

// A transport failure is noNetwork while the network is not reachable, else serviceUnreachable;
// any other error (an HTTP status, an answer that could not be read) is serviceError.
Failure failureOf(const engine::NetworkError& error, bool networkReachable);
// The same for an error handed on as a platform::Error: the transport's domain
// ("Engine.TransportError") is a transport failure, every other domain is serviceError.
Failure failureOf(const platform::Error& error, bool networkReachable);

// What the failure is for the user, in one sentence.
QString sentence(Failure failure);

// Whether the network is reachable now, as the shared reachability sees it; true when that cannot
// be told. Call on the interface thread.
bool networkReachable();

// Writes "<what>: <detail>" to the log and answers the error's sentence, with the network's
// reachability as it is now. For screens that have nothing but the error at hand.
QString said(std::string_view what, const engine::NetworkError& error);
QString said(std::string_view what, const platform::Error& error);
// The same for the authentication manager's error: a request of the user pool or of the account
// API that got no answer is a transport failure, every other error serviceError.
QString said(std::string_view what, const engine::AuthenticationManagerError& error);

}  // namespace app::failures
