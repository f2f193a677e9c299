/*
 * Supplies the application's fixed service values, along with a payment key and base address that
 * the deployment settings can replace; both settings are looked up on each call, and an empty one
 * selects the built-in value.
 */
#include "app/utils/app_deployment.h"

#include "common/constants.h"
#include "platform/core/deployment.h"

namespace app::deployment {

QUrl reachabilityProbeUrl() { return QUrl(QStringLiteral("https://www.wikipedia.org/")); }

QString supportEmailAddress() { return QStringLiteral("support@quillon.app"); }

QUrl helpPageUrl() { return QUrl(QStringLiteral("https://quillon.app/help")); }

QString maskedEmailDomain() { return QStringLiteral("mask.quillon.app"); }

QString agentBundleId() { return QString::fromLatin1(shared::kCorvaneBaseBundleID) + QStringLiteral(".agent"); }

QString paymentPublishableKey() {
    const QString deployed = platform::DeploymentSettings::shared().value(QStringLiteral("paymentPublishableKey"));
    return deployed.isEmpty() ? QStringLiteral("pk_live_Tz8mQw3PxLk5Vr2Nd7Hy4Jb9") : deployed;
}

QString paymentHost() { return QStringLiteral("api.stripe.com"); }

QUrl paymentApiBaseUrl() {
    const QString standin = platform::DeploymentSettings::shared().value(QStringLiteral("apiBaseUrl"));
    if (!standin.isEmpty()) {
        QUrl url(standin, QUrl::StrictMode);
        // Trailing slashes are dropped before the suffix is joined, so that no double slash
        // appears: a base path of /base/ or /base gives /base/payment-provider/v1, and a bare /
        // gives /payment-provider/v1.
        QString path = url.path();
        while (path.endsWith(QLatin1Char('/'))) path.chop(1);
        url.setPath(path + QStringLiteral("/payment-provider/v1"));
        return url;
    }
    return QUrl(QStringLiteral("https://") + paymentHost() + QStringLiteral("/v1"), QUrl::StrictMode);
}

}  // namespace app::deployment
