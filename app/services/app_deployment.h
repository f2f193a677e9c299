#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Deployment values of the application's shared layer, with their built-in defaults. They live
// here until the deployment settings table (platform/core/deployment.cpp) carries them as rows.
namespace app::deployment {

// The always-available HTTPS site that the shared reachability probe asks (deployment value
// "reachabilityProbeUrl").
QUrl reachabilityProbeUrl();
// The software updater's feed (deployment value "updateFeedUrl"); an empty URL when it is not
// set.
QUrl updateFeedUrl();
// Where the support buttons send mail, and the maker's help page.
QString supportEmailAddress();
QUrl helpPageUrl();
// Domain of the masked addresses the e-mail masking service hands out.
QString maskedEmailDomain();
// The login agent's bundle identifier (names its autostart entry).
QString agentBundleId();
// The "Origin" values from which the browser-extension server accepts a WebSocket upgrade without
// asking the user: the deployment value "extensionOrigins", empty when not set. An entry ending
// in "*" stands for every origin that starts with the text before it (Firefox gives each
// installation of an add-on an origin of its own).
QStringList extensionOrigins();

// The public favicon service that draws the icons of whitelisted sites (deployment value
// "faviconServiceUrl": scheme and host, and a port for tests), asked at "/s2/favicons?domain=".
QUrl faviconServiceUrl();
// The VPN provider's server list: the deployment value "serverListUrl"; empty when none is
// configured.
QUrl serverListUrl();

// The card-payment provider's publishable key: the deployment value "paymentPublishableKey",
// or the provider's production key when that value is empty.
QString paymentPublishableKey();
// The card-payment provider's API host (no scheme, no path).
QString paymentHost();
// Base URL of the card-payment provider's API, ending in "/v1": "https://" + paymentHost() +
// "/v1"; while the maker's API points at the stand-in ("apiBaseUrl" set), the stand-in's
// payment-provider routes under that URL, "/payment-provider/v1".
QUrl paymentApiBaseUrl();

// A delay in seconds from the deployment value key (the nudges' and the survey's): fallback when
// the value is not set. A value that is not a number, negative, not finite or longer than ten
// years is refused with a log line, and gives fallback too.
double delaySeconds(const char* key, double fallback);

}  // namespace app::deployment
