// The delays of the nudges and the survey read from the deployment values: a value that would
// overflow the millisecond counts they become (not finite, huge) or that is no delay at all is
// refused with a log line, and the default stays.
#include <gtest/gtest.h>

#include <QString>

#include "app/services/app_deployment.h"
#include "platform/core/deployment.h"

namespace {

TEST(DeploymentDelays, OnlyFiniteDelaysFromZeroToTenYearsAreTaken) {
    const QByteArray savedFile = qgetenv("QUILLON_DEPLOYMENT_FILE");
    const QByteArray savedDelay = qgetenv("QUILLON_SURVEY_DELAY");
    qputenv("QUILLON_DEPLOYMENT_FILE", QByteArray("/nonexistent/deployment.json"));
    constexpr double kDefault = 21600;
    const struct {
        const char* value;
        double seconds;
        bool logged;
    } cases[] = {
        {"", kDefault, false},
        {"60", 60, false},
        {" 90.5 ", 90.5, false},
        {"0", 0, false},
        {"315360000", 315360000, false},  // ten years of 365 days
        {"1e300", kDefault, true},
        {"inf", kDefault, true},
        {"-inf", kDefault, true},
        {"nan", kDefault, true},
        {"-1", kDefault, true},
        {"soon", kDefault, true},
        {"4e8", kDefault, true},  // about 12.7 years
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        qputenv("QUILLON_SURVEY_DELAY", QByteArray(c.value));
        platform::DeploymentSettings::reload();
        testing::internal::CaptureStderr();
        const double seconds = app::deployment::delaySeconds("surveyDelay", kDefault);
        const QString log = QString::fromStdString(testing::internal::GetCapturedStderr());
        EXPECT_EQ(seconds, c.seconds);
        EXPECT_EQ(log.contains(QStringLiteral("surveyDelay")), c.logged) << log.toStdString();
    }
    qputenv("QUILLON_DEPLOYMENT_FILE", savedFile);
    qputenv("QUILLON_SURVEY_DELAY", savedDelay);
    if (savedFile.isEmpty()) qunsetenv("QUILLON_DEPLOYMENT_FILE");
    if (savedDelay.isEmpty()) qunsetenv("QUILLON_SURVEY_DELAY");
    platform::DeploymentSettings::reload();
}

}  // namespace
