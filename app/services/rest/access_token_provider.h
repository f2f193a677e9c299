#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "platform/core/error.h"

namespace app {

// Source of the signed-in user's tokens for the REST client.
class CWAccessTokenProviderProtocol {
public:
    // (access token, identity token); either may be absent.
    using TokenCompletion = std::function<void(std::optional<QString> accessToken, std::optional<QString> identityToken)>;

    // The tokens, or why there is no access token for the signed-in account: the user pool ended
    // the session, or the tokens could not be had for now (no answer, the pool not reached, the
    // keyring), each as its own error (engine::NetworkError::kSignInDomain). Two absent tokens
    // without a failure: nobody is signed in here.
    using DetailedTokenCompletion = std::function<void(std::optional<QString> accessToken, std::optional<QString> identityToken,
                                                       std::optional<platform::Error> failure)>;

    virtual ~CWAccessTokenProviderProtocol() = default;
    // Calls the completion exactly once, on any thread, also when nobody is signed in (then with
    // two absent tokens). A completion dropped without being called counts as "no tokens".
    virtual void getAccessToken(TokenCompletion completion) = 0;
    // As getAccessToken(), with the failure; by default getAccessToken() with never a failure.
    virtual void getAccessTokenOrFailure(DetailedTokenCompletion completion) {
        getAccessToken([completion = std::move(completion)](std::optional<QString> accessToken, std::optional<QString> identityToken) {
            completion(std::move(accessToken), std::move(identityToken), std::nullopt);
        });
    }
};

// The provider the application delegate makes: hands the request to the user bridge's
// requestToken (UserWrapper::requestToken), given here as a function, and its answer on
// unchanged. Without a function (no user bridge) the answer is two absent tokens, at once.
// Made with a detailed function (WithFailures: UserWrapper::requestTokenOrFailure), it passes the
// failure on.
class CWAccessTokenProvider final : public CWAccessTokenProviderProtocol {
public:
    using RequestToken = std::function<void(TokenCompletion completion)>;
    using RequestDetailedToken = std::function<void(DetailedTokenCompletion completion)>;
    struct WithFailures {};

    explicit CWAccessTokenProvider(RequestToken requestToken) : requestToken_(std::move(requestToken)) {}
    CWAccessTokenProvider(WithFailures, RequestDetailedToken requestToken);
    void getAccessToken(TokenCompletion completion) override;
    void getAccessTokenOrFailure(DetailedTokenCompletion completion) override;

private:
    const RequestToken requestToken_;
    const RequestDetailedToken requestDetailedToken_;
};

}  // namespace app
