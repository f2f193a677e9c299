#pragma once

#include <QString>
#include <QUrl>

// Deployment values of the application's shared layer, with their built-in defaults. They live
// here until the deployment settings table (platform/core/deployment.cpp) carries them as rows.
namespace app::deployment {

// The always-available HTTPS site that the shared reachability probe asks.
QUrl reachabilityProbeUrl();
// Where the support buttons send mail, and the maker's help page.
QString supportEmailAddress();
QUrl helpPageUrl();
// Domain of the masked addresses the e-mail masking service hands out.
QString maskedEmailDomain();
// The login agent's bundle identifier (names its autostart entry).
QString agentBundleId();

}  // namespace app::deployment
