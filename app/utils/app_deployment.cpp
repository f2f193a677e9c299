#include "app/utils/app_deployment.h"

#include "common/constants.h"
#include "platform/core/deployment.h"

namespace app::deployment {

QUrl reachabilityProbeUrl() { return QUrl(QStringLiteral("https://www.wikipedia.org/")); }

QString supportEmailAddress() { return QStringLiteral("support@quillon.app"); }

QUrl helpPageUrl() { return QUrl(QStringLiteral("https://quillon.app/help")); }

QString maskedEmailDomain() { return QStringLiteral("mask.quillon.app"); }

QString agentBundleId() { return QString::fromLatin1(shared::kCorvaneBaseBundleID) + QStringLiteral(".agent"); }

QStringList extensionOrigins() {
    QStringList origins = platform::DeploymentSettings::shared().list(QStringLiteral("extensionOrigins"));
    if (!origins.isEmpty()) return origins;
    // Web pages (http, https, file and "null" origins) are never among them.
    return {QStringLiteral("chrome-extension://*"), QStringLiteral("moz-extension://*")};
}

}  // namespace app::deployment
