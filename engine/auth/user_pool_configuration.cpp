/*
 * Reads the pool's settings by key from the process-wide deployment store and derives the request
 * URL from them, an explicit endpoint taking precedence over the region.
 */
#include "engine/auth/user_pool_configuration.h"

#include "platform/core/deployment.h"

namespace engine {

UserPoolConfiguration UserPoolConfiguration::fromDeployment() {
    const auto& settings = platform::DeploymentSettings::shared();
    auto value = [&settings](const char* key) { return settings.value(QString::fromLatin1(key)).toStdString(); };
    UserPoolConfiguration configuration;
    configuration.endpoint = value("userPoolEndpoint");
    configuration.region = value("userPoolRegion");
    configuration.poolId = value("userPoolId");
    configuration.clientId = value("userPoolClientId");
    configuration.clientSecret = value("userPoolClientSecret");
    return configuration;
}

QUrl UserPoolConfiguration::endpointURL() const {
    // The region matters only when the endpoint is empty; it then becomes part of the host name.
    if (!endpoint.empty()) return QUrl(QString::fromStdString(endpoint));
    return QUrl(QStringLiteral("https://cognito-idp.%1.amazonaws.com/").arg(QString::fromStdString(region)));
}

}  // namespace engine
