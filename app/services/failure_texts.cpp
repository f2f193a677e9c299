/*
 * Sorts errors from several layers into one Failure and gives each Failure a sentence for the
 * user. The failureOf() overloads unpack their error type and pass the parts to shared helpers for
 * transport, status, pool and sign-in failures; logged() adds a log line and the current network
 * state, and said() goes on to the sentence. The main question throughout is whether a change may
 * already have taken effect, which noAnswer stands for. The network state only decides between
 * noNetwork and serviceUnreachable.
 */
#include "app/services/failure_texts.h"

#include <QCoreApplication>

#include <optional>

#include "app/services/network_reachability.h"
#include "app/services/product_info.h"
#include "app/services/rest/rest_error.h"
#include "engine/auth/authentication_error.h"
#include "engine/networking/core/response_error.h"
#include "platform/core/error.h"
#include "platform/core/log.h"
#include "platform/http/http_transport.h"
#include "platform/keychain/keychain.h"
#include "platform/vpn/vpn_manager.h"

namespace app::failures {

namespace {

using Code = platform::HttpError::Code;

// A transport failure. Only a connection that could not be made proves that the request never
// reached the service; a time-out or a lost connection came after it may have been written, and
// any other failure of a change cannot be told apart from those.
Failure transportFailure(Code code, bool networkReachable, Request request) {
    // There is no default, so that a compiler can warn when a new code is not sorted here.
    switch (code) {
    case Code::connectionRefused:
    case Code::hostNotFound:
    case Code::sslFailed: return networkReachable ? Failure::serviceUnreachable : Failure::noNetwork;
    // The network state is not asked: a network that is down now does not prove that the request
    // was not delivered before.
    case Code::timedOut:
    case Code::connectionLost: return Failure::noAnswer;
    case Code::responseTooLarge: return Failure::serviceError;  // an answer came
    case Code::cancelled:
    case Code::other: break;
    }
    // Cancelled and other arrive here. A change gives noAnswer, since it may have been carried
    // out; a read can simply be repeated, so only the network state counts: other without a
    // network gives noNetwork.
    if (request == Request::change) return Failure::noAnswer;
    return networkReachable ? Failure::serviceUnreachable : Failure::noNetwork;
}

// A pool error carries its transport code as a name, which is matched here against the name of
// each listed code. A new code must join this list too, or poolFailure() treats it as other.
std::optional<Code> transportCodeNamed(std::string_view name) {
    for (Code code : {Code::connectionRefused, Code::hostNotFound, Code::timedOut, Code::cancelled, Code::sslFailed,
                      Code::responseTooLarge, Code::other, Code::connectionLost}) {
        if (name == platform::httpErrorCodeName(code)) return code;
    }
    return std::nullopt;
}

// An HTTP status that is not a success: a gateway's 502, 503 or 504 says that no answer came from
// the service behind it; any other status is the service's own answer.
Failure statusFailure(int status) {
    // So 503 gives noAnswer, for a read as well as a change, while 404 and 500 give serviceError.
    return status == 502 || status == 503 || status == 504 ? Failure::noAnswer : Failure::serviceError;
}

// A success whose answer could not be read: for a change, the service may have done it.
Failure unreadableAnswer(Request request) { return request == Request::change ? Failure::noAnswer : Failure::serviceError; }

// The pool's refusals that are about what the user typed: the only ones that mark a field. Every
// other refusal (a rate limit, a refusal the screens do not know) is said plainly.
bool isRefusalAboutInput(engine::UserPoolError::Kind kind) {
    using Kind = engine::UserPoolError::Kind;
    // A kind added later falls to default and marks no field until it is listed here.
    switch (kind) {
    case Kind::notAuthorized:
    case Kind::userNotConfirmed:
    case Kind::usernameExists:
    case Kind::codeMismatch:
    case Kind::expiredCode:
    case Kind::userNotFound:
    case Kind::invalidPassword: return true;
    default: return false;
    }
}

Failure poolFailure(const engine::UserPoolError& error, bool networkReachable, Request request) {
    using Kind = engine::UserPoolError::Kind;
    switch (error.kind) {
    // For a network error, type holds the name of the transport code. An unknown name becomes
    // other, which for a change leads to the cautious noAnswer.
    case Kind::network: return transportFailure(transportCodeNamed(error.type).value_or(Code::other), networkReachable, request);
    case Kind::keychain: return Failure::keyring;
    // An answer that is not what the protocol says, a gateway's status among them.
    case Kind::malformedAnswer: return unreadableAnswer(request);
    // The causes that say nothing about the input were taken out above; of the rest, codeMismatch
    // gives refusedInput and a kind that is not listed gives serviceError.
    default: return isRefusalAboutInput(error.kind) ? Failure::refusedInput : Failure::serviceError;
    }
}

// A request that was not sent as the sign-in could not be had.
Failure signInFailure(engine::SignInFailure failure, bool networkReachable) {
    // No Request is needed: the request itself was never sent, so even a change cannot have
    // happened. That is why a missing answer is signInNoAnswer here and not noAnswer.
    switch (failure) {
    case engine::SignInFailure::ended: return Failure::signInEnded;
    case engine::SignInFailure::noAnswer: return Failure::signInNoAnswer;
    case engine::SignInFailure::unreachable: return networkReachable ? Failure::serviceUnreachable : Failure::noNetwork;
    case engine::SignInFailure::keyring: return Failure::keyring;
    case engine::SignInFailure::refused: break;
    }
    return Failure::serviceError;
}

Failure responseFailure(const engine::ResponseError& error, Request request) {
    // A status decides by its number alone; only an error without one depends on whether the
    // request was a change.
    if (const std::optional<int> status = error.statusCode()) return statusFailure(*status);
    return unreadableAnswer(request);
}

}  // namespace

Failure failureOf(const engine::NetworkError& error, bool networkReachable) {
    // The error itself knows whether it came from a change, so callers do not have to say.
    const Request request = requestOf(error.ofChange());
    if (const auto* transport = error.transportError()) return transportFailure(transport->code, networkReachable, request);
    if (const auto* response = error.responseError()) return responseFailure(*response, request);
    if (const auto signIn = error.signInFailure()) return signInFailure(*signIn, networkReachable);
    // Refused before it was sent, or its client went: nothing reached the service.
    return Failure::serviceError;
}

Failure failureOf(const platform::Error& error, bool networkReachable) {
    const Request request = requestOf(error.change);
    if (error.domain == engine::NetworkError::kTransportDomain) {
        // Under this domain the code is the number of an HttpError::Code. A number that no case
        // names leaves the switch in transportFailure() and is judged as other is.
        return transportFailure(static_cast<Code>(error.code), networkReachable, request);
    }
    // A 302 for a change gives noAnswer; for a read it passes the tests below and ends as
    // serviceError.
    if (error.domain == kCWHTTPErrorDomain && error.code >= 300 && error.code <= 399 && request == Request::change) {
        return Failure::noAnswer;  // a redirect is neither the change's success nor a refusal of it
    }
    if (error.domain == kCWHTTPErrorDomain && error.code >= 400) return statusFailure(error.code);
    if (error.domain == engine::ResponseError::kDomain) {
        const auto which = static_cast<engine::ResponseError::Case>(error.code);
        // The status of badStatusCode is not part of the shared value: the service answered.
        return which == engine::ResponseError::Case::badStatusCode ? Failure::serviceError : unreadableAnswer(request);
    }
    if (error.domain == engine::NetworkError::kSignInDomain) {
        return signInFailure(static_cast<engine::SignInFailure>(error.code), networkReachable);
    }
    // The domain is enough: whatever the code, the failure is the keyring's. Callers that need the
    // difference use keyringSentence().
    if (error.domain == engine::kKeychainErrorDomain) return Failure::keyring;
    // Within the authentication domain only this code is about what the user entered; the others
    // end as serviceError.
    if (error.is(engine::kAuthenticationErrorDomain, static_cast<int>(engine::AuthenticationError::masterSecretInvalid))) {
        return Failure::refusedInput;
    }
    return Failure::serviceError;
}

Failure failureOf(const engine::AuthenticationManagerError& error, bool networkReachable, Request request) {
    // The network error brings its own note of read or change, so the request argument matters
    // only for the pool error below.
    if (const auto* network = error.networkError()) return failureOf(*network, networkReachable);
    if (const auto* pool = error.userPoolError()) return poolFailure(*pool, networkReachable, request);
    if (error.keychainError()) return Failure::keyring;
    if (error.is(engine::AuthenticationError::masterSecretInvalid)) return Failure::refusedInput;
    return Failure::serviceError;
}

// Brings a Failure found earlier into line with the network state of now: serviceUnreachable
// becomes noNetwork when the network has gone, and the reverse when it is back. The other values
// do not depend on the network and pass unchanged.
Failure onNetwork(Failure failure, bool networkReachable) {
    if (failure == Failure::serviceUnreachable && !networkReachable) return Failure::noNetwork;
    if (failure == Failure::noNetwork && networkReachable) return Failure::serviceUnreachable;
    return failure;
}

QString sentence(Failure failure, Request request) {
    switch (failure) {
    // Leaves the switch for the last return, so that a value no case names gets a text as well.
    case Failure::noNetwork: break;
    case Failure::serviceUnreachable:
        return QCoreApplication::translate("Failures", "%1 could not reach the service. Check your connection and try again.")
            .arg(CWProductInfo::productName());
    case Failure::noAnswer:
        // A read can be repeated without harm, so the user is told to try again. For a change that
        // advice is left out, since a second attempt could do it twice.
        if (request == Request::read) return QCoreApplication::translate("Failures", "No answer came from the service. Try again later.");
        return QCoreApplication::translate("Failures", "No answer came from the service. The request may still have gone through.");
    // Nothing was sent: whatever the request, it is simply to be tried again.
    case Failure::signInNoAnswer: return sentence(Failure::noAnswer, Request::read);
    case Failure::signInEnded:
        return QCoreApplication::translate("Failures", "The service ended your sign-in, and nothing was sent. Log in again.");
    case Failure::serviceError:
    // Refused input has no wording of its own here; a caller that wants to mark a field must look
    // at the Failure itself.
    case Failure::refusedInput:
        return QCoreApplication::translate("Failures", "The service could not handle the request. Try again later.");
    case Failure::keyring:
        return QCoreApplication::translate("Failures",
                                           "%1 could not use the keyring: it is locked, not running or does not answer. Unlock "
                                           "your keyring (or log out of the desktop and in again) and try again.")
            .arg(CWProductInfo::productName());
    }
    return QCoreApplication::translate("Failures", "There is no network connection. Check your connection and try again.");
}

// For failures that leave the user signed in while the application keeps trying: the text says
// that it goes on by itself, so the user need not act.
QString retryingSentence(Failure failure) {
    const QString product = CWProductInfo::productName();
    switch (failure) {
    case Failure::noNetwork:
        return QCoreApplication::translate("Failures",
                                           "There is no network connection. You are still signed in: %1 goes on by itself "
                                           "when the network is back.")
            .arg(product);
    case Failure::serviceUnreachable: break;
    case Failure::noAnswer:
        return QCoreApplication::translate("Failures",
                                           "No answer came from the service. You are still signed in: %1 tries again by "
                                           "itself and goes on when the service answers.")
            .arg(product);
    case Failure::serviceError:
    case Failure::refusedInput:
        return QCoreApplication::translate("Failures",
                                           "The service is not working right now. You are still signed in: %1 tries again "
                                           "by itself and goes on when the service answers.")
            .arg(product);
    case Failure::signInNoAnswer:
        // The text makes no claim about a request that may have gone through, so both kinds of
        // missing answer can share it.
        return retryingSentence(Failure::noAnswer);
    case Failure::keyring:
    // Waiting does not help with these two: the user must unlock the keyring or log in again, so
    // the plain sentence with its advice is used.
    case Failure::signInEnded: return sentence(failure);
    }
    // One arg() fills both places, since it replaces every occurrence of the lowest-numbered
    // marker.
    return QCoreApplication::translate("Failures",
                                       "%1 could not reach the service. You are still signed in: %1 tries again by itself "
                                       "and goes on when the service answers.")
        .arg(product);
}

QString retryingSentence(const engine::NetworkError& error, bool networkReachable) {
    // The special wording is for an answer that came but is of no use; other errors, a status of
    // 500 or more among them, take the text of their Failure.
    if (!unusableAnswer(error)) return retryingSentence(failureOf(error, networkReachable));
    return QCoreApplication::translate("Failures",
                                       "The answer from the service could not be used; a network filter or proxy may be in "
                                       "the way. You are still signed in: %1 tries again by itself and goes on when the "
                                       "service answers.")
        .arg(CWProductInfo::productName());
}

bool unusableAnswer(const engine::NetworkError& error) {
    const auto* response = error.responseError();
    if (!response) return false;
    const std::optional<int> status = response->statusCode();
    // No status means an answer that could not be read. With one, 403 counts as unusable and 503
    // does not, as from 500 on the service or its gateway reports its own trouble.
    return !status || *status < 500;
}

QString keyringSentence(const platform::Error& error) {
    // The code is compared only together with its domain, since the same number can mean something
    // else in another domain. A keyring that runs without answering needs waiting or a restart,
    // not unlocking.
    if (error.domain == engine::kKeychainErrorDomain && error.code == static_cast<int>(platform::KeychainError::Code::notAnswering)) {
        return QCoreApplication::translate("Failures",
                                           "%1 could not use the keyring: it is running but does not answer. Wait a moment and "
                                           "try again; if it still does not answer, restart your keyring (or log out of the "
                                           "desktop and in again).")
            .arg(CWProductInfo::productName());
    }
    return sentence(Failure::keyring);
}

// The system's own network state: the probe fails as well when only the service is down.
bool networkReachable() { return CWNetworkReachability::reachability().hasNetwork(); }

Failure logged(std::string_view what, const engine::NetworkError& error) {
    platform::log(std::string(what) + ": " + error.description());
    // The network is looked at now, not when the request failed. The Failure is returned so that
    // the caller can act on it as well as show a sentence.
    return failureOf(error, networkReachable());
}

Failure logged(std::string_view what, const platform::Error& error) {
    // This error is put together from its parts, so that domain and code can be found in the log
    // next to the text.
    platform::log(std::string(what) + ": " + error.domain + " " + std::to_string(error.code) + ": " + error.text);
    return failureOf(error, networkReachable());
}

Failure logged(std::string_view what, const engine::AuthenticationManagerError& error, Request request) {
    platform::log(std::string(what) + ": " + error.description());
    return failureOf(error, networkReachable(), request);
}

QString said(std::string_view what, const engine::NetworkError& error) {
    // The kind of request is used twice, to sort the error and to word the sentence; both take it
    // from the same error and so agree.
    return sentence(logged(what, error), requestOf(error.ofChange()));
}
QString said(std::string_view what, const platform::Error& error) {
    return sentence(logged(what, error), requestOf(error.change));
}
QString said(std::string_view what, const engine::AuthenticationManagerError& error, Request request) {
    // Without this the wording could contradict the sorting: if a change timed out but the caller
    // passed read, the user would be told to try again although the change may have been made.
    if (const auto* network = error.networkError()) request = requestOf(network->ofChange());
    return sentence(logged(what, error, request), request);
}

QString sentence(const platform::VpnError& error) {
    using Code = platform::VpnError::Code;
    // Missing software, a refusal by the system and settings that cannot be written each come with
    // the step that mends them.
    switch (error.code) {
        case Code::managerMissing:
            return QStringLiteral("NetworkManager is not running on this computer, and the secure connection needs it. "
                                  "Install and start NetworkManager with its strongSwan plugin (network-manager-strongswan).");
        case Code::refused:
            return QStringLiteral("This computer does not allow your account to set up a VPN connection. "
                                  "Ask the computer's administrator to allow it.");
        case Code::supportMissing:
            return QStringLiteral("This computer has no support for the secure connection's VPN. "
                                  "Install NetworkManager's strongSwan plugin (network-manager-strongswan) and try again.");
        case Code::settingsNotWritten:
            return QStringLiteral("Your settings could not be written, and the secure connection needs them. "
                                  "Check that your home folder has free space and can be written to.");
        case Code::noAccountName:
            return QStringLiteral("This computer has no user name for your account, and NetworkManager needs one "
                                  "to make the secure connection yours alone.");
        case Code::noConfiguration:
            return QStringLiteral("The secure connection has no profile to start.");
        case Code::cancelled:
            return QStringLiteral("The secure connection was stopped before it started.");
        case Code::failed:
            // The cause is not known more closely, so the general text below is used, as for a
            // value that no case names.
            break;
    }
    return QStringLiteral("NetworkManager could not set up the secure connection. Try again later.");
}

}  // namespace app::failures
