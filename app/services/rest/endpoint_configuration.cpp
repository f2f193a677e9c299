/*
 * Supplies the base addresses, version strings and payment key that the request builders put into
 * URLs and headers. Deployment values are looked up again on each call and nothing is cached here,
 * while the two version strings are fixed. The API base and the version path are separate answers,
 * which the caller joins.
 */
#include "app/services/rest/endpoint_configuration.h"

#include <QUrl>

#include "app/services/app_deployment.h"
#include "platform/core/deployment.h"

namespace app {

namespace {

QString deploymentValue(const char* key) { return platform::DeploymentSettings::shared().value(QString::fromLatin1(key)); }

// Removes every slash at the end, not just one: "host//" becomes "host". The version path joined
// to the result brings its own leading slash.
QString withoutTrailingSlashes(QString text) {
    while (text.endsWith(QLatin1Char('/'))) text.chop(1);
    return text;
}

}  // namespace

QString CWEndpointConfiguration::endpointURL() {
    const QString standin = deploymentValue("apiBaseUrl");
    // An empty setting counts as not set, so the address then comes from the host.
    if (!standin.isEmpty()) return withoutTrailingSlashes(standin);
    return QStringLiteral("https://") + deploymentValue("apiHost");
}

QString CWEndpointConfiguration::endpointVersion() { return QStringLiteral("/api/v1"); }

QString CWEndpointConfiguration::stripeURL() { return deployment::paymentApiBaseUrl().toString(QUrl::FullyEncoded); }

QString CWEndpointConfiguration::stripeAPIVersion() { return QStringLiteral("2018-02-28"); }

QString CWEndpointConfiguration::stripeAPIKey() { return deployment::paymentPublishableKey(); }

QString CWEndpointConfiguration::statisticEndpointURL() {
    return QStringLiteral("https://") + deploymentValue("statisticsHost") + QStringLiteral("/event");
}

QString CWEndpointConfiguration::updateEndpointURL() { return deploymentValue("updateFeedUrl"); }

}  // namespace app
