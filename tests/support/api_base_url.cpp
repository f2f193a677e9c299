#include "tests/support/api_base_url.h"

#include <QByteArray>

#include "platform/core/deployment.h"

namespace testing_support {

ScopedApiBaseUrl::ScopedApiBaseUrl(const QUrl& baseUrl) {
    qputenv("QUILLON_DEPLOYMENT_FILE", QByteArray("/nonexistent/deployment.json"));
    qputenv("QUILLON_API_BASE_URL", baseUrl.toEncoded());
    platform::DeploymentSettings::reload();
}

ScopedApiBaseUrl::~ScopedApiBaseUrl() {
    qunsetenv("QUILLON_DEPLOYMENT_FILE");
    qunsetenv("QUILLON_API_BASE_URL");
    platform::DeploymentSettings::reload();
}

}  // namespace testing_support
