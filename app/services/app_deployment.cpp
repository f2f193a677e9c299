#include "app/services/app_deployment.h"

#include "common/constants.h"
#include "platform/core/deployment.h"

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

}  // namespace app::deployment
