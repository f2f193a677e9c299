/*
 * Returns fixed names and identifiers, and builds the support draft as a mailto URL that the
 * desktop's mail handler opens.
 */
#include "app/services/product_info.h"

#include <QDesktopServices>

#include "app/services/app_deployment.h"
#include "common/constants.h"
#include "common/version.h"
#include "platform/dispatch/thread_check.h"

namespace app {

QString CWProductInfo::productName() { return QStringLiteral("Quillon"); }
QString CWProductInfo::mainAppBundleID() { return QString::fromLatin1(shared::kCorvaneBaseBundleID); }
QString CWProductInfo::agentProductName() { return QStringLiteral("Quillon"); }
QString CWProductInfo::agentAppBundleID() { return deployment::agentBundleId(); }
QString CWProductInfo::productVersion() { return QString::fromStdString(shared::versionString()); }
QString CWProductInfo::productBuildNumber() { return QStringLiteral("444824"); }

QUrl CWProductSupport::supportEmailUrl(const QString& address, const QString& subject,
                                       const std::optional<QString>& body) {
    // Encoding each part before joining keeps the separators unambiguous: the subject "A & B"
    // becomes "A%20%26%20B", so its ampersand cannot start a new field.
    QByteArray text = "mailto:" + QUrl::toPercentEncoding(address, "@+");
    text += "?SUBJECT=" + QUrl::toPercentEncoding(subject);
    // A present but empty body still adds "&BODY=" with nothing after it; only nullopt leaves the
    // field out.
    if (body) text += "&BODY=" + QUrl::toPercentEncoding(*body);
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

void CWProductSupport::sendEmailWithSubject(const QString& subject, const std::optional<QString>& body) {
    QUILLON_ASSERT_MAIN_THREAD();
    QDesktopServices::openUrl(supportEmailUrl(deployment::supportEmailAddress(), subject, body));
}

}  // namespace app
