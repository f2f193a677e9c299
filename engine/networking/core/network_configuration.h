#pragma once

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/networking/core/end_point.h"
#include "engine/networking/core/response_error.h"
#include "platform/core/expected.h"

namespace engine {

// The base address and the common headers of the requests of one moment.
class NetworkConfiguration {
public:
    virtual ~NetworkConfiguration() = default;
    // Endpoint paths are appended to it.
    virtual QUrl baseURL() const = 0;
    // Added to every request under names the request does not hold yet.
    virtual std::optional<HTTPHeaders> httpHeaders() const = 0;
};

// The configuration of one request, or why the request must not be sent (NetworkError::Kind::signIn:
// it needs the sign-in, and the access token could not be had).
using NetworkConfigurationResult = platform::Expected<std::shared_ptr<const NetworkConfiguration>, NetworkError>;
using NetworkConfigurationCompletion = std::function<void(NetworkConfigurationResult)>;

// Hands out a fresh configuration before each request.
class NetworkConfigurationProvider {
public:
    virtual ~NetworkConfigurationProvider() = default;
    // Returns at once; calls the completion once, later, on the thread on which the tokens
    // arrived.
    virtual void configuration(NetworkConfigurationCompletion completion) = 0;
};

// The source of the signed-in user's tokens.
class TokensProvider {
public:
    using Completion = std::function<void(std::optional<std::string> accessToken, std::optional<std::string> identityToken)>;
    // The tokens, or why there is no access token: failure is set exactly when the access token
    // is absent (NetworkError::Kind::signIn, with the reason: nobody is signed in or the pool
    // refused the session; or, while the session stands, no answer, the pool not reached, a
    // refusal for another reason, the keyring).
    using DetailedCompletion = std::function<void(std::optional<std::string> accessToken, std::optional<std::string> identityToken,
                                                  std::optional<NetworkError> failure)>;
    virtual ~TokensProvider() = default;
    // Answers exactly once per call, on a thread of the implementation's choosing; both tokens
    // absent when there are none.
    virtual void tokens(Completion completion) = 0;
    // As tokens(), with the failure; by default tokens(), whose missing access token reads as
    // nobody signed in.
    virtual void tokensOrFailure(DetailedCompletion completion) {
        tokens([completion = std::move(completion)](std::optional<std::string> accessToken, std::optional<std::string> identityToken) {
            std::optional<NetworkError> failure;
            if (!accessToken) failure = NetworkError::signIn(SignInFailure::ended, "no access token");
            completion(std::move(accessToken), std::move(identityToken), std::move(failure));
        });
    }
};

// The API's base URL for a host name: the deployment value "apiBaseUrl" when it is set (the
// local stand-in, "http://127.0.0.1:PORT"), else "https://" followed by the host. A value that
// does not form an http(s) URL with a host stops the process ("Failed to initialize URL with
// ..."): a broken installation, not a reaction to input.
QUrl apiBaseURL(const std::string& apiEndpoint);

// Configuration of the account, secrets and e-mail masking requests, all of which need the
// sign-in: "X-Client-Version" with the application's short version, and "Authorization: Bearer
// <access token>" (an empty token gives "Bearer "). The tokens are asked for on every call.
// Without an access token there is no configuration but the tokens provider's failure
// (NetworkError::Kind::signIn), so that no such request goes out without its token: a renewal of
// the tokens that got no answer fails the request before anything is sent.
class DefaultNetworkConfigurationProvider : public NetworkConfigurationProvider {
public:
    DefaultNetworkConfigurationProvider(std::shared_ptr<TokensProvider> tokensProvider, std::string apiEndpoint);

    const std::shared_ptr<TokensProvider>& tokensProvider() const { return tokensProvider_; }
    const std::string& apiEndpoint() const { return apiEndpoint_; }

    void configuration(NetworkConfigurationCompletion completion) override;

protected:
    // Asks for the tokens and builds the configuration; with withIdentity, also
    // "X-User-Identity" with the identity token when there is one. The answer does not depend
    // on this object staying alive.
    void makeConfiguration(bool withIdentity, NetworkConfigurationCompletion completion) const;

private:
    std::shared_ptr<TokensProvider> tokensProvider_;
    std::string apiEndpoint_;
};

// Configuration of the breach-scanner and card-masking requests: the default headers plus
// "X-User-Identity" with the identity token itself, when there is one.
class IdentityNetworkConfigurationProvider final : public DefaultNetworkConfigurationProvider {
public:
    using DefaultNetworkConfigurationProvider::DefaultNetworkConfigurationProvider;
    void configuration(NetworkConfigurationCompletion completion) override;
};

}  // namespace engine
