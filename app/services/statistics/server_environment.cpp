/*
 * Turns deployment settings into the addresses the application talks to. Values are looked up by
 * key on each call, and only the statistics address is checked before it is handed out.
 */
#include "app/services/statistics/server_environment.h"

#include "platform/core/deployment.h"

namespace app {

namespace {

QString collectorDeploymentValue(const char* key) { return platform::DeploymentSettings::shared().value(QString::fromLatin1(key)); }

}  // namespace

engine::UserPoolConfiguration ServerEnvironment::cognitoConfiguration() { return engine::UserPoolConfiguration::fromDeployment(); }

QString ServerEnvironment::endpointConfiguration() { return collectorDeploymentValue("apiHost"); }

QString ServerEnvironment::statisticEndpointConfiguration() { return collectorDeploymentValue("statisticsHost") + QStringLiteral("/event"); }

QUrl ServerEnvironment::statisticsURL() {
    const QString override = collectorDeploymentValue("statisticsEndpoint");
    const QString text = override.isEmpty() ? QStringLiteral("https://") + statisticEndpointConfiguration() : override;
    QUrl url(text, QUrl::StrictMode);
    const bool usable = url.isValid() && !url.host().isEmpty() &&
                        (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
    return usable ? url : QUrl();
}

}  // namespace app
