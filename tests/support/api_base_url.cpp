/*
 * Swaps two environment variables and reloads the deployment settings on construction, then puts
 * the saved values back and reloads again on destruction.
 */
#include "tests/support/api_base_url.h"

#include "platform/core/deployment.h"

namespace testing_support {

namespace {

// Keeps unset (nullopt) apart from set but empty (an empty array), so restoring unsets only what
// was unset before.
std::optional<QByteArray> environmentValue(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return qgetenv(name);
}

void restoreEnvironmentValue(const char* name, const std::optional<QByteArray>& value) {
    if (value) qputenv(name, *value);
    else qunsetenv(name);
}

}  // namespace

ScopedApiBaseUrl::ScopedApiBaseUrl(const QUrl& baseUrl)
    : previousFile_(environmentValue("QUILLON_DEPLOYMENT_FILE")), previousUrl_(environmentValue("QUILLON_API_BASE_URL")) {
    qputenv("QUILLON_DEPLOYMENT_FILE", QByteArray("/nonexistent/deployment.json"));
    qputenv("QUILLON_API_BASE_URL", baseUrl.toEncoded());
    platform::DeploymentSettings::reload();
}

ScopedApiBaseUrl::~ScopedApiBaseUrl() {
    restoreEnvironmentValue("QUILLON_DEPLOYMENT_FILE", previousFile_);
    restoreEnvironmentValue("QUILLON_API_BASE_URL", previousUrl_);
    // Must follow both restores, or the reload would still see the temporary values.
    platform::DeploymentSettings::reload();
}

}  // namespace testing_support
