/*
 * Checks which pool settings, hosts and URLs ServerEnvironment gives for a known set of deployment
 * values. The values come from process-wide environment variables that DeploymentSettings takes in
 * on reload, so a change counts only after a reload. Each test therefore holds a ScopedDeployment
 * while it reads the static getters; its destructor puts the variables back and reloads. Two of
 * these must not overlap in different threads, since they share that state.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>

#include <map>

#include "app/services/statistics/server_environment.h"
#include "platform/core/deployment.h"
#include "tests/support/temp_dir.h"

using app::ServerEnvironment;

namespace {

// Deployment values from the environment only (no file), restored afterwards.
class ScopedDeployment {
public:
    // A name passed in values has to be one of those remembered here, because only these are
    // restored afterwards.
    explicit ScopedDeployment(const std::map<QByteArray, QByteArray>& values) {
        remember("QUILLON_DEPLOYMENT_FILE");
        // A path with no file behind it keeps a deployment file on the developer's machine from
        // supplying values.
        qputenv("QUILLON_DEPLOYMENT_FILE", "/nonexistent/deployment.json");
        for (const char* name : {"QUILLON_API_HOST", "QUILLON_API_BASE_URL", "QUILLON_USER_POOL_ENDPOINT", "QUILLON_USER_POOL_REGION",
                                 "QUILLON_USER_POOL_ID", "QUILLON_USER_POOL_CLIENT_ID", "QUILLON_USER_POOL_CLIENT_SECRET",
                                 "QUILLON_STATISTICS_HOST", "QUILLON_STATISTICS_ENDPOINT"}) {
            // Saved before it is cleared, or the destructor would have nothing to put back.
            remember(name);
            qunsetenv(name);
        }
        // Set after the clearing loop, which would otherwise remove them again.
        for (const auto& [name, value] : values) qputenv(name.constData(), value);
        // Capturing has to be ended below before another capture can begin; the captured text is
        // dropped.
        testing::internal::CaptureStderr();  // the missing file is logged
        platform::DeploymentSettings::reload();
        testing::internal::GetCapturedStderr();
    }
    ~ScopedDeployment() {
        // A null value marks a variable that was not set before, so it is removed instead of being
        // left behind as an empty one.
        for (const auto& [name, value] : saved_) {
            if (value.isNull()) qunsetenv(name.constData());
            else qputenv(name.constData(), value);
        }
        // Without this second reload, later tests would go on reading this test's values.
        platform::DeploymentSettings::reload();
    }

private:
    void remember(const char* name) { saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray()); }
    std::vector<std::pair<QByteArray, QByteArray>> saved_;
};

}  // namespace

// Without a deployment file the production values apply: the app client of the hosted pool, the
// API host and the statistics collector over HTTPS.
TEST(ServerEnvironment, ProductionDefaults) {
    ScopedDeployment deployment({});
    const auto pool = ServerEnvironment::cognitoConfiguration();
    EXPECT_EQ(pool.clientId, "m2xv8kqt5hzr3wyp9bna7ecg4s");
    // The secret's value is not repeated here; its form is the production one.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-z0-9]{51}$")).match(QString::fromStdString(pool.clientSecret)).hasMatch());
    EXPECT_EQ(pool.endpointURL(), QUrl(QStringLiteral("https://cognito-idp.us-east-1.amazonaws.com/")));
    EXPECT_EQ(ServerEnvironment::endpointConfiguration(), QStringLiteral("api.quillon.app"));
    // This form is host and path without a scheme, while statisticsURL() gives the complete
    // address.
    EXPECT_EQ(ServerEnvironment::statisticEndpointConfiguration(), QStringLiteral("stats.quillon.app/event"));
    EXPECT_EQ(ServerEnvironment::statisticsURL(), QUrl(QStringLiteral("https://stats.quillon.app/event")));
}

// A development run points every service at the local stand-in through the deployment values.
TEST(ServerEnvironment, DevelopmentRunPointsAtTheStandIn) {
    // The statistics endpoint and host differ on purpose, to show which getter follows which
    // value.
    ScopedDeployment deployment({{"QUILLON_USER_POOL_ENDPOINT", "http://127.0.0.1:4567/"},
                                 {"QUILLON_USER_POOL_ID", "us-east-1_StandIn"},
                                 {"QUILLON_USER_POOL_CLIENT_ID", "standin-client"},
                                 {"QUILLON_USER_POOL_CLIENT_SECRET", "standin-client-secret"},
                                 {"QUILLON_STATISTICS_ENDPOINT", "http://127.0.0.1:4567/event"},
                                 {"QUILLON_STATISTICS_HOST", "stats.example.test"},
                                 {"QUILLON_API_HOST", "api.example.test"}});
    const auto pool = ServerEnvironment::cognitoConfiguration();
    EXPECT_EQ(pool.endpointURL(), QUrl(QStringLiteral("http://127.0.0.1:4567/")));
    EXPECT_EQ(pool.poolId, "us-east-1_StandIn");
    EXPECT_EQ(pool.clientId, "standin-client");
    EXPECT_EQ(pool.clientSecret, "standin-client-secret");
    EXPECT_EQ(ServerEnvironment::endpointConfiguration(), QStringLiteral("api.example.test"));
    // Comes from the host value with "/event" added; the endpoint value does not affect it.
    EXPECT_EQ(ServerEnvironment::statisticEndpointConfiguration(), QStringLiteral("stats.example.test/event"));
    // The endpoint value is used whole and wins over the host, and plain http is accepted here.
    EXPECT_EQ(ServerEnvironment::statisticsURL(), QUrl(QStringLiteral("http://127.0.0.1:4567/event")));
}

// An unusable value gives an empty URL and does not fall back to the production collector. The
// three endpoints fail in different ways: a scheme other than http or https, text that is not a
// URL, and a web URL without a host.
TEST(ServerEnvironment, AStatisticsEndpointThatIsNoWebURLGivesNone) {
    for (const char* endpoint : {"ftp://127.0.0.1/event", "no url at all", "http:///event"}) {
        // Built anew in each round, so the previous endpoint is restored before the next one is
        // set.
        ScopedDeployment deployment(std::map<QByteArray, QByteArray>{{"QUILLON_STATISTICS_ENDPOINT", endpoint}});
        EXPECT_TRUE(ServerEnvironment::statisticsURL().isEmpty()) << endpoint;
    }
    // With no endpoint set the URL is formed from the host, and a host name cannot contain a
    // space.
    ScopedDeployment deployment(std::map<QByteArray, QByteArray>{{"QUILLON_STATISTICS_HOST", "bad host/x"}});
    EXPECT_TRUE(ServerEnvironment::statisticsURL().isEmpty());
}
