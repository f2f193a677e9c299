#include "app/services/failure_texts.h"

#include <QCoreApplication>

#include "app/services/network_reachability.h"
#include "app/services/product_info.h"
#include "engine/auth/authentication_error.h"
#include "engine/networking/core/response_error.h"
#include "platform/core/error.h"
#include "platform/core/log.h"
#include "platform/http/http_transport.h"
#include "platform/vpn/vpn_manager.h"

namespace app::failures {

namespace {

constexpr int kTimedOut = static_cast<int>(platform::HttpError::Code::timedOut);

Failure transportFailure(bool timedOut, bool networkReachable) {
    // A request that timed out was sent: the service may have done what it asked, whatever the
    // network's state is by now.
    if (timedOut) return Failure::noAnswer;
    return networkReachable ? Failure::serviceUnreachable : Failure::noNetwork;
}

// The pool's refusals that are about what the user typed: the only ones that mark a field. Every
// other refusal (a rate limit, a refusal the screens do not know) is said plainly.
bool isRefusalAboutInput(engine::UserPoolError::Kind kind) {
    using Kind = engine::UserPoolError::Kind;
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

}  // namespace

Failure failureOf(const engine::NetworkError& error, bool networkReachable) {
    // An answer that came crossed the network, whatever the reachability says.
    if (error.kind() != engine::NetworkError::Kind::transport) return Failure::serviceError;
    const auto* transport = error.transportError();
    return transportFailure(transport && transport->code == platform::HttpError::Code::timedOut, networkReachable);
}

Failure failureOf(const platform::Error& error, bool networkReachable) {
    if (error.domain == engine::NetworkError::kTransportDomain) return transportFailure(error.code == kTimedOut, networkReachable);
    if (error.domain == engine::kKeychainErrorDomain) return Failure::keyring;
    if (error.is(engine::kAuthenticationErrorDomain, static_cast<int>(engine::AuthenticationError::masterSecretInvalid))) {
        return Failure::refusedInput;
    }
    if (error.domain == engine::UserPoolError::kDomain) {
        // The pool's numbering names only its refusals; code 0 is every other kind.
        using Kind = engine::UserPoolError::Kind;
        for (Kind kind : {Kind::notAuthorized, Kind::userNotConfirmed, Kind::usernameExists, Kind::codeMismatch,
                          Kind::expiredCode, Kind::userNotFound, Kind::invalidPassword}) {
            if (error.code == engine::UserPoolError::make(kind, {}).code()) return Failure::refusedInput;
        }
    }
    return Failure::serviceError;
}

Failure failureOf(const engine::AuthenticationManagerError& error, bool networkReachable) {
    if (const auto* network = error.networkError()) return failureOf(*network, networkReachable);
    if (error.keychainError()) return Failure::keyring;
    if (error.is(engine::AuthenticationError::masterSecretInvalid)) return Failure::refusedInput;
    const auto* pool = error.userPoolError();
    if (!pool) return Failure::serviceError;
    using Kind = engine::UserPoolError::Kind;
    if (pool->kind == Kind::network) return transportFailure(pool->type == platform::httpErrorCodeName(platform::HttpError::Code::timedOut), networkReachable);
    if (pool->kind == Kind::keychain) return Failure::keyring;
    return isRefusalAboutInput(pool->kind) ? Failure::refusedInput : Failure::serviceError;
}

QString sentence(Failure failure) {
    switch (failure) {
    case Failure::noNetwork: break;
    case Failure::serviceUnreachable:
        return QCoreApplication::translate("Failures", "%1 could not reach the service. Check your connection and try again.")
            .arg(CWProductInfo::productName());
    case Failure::noAnswer:
        return QCoreApplication::translate("Failures", "No answer came from the service. The request may still have gone through.");
    case Failure::serviceError:
    case Failure::refusedInput:
        return QCoreApplication::translate("Failures", "The service could not handle the request. Try again later.");
    case Failure::keyring:
        return QCoreApplication::translate("Failures",
                                           "%1 could not use the keyring: it is locked or not running. Unlock your keyring (or "
                                           "log out of the desktop and in again) and try again.")
            .arg(CWProductInfo::productName());
    }
    return QCoreApplication::translate("Failures", "There is no network connection. Check your connection and try again.");
}

QString retryingSentence(Failure failure) {
    const QString product = CWProductInfo::productName();
    switch (failure) {
    case Failure::noNetwork:
        return QCoreApplication::translate("Failures",
                                           "There is no network connection. You are still signed in: %1 goes on by itself "
                                           "when the network is back.")
            .arg(product);
    case Failure::serviceUnreachable:
    case Failure::noAnswer: break;
    case Failure::serviceError:
    case Failure::refusedInput:
        return QCoreApplication::translate("Failures",
                                           "The service is not working right now. You are still signed in: %1 tries again "
                                           "by itself and goes on when the service answers.")
            .arg(product);
    case Failure::keyring: return sentence(failure);
    }
    return QCoreApplication::translate("Failures",
                                       "%1 could not reach the service. You are still signed in: %1 tries again by itself "
                                       "and goes on when the service answers.")
        .arg(product);
}

QString readSentence(Failure failure) {
    if (failure == Failure::noAnswer) return QCoreApplication::translate("Failures", "No answer came from the service. Try again later.");
    return sentence(failure);
}

bool networkReachable() { return CWNetworkReachability::reachability().isReachable(); }

Failure logged(std::string_view what, const engine::NetworkError& error) {
    platform::log(std::string(what) + ": " + error.description());
    return failureOf(error, networkReachable());
}

Failure logged(std::string_view what, const platform::Error& error) {
    platform::log(std::string(what) + ": " + error.domain + " " + std::to_string(error.code) + ": " + error.text);
    return failureOf(error, networkReachable());
}

Failure logged(std::string_view what, const engine::AuthenticationManagerError& error) {
    platform::log(std::string(what) + ": " + error.description());
    return failureOf(error, networkReachable());
}

QString said(std::string_view what, const engine::NetworkError& error) { return sentence(logged(what, error)); }
QString said(std::string_view what, const platform::Error& error) { return sentence(logged(what, error)); }
QString said(std::string_view what, const engine::AuthenticationManagerError& error) { return sentence(logged(what, error)); }

QString sentence(const platform::VpnError& error) {
    using Code = platform::VpnError::Code;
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
            break;
    }
    return QStringLiteral("NetworkManager could not set up the secure connection. Try again later.");
}

}  // namespace app::failures
