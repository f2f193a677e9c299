#include "app/utils/app_deployment.h"

#include "common/constants.h"

namespace app::deployment {

QUrl reachabilityProbeUrl() { return QUrl(QStringLiteral("https://www.wikipedia.org/")); }

QString supportEmailAddress() { return QStringLiteral("support@quillon.app"); }

QUrl helpPageUrl() { return QUrl(QStringLiteral("https://quillon.app/help")); }

QString maskedEmailDomain() { return QStringLiteral("mask.quillon.app"); }

QString agentBundleId() { return QString::fromLatin1(shared::kCorvaneBaseBundleID) + QStringLiteral(".agent"); }

}  // namespace app::deployment
