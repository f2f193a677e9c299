#pragma once

#include <QString>

namespace app {

// The REST client's endpoint constants. The hosts and the payment key are deployment values
// (platform::DeploymentSettings, app::deployment).
class CWEndpointConfiguration {
public:
    CWEndpointConfiguration() = delete;

    // "https://" + the API host, no path and no trailing slash; the deployment value
    // "apiBaseUrl" (the stand-in) instead when set, its trailing slashes removed.
    static QString endpointURL();
    static QString endpointVersion();  // "/api/v1"
    // The payment provider's API base, ending in "/v1".
    static QString stripeURL();
    static QString stripeAPIVersion();  // "2018-02-28"
    static QString stripeAPIKey();      // the publishable key (deployment value)
    // "https://" + the statistics host + "/event"; nothing reads it.
    static QString statisticEndpointURL();
    // The deployment value "updateFeedUrl"; the software updater reads it through
    // deployment::updateFeedUrl().
    static QString updateEndpointURL();
};

}  // namespace app
