/*
 * Builds the network configuration of each request: a base URL plus headers. Both providers end in
 * makeConfiguration and differ only in whether the identity token may be sent. It asks the tokens
 * provider and, once the tokens arrive, completes either with an error or with a new
 * CorvaneNetworkConfiguration.
 */
#include "engine/networking/core/network_configuration.h"

#include "common/version.h"
#include "platform/core/deployment.h"
#include "platform/core/fatal.h"

namespace engine {

namespace {

// The configuration record handed to the dispatcher; one per request.
class CorvaneNetworkConfiguration final : public NetworkConfiguration {
public:
    CorvaneNetworkConfiguration(HTTPHeaders headers, const std::string& apiEndpoint)
        : baseURL_(apiBaseURL(apiEndpoint)), headers_(std::move(headers)) {}

    QUrl baseURL() const override { return baseURL_; }
    std::optional<HTTPHeaders> httpHeaders() const override { return headers_; }

private:
    QUrl baseURL_;
    std::optional<HTTPHeaders> headers_;
};

bool usableBaseURL(const QUrl& url) {
    // isValid() alone is not enough: a URL without a host, or with a scheme such as ftp, can be
    // valid and still be no base for HTTP requests.
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

}  // namespace

QUrl apiBaseURL(const std::string& apiEndpoint) {
    const QString override = platform::DeploymentSettings::shared().value(QStringLiteral("apiBaseUrl"));
    // The override replaces the text whole, so it must bring its own scheme, while apiEndpoint is
    // given without one and gets https here.
    const QString text = override.isEmpty() ? QStringLiteral("https://") + QString::fromStdString(apiEndpoint) : override;
    QUrl url(text, QUrl::StrictMode);
    if (!usableBaseURL(url)) platform::fatalError("Failed to initialize URL with " + text.toStdString());
    return url;
}

DefaultNetworkConfigurationProvider::DefaultNetworkConfigurationProvider(std::shared_ptr<TokensProvider> tokensProvider,
                                                                         std::string apiEndpoint)
    : tokensProvider_(std::move(tokensProvider)), apiEndpoint_(std::move(apiEndpoint)) {}

void DefaultNetworkConfigurationProvider::configuration(NetworkConfigurationCompletion completion) {
    makeConfiguration(false, std::move(completion));
}

void DefaultNetworkConfigurationProvider::makeConfiguration(bool withIdentity, NetworkConfigurationCompletion completion) const {
    // Captures values only: the provider (and the dispatcher that owns it) may be released
    // while the tokens are on their way.
    tokensProvider_->tokensOrFailure([withIdentity, apiEndpoint = apiEndpoint_, completion = std::move(completion)](
                                         std::optional<std::string> accessToken, std::optional<std::string> identityToken,
                                         std::optional<NetworkError> failure) {
        if (!accessToken) {
            // The tokens provider's own failure takes precedence; SignInFailure::ended is used
            // when it gave neither a token nor a failure.
            completion(NetworkConfigurationResult::failure(
                failure ? std::move(*failure) : NetworkError::signIn(SignInFailure::ended, "no access token")));
            return;
        }
        HTTPHeaders headers{{"X-Client-Version", shared::shortVersionString()}};
        headers["Authorization"] = "Bearer " + *accessToken;
        // A missing identity token is no error: the request goes out without this header. Without
        // withIdentity the token is left out even when present.
        if (withIdentity && identityToken) headers["X-User-Identity"] = *identityToken;
        // The record's constructor calls apiBaseURL, so the deployment override is looked up again
        // for each request.
        completion(NetworkConfigurationResult(std::make_shared<CorvaneNetworkConfiguration>(std::move(headers), apiEndpoint)));
    });
}

void IdentityNetworkConfigurationProvider::configuration(NetworkConfigurationCompletion completion) {
    makeConfiguration(true, std::move(completion));
}

}  // namespace engine
