/*
 * Supplies the application's fixed names and its deployment-configured URLs, lists and delays.
 * Some values are constants here; the others are looked up in DeploymentSettings::shared() on each
 * call, so nothing is cached in this layer. Configured URLs are parsed in strict mode: malformed
 * text gives an invalid QUrl instead of a silently repaired one, and callers have to test for
 * that. The two functions with logic of their own are the payment base URL, which chooses among
 * three sources, and the delay parser, which falls back on bad input.
 */
#include "app/services/app_deployment.h"

#include <cmath>
#include <string>

#include "common/constants.h"
#include "platform/core/deployment.h"
#include "platform/core/log.h"

namespace app::deployment {

QUrl reachabilityProbeUrl() {
    return QUrl(platform::DeploymentSettings::shared().value(QStringLiteral("reachabilityProbeUrl")), QUrl::StrictMode);
}

QUrl updateFeedUrl() {
    return QUrl(platform::DeploymentSettings::shared().value(QStringLiteral("updateFeedUrl")), QUrl::StrictMode);
}

QString supportEmailAddress() { return QStringLiteral("support@quillon.app"); }

QUrl helpPageUrl() { return QUrl(QStringLiteral("https://quillon.app/help")); }

QString maskedEmailDomain() { return QStringLiteral("mask.quillon.app"); }

QString agentBundleId() { return QString::fromLatin1(shared::kCorvaneBaseBundleID) + QStringLiteral(".agent"); }

QStringList extensionOrigins() {
    return platform::DeploymentSettings::shared().list(QStringLiteral("extensionOrigins"));
}

QUrl faviconServiceUrl() {
    return QUrl(platform::DeploymentSettings::shared().value(QStringLiteral("faviconServiceUrl")), QUrl::StrictMode);
}

QUrl serverListUrl() {
    return QUrl(platform::DeploymentSettings::shared().value(QStringLiteral("serverListUrl")), QUrl::StrictMode);
}

QString paymentPublishableKey() {
    return platform::DeploymentSettings::shared().value(QStringLiteral("paymentPublishableKey"));
}

QString paymentHost() { return platform::DeploymentSettings::shared().value(QStringLiteral("paymentHost")); }

// The first source that is set wins: "paymentBaseUrl" as it stands, then "apiBaseUrl" with the
// provider's route added, then the payment host over https.
QUrl paymentApiBaseUrl() {
    const auto& settings = platform::DeploymentSettings::shared();
    const QString override = settings.value(QStringLiteral("paymentBaseUrl"));
    if (!override.isEmpty()) return QUrl(override, QUrl::StrictMode);
    // Development runs and tests: the stand-in serves the provider's routes next to the API.
    const QString standin = settings.value(QStringLiteral("apiBaseUrl"));
    if (!standin.isEmpty()) {
        QUrl url(standin, QUrl::StrictMode);
        QString path = url.path();
        while (path.endsWith(QLatin1Char('/'))) path.chop(1);
        url.setPath(path + QStringLiteral("/payment-provider/v1"));
        return url;
    }
    return QUrl(QStringLiteral("https://") + paymentHost() + QStringLiteral("/v1"), QUrl::StrictMode);
}

double delaySeconds(const char* key, double fallback) {
    // Ten years: far beyond any delay the application waits, and far inside the range of the
    // millisecond counts it is turned into.
    constexpr double kMaxSeconds = 10 * 366 * 24 * 3600.0;
    const QString text = platform::DeploymentSettings::shared().value(QString::fromLatin1(key)).trimmed();
    if (text.isEmpty()) return fallback;
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    // Both bounds are inclusive, so "0" is a valid delay and not a request for the fallback; the
    // upper one is 316,224,000 seconds. "1e3" gives 1000, while "-1", "inf" and "1,5" reach the
    // log line.
    if (ok && std::isfinite(seconds) && seconds >= 0 && seconds <= kMaxSeconds) return seconds;
    platform::log("The deployment value " + std::string(key) + " is not a delay from 0 to ten years in seconds (\"" +
                  text.left(40).toStdString() + "\"); using " + std::to_string(fallback));
    return fallback;
}

}  // namespace app::deployment
