/*
 * Checks how deployment settings are resolved: built-in defaults, then one JSON file over them,
 * then environment variables over both. A test arranges files and variables, calls reload(), and
 * reads the result through shared(); changes made after a reload do not show until the next one.
 * One table of keys, variables and defaults drives both the fixture's clean-up of the environment
 * and the tests that walk through all the settings. Log output is checked by capturing stderr
 * around the call expected to write it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/core/deployment.h"
#include "platform/core/paths.h"
#include "tests/support/temp_dir.h"

using platform::DeploymentSettings;

namespace {

// The fixture keeps the env pointer in saved_ without copying the text, so it has to outlive the
// test; string literals do.
struct Row {
    const char* key;
    const char* env;
    // nullptr means the default is checked by its form only. An empty string is a real
    // expectation: the default is empty.
    const char* defaultValue;
};

// SetUp clears just the variables listed here, so a setting without a row could leak in from the
// shell and change results.
const Row kRows[] = {
    {"apiHost", "QUILLON_API_HOST", "api.quillon.app"},
    {"apiBaseUrl", "QUILLON_API_BASE_URL", ""},
    {"userPoolRegion", "QUILLON_USER_POOL_REGION", "us-east-1"},
    {"userPoolId", "QUILLON_USER_POOL_ID", ""},
    {"userPoolClientId", "QUILLON_USER_POOL_CLIENT_ID", "m2xv8kqt5hzr3wyp9bna7ecg4s"},
    // The production app client secret: checked by its form, its value is not repeated here.
    {"userPoolClientSecret", "QUILLON_USER_POOL_CLIENT_SECRET", nullptr},
    {"userPoolEndpoint", "QUILLON_USER_POOL_ENDPOINT", ""},
    {"statisticsHost", "QUILLON_STATISTICS_HOST", "stats.quillon.app"},
    {"statisticsEndpoint", "QUILLON_STATISTICS_ENDPOINT", ""},
    {"serverListUrl", "QUILLON_SERVER_LIST_URL", ""},
    {"paymentHost", "QUILLON_PAYMENT_HOST", "api.stripe.com"},
    {"paymentPublishableKey", "QUILLON_PAYMENT_PUBLISHABLE_KEY", "pk_live_Tz8mQw3PxLk5Vr2Nd7Hy4Jb9"},
    {"paymentBaseUrl", "QUILLON_PAYMENT_BASE_URL", ""},
    {"extensionOrigins", "QUILLON_EXTENSION_ORIGINS", ""},
    {"updateFeedUrl", "QUILLON_UPDATE_FEED_URL", "https://quillon.app/installers/linux/update.xml"},
    {"reachabilityProbeUrl", "QUILLON_REACHABILITY_PROBE_URL", "https://www.wikipedia.org/"},
    {"faviconServiceUrl", "QUILLON_FAVICON_SERVICE_URL", "https://www.google.com"},
    {"socialNetworkOrigin", "QUILLON_SOCIAL_NETWORK_ORIGIN", "https://www.facebook.com"},
    {"socialNetworkAppId", "QUILLON_SOCIAL_NETWORK_APP_ID", ""},
    {"shareDataNudgeDelay", "QUILLON_SHARE_DATA_NUDGE_DELAY", ""},
    {"addEmailNudgeDelay", "QUILLON_ADD_EMAIL_NUDGE_DELAY", ""},
    {"surveyDelay", "QUILLON_SURVEY_DELAY", ""},
};

// Clears every deployment variable (a developer's shell may set some) and gives the test its own
// XDG folders; restores both afterwards.
class DeploymentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This variable names a file and is no setting, so it has no row. Left set, it would win
        // over the user file that the tests write.
        saved_.emplace_back("QUILLON_DEPLOYMENT_FILE", qgetenv("QUILLON_DEPLOYMENT_FILE"));
        qunsetenv("QUILLON_DEPLOYMENT_FILE");
        for (const Row& row : kRows) {
            // qgetenv gives a null array for an unset variable and a non-null empty one for a
            // variable set to nothing; TearDown needs that difference to restore each state.
            saved_.emplace_back(row.env, qgetenv(row.env));
            qunsetenv(row.env);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value.isNull()) qunsetenv(name);
            else qputenv(name, value);
        }
        // Has to follow the loop: a reload before it would read the test's own variables into the
        // shared settings again.
        DeploymentSettings::reload();
    }

    // This path lies outside the temporary home, so the fixture cannot hide such a file; the test
    // of pure defaults skips itself instead.
    static bool systemFileExists() { return QFileInfo::exists("/etc/app.quillon.corvane/deployment.json"); }

    // Replaces earlier content, so a test can call it repeatedly for one path. The QFile closes on
    // return, which puts the content on disk before the caller reloads.
    QString writeFile(const QString& path, const QByteArray& content) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        return path;
    }
    // Compared as text with sourcePath(), so it must be spelled exactly as the settings build it.
    QString userFile() const { return home_.path() + "/config/app.quillon.corvane/deployment.json"; }

    // As a member it is made before SetUp and removed after TearDown, so the folders exist for the
    // whole test.
    testing_support::ScopedXdgHome home_;
    std::vector<std::pair<const char*, QByteArray>> saved_;
};

}  // namespace

TEST_F(DeploymentTest, BuiltInDefaultsWhenThereIsNoFile) {
    if (systemFileExists()) GTEST_SKIP() << "this machine has a system-wide deployment file";
    DeploymentSettings::reload();
    const auto& settings = DeploymentSettings::shared();
    for (const Row& row : kRows) {
        if (row.defaultValue) {
            EXPECT_EQ(settings.value(row.key), QString(row.defaultValue)) << row.key;
        } else {
            // Expects 51 lowercase letters or digits. A failure prints the key and not the value.
            EXPECT_TRUE(QRegularExpression("^[a-z0-9]{51}$").match(settings.value(row.key)).hasMatch()) << row.key;
        }
    }
    // An empty path means that no file was used.
    EXPECT_TRUE(settings.sourcePath().isEmpty());
    EXPECT_TRUE(settings.list("extensionOrigins").isEmpty());
}

TEST_F(DeploymentTest, UserFileValuesReplaceTheDefaults) {
    writeFile(userFile(), R"({"apiHost": "api.example.test", "userPoolId": "us-east-1_TEST",
        "extensionOrigins": ["chrome-extension://abc", "moz-extension://def"], "serverListUrl": "http://127.0.0.1:9/servers"})");
    DeploymentSettings::reload();
    const auto& settings = DeploymentSettings::shared();
    EXPECT_EQ(settings.sourcePath(), userFile());
    EXPECT_EQ(settings.value("apiHost"), "api.example.test");
    EXPECT_EQ(settings.value("userPoolId"), "us-east-1_TEST");
    EXPECT_EQ(settings.value("userPoolRegion"), "us-east-1");  // not in the file: default
    // A JSON array comes back as a list in the file's order.
    EXPECT_EQ(settings.list("extensionOrigins"), QStringList({"chrome-extension://abc", "moz-extension://def"}));
    EXPECT_EQ(settings.value("serverListUrl"), "http://127.0.0.1:9/servers");
}

TEST_F(DeploymentTest, NamedFileComesFirst) {
    writeFile(userFile(), R"({"apiHost": "from.user.file"})");
    // The text form of a list is split at commas, trimmed, and emptied of blanks: " a , ,b " gives
    // a and b.
    const QString named = writeFile(home_.path() + "/named.json", R"({"apiHost": "from.named.file", "extensionOrigins": " a , ,b "})");
    qputenv("QUILLON_DEPLOYMENT_FILE", named.toUtf8());
    DeploymentSettings::reload();
    EXPECT_EQ(DeploymentSettings::shared().value("apiHost"), "from.named.file");
    EXPECT_EQ(DeploymentSettings::shared().sourcePath(), named);
    EXPECT_EQ(DeploymentSettings::shared().list("extensionOrigins"), QStringList({"a", "b"}));
}

TEST_F(DeploymentTest, MissingNamedFileMeansDefaultsNotAnotherFile) {
    // A valid user file is present on purpose: falling back to it would show up as from.user.file.
    writeFile(userFile(), R"({"apiHost": "from.user.file"})");
    qputenv("QUILLON_DEPLOYMENT_FILE", (home_.path() + "/absent.json").toUtf8());
    testing::internal::CaptureStderr();
    DeploymentSettings::reload();
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(DeploymentSettings::shared().value("apiHost"), "api.quillon.app");
    EXPECT_NE(out.find("does not exist"), std::string::npos) << out;
}

TEST_F(DeploymentTest, EnvironmentOverridesFileAndDefaults) {
    // Covers three pairings: apiHost is in the file only, apiBaseUrl in both file and environment,
    // and the client secret in the environment over its default.
    writeFile(userFile(), R"({"apiHost": "from.file", "apiBaseUrl": "http://127.0.0.1:1"})");
    qputenv("QUILLON_API_BASE_URL", "http://127.0.0.1:4321");
    qputenv("QUILLON_USER_POOL_CLIENT_SECRET", "fake-secret");
    DeploymentSettings::reload();
    const auto& settings = DeploymentSettings::shared();
    EXPECT_EQ(settings.value("apiHost"), "from.file");
    EXPECT_EQ(settings.value("apiBaseUrl"), "http://127.0.0.1:4321");
    EXPECT_EQ(settings.value("userPoolClientSecret"), "fake-secret");
}

TEST_F(DeploymentTest, EveryKeyHasItsUpperSnakeCaseVariable) {
    // The value contains the variable's own name, so a key wired to another key's variable fails
    // the comparison.
    for (const Row& row : kRows) qputenv(row.env, QByteArray("value of ") + row.env);
    DeploymentSettings::reload();
    for (const Row& row : kRows)
        EXPECT_EQ(DeploymentSettings::shared().value(row.key), QString("value of ") + row.env) << row.key;
}

TEST_F(DeploymentTest, AnEmptyVariableStillOverrides) {
    writeFile(userFile(), R"({"apiBaseUrl": "http://127.0.0.1:1"})");
    // Set but empty still counts as set: the result must be empty, not the file's address.
    qputenv("QUILLON_API_BASE_URL", "");
    DeploymentSettings::reload();
    EXPECT_EQ(DeploymentSettings::shared().value("apiBaseUrl"), "");
}

TEST_F(DeploymentTest, MalformedFileIsLoggedAndDefaultsAreUsed) {
    // In turn: a truncated object, valid JSON that is an array, an empty file, and bytes that are
    // not UTF-8. They share one message.
    for (const QByteArray& content : {QByteArray("{\"apiHost\": "), QByteArray("[\"apiHost\"]"), QByteArray(""), QByteArray("\xff\xfe")}) {
        writeFile(userFile(), content);
        qputenv("QUILLON_USER_POOL_REGION", "eu-west-1");
        testing::internal::CaptureStderr();
        DeploymentSettings::reload();
        const std::string out = testing::internal::GetCapturedStderr();
        const auto& settings = DeploymentSettings::shared();
        EXPECT_EQ(settings.value("apiHost"), "api.quillon.app") << content.toStdString();
        EXPECT_EQ(settings.value("userPoolRegion"), "eu-west-1");  // the environment still applies
        EXPECT_TRUE(settings.sourcePath().isEmpty());
        EXPECT_NE(out.find("not a JSON object"), std::string::npos) << out;
        // The message must name the file, so that its owner can find it.
        EXPECT_NE(out.find(userFile().toStdString()), std::string::npos) << out;
    }
}

TEST_F(DeploymentTest, UnknownKeysAndNonTextValuesAreLoggedAndIgnored) {
    writeFile(userFile(), R"({"apiHots": "typo.example", "apiHost": {"nested": 1}, "userPoolId": 12})");
    testing::internal::CaptureStderr();
    DeploymentSettings::reload();
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(DeploymentSettings::shared().value("apiHost"), "api.quillon.app");
    // A number is taken as its text, 12 becoming "12"; the nested object above is what falls back
    // to the default.
    EXPECT_EQ(DeploymentSettings::shared().value("userPoolId"), "12");
    EXPECT_NE(out.find("apiHots"), std::string::npos) << out;
    EXPECT_EQ(out.find("typo.example"), std::string::npos) << "values are not logged";
    testing::internal::CaptureStderr();
    // An unknown key is reported when it is looked up, not on reload, hence the second capture.
    EXPECT_EQ(DeploymentSettings::shared().value("noSuchKey"), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("noSuchKey"), std::string::npos);
}

TEST_F(DeploymentTest, ReferencesStayValidAcrossReload) {
    qputenv("QUILLON_API_HOST", "first.example");
    DeploymentSettings::reload();
    const DeploymentSettings& before = DeploymentSettings::shared();
    qputenv("QUILLON_API_HOST", "second.example");
    DeploymentSettings::reload();
    // before is a reference, so this reads the old object: reload() must neither overwrite nor
    // destroy it while callers may hold it.
    EXPECT_EQ(before.value("apiHost"), "first.example");
    EXPECT_EQ(DeploymentSettings::shared().value("apiHost"), "second.example");
}
