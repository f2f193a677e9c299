#pragma once

#include <QString>

#include <string_view>

namespace engine {
class AuthenticationManagerError;
class NetworkError;
}
namespace platform {
struct Error;
struct VpnError;
}

// How a request that brought no usable answer is said to the user: one place decides what kind of
// failure it is and which sentence says it, the same on every screen. The technical detail (an
// operation name, an error code, a server's or D-Bus's own message) goes to the log, never to a
// screen. A feature adds sentences only for failures of its own (a refused payment, a wrong code,
// a wrong password), and only a refusal about what was typed marks a field.
namespace app::failures {

enum class Failure {
    noNetwork,           // the network is not reachable
    serviceUnreachable,  // the request never reached the service (refused, no such host, TLS)
    noAnswer,            // the request was sent but no answer came in time: it may have gone
                         // through, so its outcome is unknown until the state is read again
    serviceError,        // the service failed (5xx), answered what could not be read, or refused
                         // the request for a reason other than what was typed (a rate limit)
    refusedInput,        // the service refused what the user typed (wrong password, unknown
                         // address, wrong code, ...): the screen says its own words, marks fields
    keyring,             // the keyring is locked, dismissed or not running
};

// A transport failure is noAnswer when the request timed out (it was sent), else noNetwork while
// the network is not reachable and serviceUnreachable otherwise. Any other error (an HTTP status, an answer
// that could not be read) is serviceError.
Failure failureOf(const engine::NetworkError& error, bool networkReachable);
// The same for an error handed on as a platform::Error: the transport's domain
// ("Engine.TransportError") as above, the keychain's domain is keyring, the user pool's refusals
// about what was typed (see isRefusalAboutInput) and an invalid security key are refusedInput,
// every other domain is serviceError.
Failure failureOf(const platform::Error& error, bool networkReachable);
// The same for the authentication manager's error (user pool, account API, keychain).
Failure failureOf(const engine::AuthenticationManagerError& error, bool networkReachable);

// Whether a screen may mark a field for this failure: only for a refusal of what was typed.
inline bool marksField(Failure failure) { return failure == Failure::refusedInput; }
// Whether the request may have gone through: the screen reads the state again before it offers
// to try again, and never says the request failed.
inline bool outcomeUnknown(Failure failure) { return failure == Failure::noAnswer; }

// What the failure is for the user, in one sentence. refusedInput has no sentence of its own (the
// screen says what was wrong with the input); it reads as serviceError here.
QString sentence(Failure failure);
// The same for a read, which changes nothing: a read that got no answer says only that, since no
// outcome is in doubt.
QString readSentence(Failure failure);

// What a screen that waits for the service says while the program tries again by itself (a
// stored sign-in being restored, a signed-in user's data being loaded): the failure in plain words,
// that the user is still signed in and that the program goes on by itself once it can.
QString retryingSentence(Failure failure);

// Whether the network is reachable now, as the shared reachability sees it; true when that cannot
// be told. Call on the interface thread.
bool networkReachable();

// The failure's kind with the network's reachability as it is now, after writing
// "<what>: <detail>" to the log. For screens that switch on the kind.
Failure logged(std::string_view what, const engine::NetworkError& error);
Failure logged(std::string_view what, const platform::Error& error);
Failure logged(std::string_view what, const engine::AuthenticationManagerError& error);

// Writes "<what>: <detail>" to the log and answers the error's sentence, with the network's
// reachability as it is now. For screens that have nothing but the error at hand.
QString said(std::string_view what, const engine::NetworkError& error);
QString said(std::string_view what, const platform::Error& error);
QString said(std::string_view what, const engine::AuthenticationManagerError& error);

// The system's VPN service (NetworkManager, on this computer rather than across the network):
// each kind of its failures in a sentence that says what the user can do about it.
QString sentence(const platform::VpnError& error);

}  // namespace app::failures
