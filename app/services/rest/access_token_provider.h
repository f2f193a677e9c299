#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace app {

// Source of the signed-in user's tokens for the REST client.
class CWAccessTokenProviderProtocol {
public:
    // (access token, identity token); either may be absent.
    using TokenCompletion = std::function<void(std::optional<QString> accessToken, std::optional<QString> identityToken)>;

    virtual ~CWAccessTokenProviderProtocol() = default;
    // Calls the completion exactly once, on any thread, also when nobody is signed in (then with
    // two absent tokens). A completion dropped without being called counts as "no tokens".
    virtual void getAccessToken(TokenCompletion completion) = 0;
};

// The provider the application delegate makes: hands the request to the user bridge's
// requestToken (UserWrapper::requestToken), given here as a function, and its answer on
// unchanged. Without a function (no user bridge) the answer is two absent tokens, at once.
class CWAccessTokenProvider final : public CWAccessTokenProviderProtocol {
public:
    using RequestToken = std::function<void(TokenCompletion completion)>;

    explicit CWAccessTokenProvider(RequestToken requestToken) : requestToken_(std::move(requestToken)) {}
    void getAccessToken(TokenCompletion completion) override;

private:
    const RequestToken requestToken_;
};

}  // namespace app
