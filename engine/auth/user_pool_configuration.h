#pragma once

#include <QUrl>
#include <string>

namespace engine {

// Where the user pool is and which app client speaks to it. All five are deployment values
// (platform/core/deployment.h); the client secret is never compiled in beyond the deployment
// defaults.
struct UserPoolConfiguration {
    std::string endpoint;      // "userPoolEndpoint": used as given when set (the local stand-in)
    std::string region;        // "userPoolRegion"
    std::string poolId;        // "userPoolId", e.g. "us-east-1_AbC123"
    std::string clientId;      // "userPoolClientId"
    std::string clientSecret;  // "userPoolClientSecret"

    // The five values from the process-wide deployment settings.
    static UserPoolConfiguration fromDeployment();

    // The endpoint as given when set, else "https://cognito-idp.<region>.amazonaws.com/".
    QUrl endpointURL() const;
};

}  // namespace engine
