#pragma once

#include <QString>
#include <QUrl>

#include "engine/auth/user_pool_configuration.h"

namespace app {

// The server side as the deployment settings name it (platform::DeploymentSettings): the hosted
// user pool and the REST API host that the application hands to the Engine, and the statistics
// collector. A development run points these at the local stand-in through the deployment values
// "userPoolEndpoint", "apiBaseUrl" and "statisticsEndpoint".
struct ServerEnvironment {
    // The user pool and its app client ("userPoolEndpoint", "userPoolRegion", "userPoolId",
    // "userPoolClientId", "userPoolClientSecret"; the production client id and secret are the
    // defaults of the last two).
    static engine::UserPoolConfiguration cognitoConfiguration();
    // The REST API host name, without scheme or path ("apiHost").
    static QString endpointConfiguration();
    // The statistics endpoint without scheme: the host ("statisticsHost") followed by "/event".
    static QString statisticEndpointConfiguration();
    // Where statistics are uploaded: "statisticsEndpoint" when set, else "https://" followed by
    // statisticEndpointConfiguration(). An empty URL when that is not an http or https URL with
    // a host (nothing is then uploaded).
    static QUrl statisticsURL();
};

}  // namespace app
