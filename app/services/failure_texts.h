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
    noNetwork,           // the system has no network
    serviceUnreachable,  // the request never reached the service (refused, no such host, TLS)
    noAnswer,            // the request was sent but no readable answer came: it timed out, its
                         // connection was lost, a gateway answered 502/503/504 for the service, or
                         // (for a change) the service's success could not be read. A change may
                         // have gone through: its outcome is unknown until the state is read again
    serviceError,        // the service failed (5xx), answered a read with what could not be read,
                         // or refused the request for a reason other than what was typed (a rate
                         // limit)
    refusedInput,        // the service refused what the user typed (wrong password, unknown
                         // address, wrong code, ...): the screen says its own words, marks fields
    keyring,             // the keyring is locked, dismissed, not running or does not answer
    signInNoAnswer,      // the request needs the sign-in, whose renewal got no readable answer from
                         // the user pool: the request was not sent, so nothing may have gone
                         // through; the session stands
    signInEnded,         // the request needs the sign-in, and the user pool ended the session (or
                         // nobody is signed in): the request was not sent; only a new log-in helps
};

// What the failed request was for. A read (a list, a check, a log-in) changes nothing, so an answer
// it could not use is simply a failure; a change (it creates, charges, changes or deletes
// something) is settled only by a readable answer: a readable success, or a refusal. A REST
// request's error says which it was itself (platform::Error::change,
// engine::NetworkError::ofChange()), set where the request was built and sent.
enum class Request { read, change };

// What the request that met this error was.
inline Request requestOf(bool change) { return change ? Request::change : Request::read; }

// The kind of a failure, decided here alone for every source of errors. networkReachable is
// whether the system has a network (networkReachable()), not whether the service answered:
// - a connection that could not be made (refused, no such host, TLS) is noNetwork while the
//   system has no network and serviceUnreachable otherwise;
// - a request that was written and then timed out or lost its connection, and a gateway's
//   502/503/504, is noAnswer; for a change, so is an answer that was not its readable success nor
//   a refusal (a redirect, a success without its body) and any other transport failure, since the
//   request may have been written;
// - a request not sent for want of the sign-in is signInEnded when the pool ended the session,
//   signInNoAnswer when the pool's renewal got no readable answer, and otherwise what the pool met
//   (not reached, a refusal, the keyring), as for a read;
// - the keyring's failures are keyring;
// - the user pool's refusals about what was typed and a security key that opens nothing are
//   refusedInput;
// - everything else is serviceError.
// Whether the request was a change is what the error says of it.
Failure failureOf(const engine::NetworkError& error, bool networkReachable);
// The same for an error handed on as a platform::Error (the REST client's, a manager's).
Failure failureOf(const platform::Error& error, bool networkReachable);
// The same for the authentication manager's error (user pool, account API, keychain). An account
// API error says itself whether its request was a change; `request` says it of a user pool's
// request, whose errors do not carry it.
Failure failureOf(const engine::AuthenticationManagerError& error, bool networkReachable, Request request = Request::read);

// The failure as it reads with the system's network state now (networkReachable()): a service
// that could not be reached while the system has no network is noNetwork, and the other way
// round.
Failure onNetwork(Failure failure, bool networkReachable);

// Whether a screen may mark a field for this failure: only for a refusal of what was typed.
inline bool marksField(Failure failure) { return failure == Failure::refusedInput; }
// Whether the request may have gone through: the screen reads the state again before it offers
// to try again, and never says the request failed.
inline bool outcomeUnknown(Failure failure) { return failure == Failure::noAnswer; }

// What the failure is for the user, in one sentence. refusedInput has no sentence of its own (the
// screen says what was wrong with the input); it reads as serviceError here. A change that got no
// answer says that it may still have gone through; a read (a log-in too) says only that no answer
// came and to try again, since no outcome is in doubt.
QString sentence(Failure failure, Request request);
// sentence(failure, Request::change) and sentence(failure, Request::read).
inline QString sentence(Failure failure) { return sentence(failure, Request::change); }
inline QString readSentence(Failure failure) { return sentence(failure, Request::read); }
// The service could not be reached, said for the system's network state: no network connection,
// or a service that does not answer over a working network.
inline QString unreachableSentence(bool hasNetwork) { return sentence(onNetwork(Failure::serviceUnreachable, hasNetwork)); }

// The keyring's failure (Failure::keyring) in one sentence for the error that caused it: a
// keyring that runs but does not answer is named so; any other keyring failure reads as
// sentence(Failure::keyring).
QString keyringSentence(const platform::Error& error);

// What a screen that waits for the service says while the program tries again by itself (a
// stored sign-in being restored, a signed-in user's data being loaded): the failure in plain words,
// that the user is still signed in and that the program goes on by itself once it can.
QString retryingSentence(Failure failure);
// The same for a read that failed with this error (failure as failureOf gives it), except that an
// answer that came but could not be used (see unusableAnswer) is said as such: behind a network
// filter or a proxy that answers in the service's place, the user hears what stands in the way.
QString retryingSentence(const engine::NetworkError& error, bool networkReachable);
// Whether an answer came that a read cannot use: a body that is not the data asked for (a page,
// another shape, nothing at all), or a refusal (a 3xx or 4xx status) from the service or from
// something in its place. The service, or what answers for it, is there: asking again soon finds
// out when it answers properly again.
bool unusableAnswer(const engine::NetworkError& error);

// Whether the system has a network now (see CWNetworkReachability::hasNetwork()); true when that
// cannot be told. A service that does not answer over a working network leaves it true. Call on
// the interface thread.
bool networkReachable();

// The failure's kind with the network's reachability as it is now, after writing
// "<what>: <detail>" to the log. For screens that switch on the kind.
Failure logged(std::string_view what, const engine::NetworkError& error);
Failure logged(std::string_view what, const platform::Error& error);
Failure logged(std::string_view what, const engine::AuthenticationManagerError& error, Request request = Request::read);

// Writes "<what>: <detail>" to the log and answers the error's sentence, with the network's
// reachability as it is now, for the request the error says it met. For screens that have nothing
// but the error at hand.
QString said(std::string_view what, const engine::NetworkError& error);
QString said(std::string_view what, const platform::Error& error);
QString said(std::string_view what, const engine::AuthenticationManagerError& error, Request request = Request::read);

// The system's VPN service (NetworkManager, on this computer rather than across the network):
// each kind of its failures in a sentence that says what the user can do about it.
QString sentence(const platform::VpnError& error);

}  // namespace app::failures
