/*
 * Exercises the typed settings, the key-value store beneath them and the JSON file beneath that.
 * Two tables of member pointers drive the Boolean and date tests, so one loop body takes each
 * listed property through getter, setter, store and file. The other tests cover mistyped values,
 * the per-identifier dictionary of extension settings and a damaged file. Each test sets up its
 * own scoped storage first, and within a test the order of steps matters, since later expectations
 * build on values stored earlier.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include "app/services/settings.h"
#include "platform/defaults/user_defaults.h"
#include "tests/app/support/scoped_settings.h"

using app::Settings;
using app_testing::ScopedSettings;

namespace {

// One Boolean setting: its getter and setter, the key it is stored under, and its value when
// absent.
struct BooleanSetting {
    // Only labels failures through SCOPED_TRACE; nothing is looked up by it.
    const char* name;
    // The literal stored key. Values already saved can be found under this text alone, so renaming
    // a property must leave it as it is.
    const char* key;
    bool (Settings::*get)() const;
    void (Settings::*set)(bool);
    // The loop writes the opposite of this first, so a stored value can't be mistaken for the
    // default.
    bool absentValue;
};

// The rows that are true when absent matter most: an invalid QVariant converts to false, so only
// they catch a getter that drops its default.
const BooleanSetting kBooleans[] = {
    {"firstSignUpPerformed", "FirstSignUpPerformed", &Settings::firstSignUpPerformed, &Settings::setFirstSignUpPerformed, false},
    {"darkWebBreachesHintsShown", "DarkWebHintsBreachesHintShown", &Settings::darkWebBreachesHintsShown,
     &Settings::setDarkWebBreachesHintsShown, false},
    {"darkWebDetailsHintShown", "DarkWebHintsDetailsHintShown", &Settings::darkWebDetailsHintShown,
     &Settings::setDarkWebDetailsHintShown, false},
    {"debugLogsEnabled", "DebugLogsEnabled", &Settings::debugLogsEnabled, &Settings::setDebugLogsEnabled, false},
    {"vpnConsentGranted", "VPNConsentGranted", &Settings::vpnConsentGranted, &Settings::setVpnConsentGranted, false},
    {"autoLaunchConsentGranted", "AutoLaunchConsentGranted", &Settings::autoLaunchConsentGranted,
     &Settings::setAutoLaunchConsentGranted, false},
    {"launchAtStartupEnabled", "launchAtStartupEnabled", &Settings::launchAtStartupEnabled, &Settings::setLaunchAtStartupEnabled, false},
    {"statusItemEnabled", "statusItemEnabled", &Settings::statusItemEnabled, &Settings::setStatusItemEnabled, true},
    {"statisticEnabled", "statisticEnabled", &Settings::statisticEnabled, &Settings::setStatisticEnabled, false},
    {"firstStatisticEventReported", "FirstStatisticEventReported", &Settings::firstStatisticEventReported,
     &Settings::setFirstStatisticEventReported, false},
    {"runningInBackgroundAlertSuppressed", "SuppressRunningInBackgroundAlert", &Settings::runningInBackgroundAlertSuppressed,
     &Settings::setRunningInBackgroundAlertSuppressed, false},
    {"runningInBackgroundAllowed", "RunningInBackgroundAllowed", &Settings::runningInBackgroundAllowed,
     &Settings::setRunningInBackgroundAllowed, false},
    {"secureConnectionStatusNotificationEnabled", "secureConnectionStatusNotificationEnabled",
     &Settings::secureConnectionStatusNotificationEnabled, &Settings::setSecureConnectionStatusNotificationEnabled, true},
    {"newCredentialsNotificationEnabled", "newCredentialsNotification", &Settings::newCredentialsNotificationEnabled,
     &Settings::setNewCredentialsNotificationEnabled, true},
    {"newBreachNotificationEnabled", "newBreachNotificationEnabled", &Settings::newBreachNotificationEnabled,
     &Settings::setNewBreachNotificationEnabled, true},
    {"shareUserDataNotificationCompleted", "shareUserDataNotificationCompleted", &Settings::shareUserDataNotificationCompleted,
     &Settings::setShareUserDataNotificationCompleted, false},
};

// There is no default column because an absent date reads as std::nullopt, and the setter takes an
// optional so that the same value can clear it.
struct DateSetting {
    const char* name;
    const char* key;
    std::optional<QDateTime> (Settings::*get)() const;
    void (Settings::*set)(const std::optional<QDateTime>&);
};

// Key and property differ here too: lastHartbeatDate is stored under LastHeartbeat.
const DateSetting kDates[] = {
    {"lastHartbeatDate", "LastHeartbeat", &Settings::lastHartbeatDate, &Settings::setLastHartbeatDate},
    {"lastFeedbackNotificationDate", "LastFeedbackNotificationDate", &Settings::lastFeedbackNotificationDate,
     &Settings::setLastFeedbackNotificationDate},
    {"onboardingFinishDate", "OnboardingFinishDate", &Settings::onboardingFinishDate, &Settings::setOnboardingFinishDate},
    {"firstLaunchDate", "FirstLaunchDate", &Settings::firstLaunchDate, &Settings::setFirstLaunchDate},
    {"firstLoginDate", "FirstLoginDate", &Settings::firstLoginDate, &Settings::setFirstLoginDate},
    {"NPSSurveyCompletedDate", "NPSSurveyCompleted", &Settings::NPSSurveyCompletedDate, &Settings::setNPSSurveyCompletedDate},
};

// A fixed instant in UTC, so the time zone of the machine has no effect. The 400 milliseconds make
// the round trip fail if the stored form drops fractions of a second.
QDateTime someDate() { return QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30, 400), Qt::UTC); }

}  // namespace

// Each setting reads its default on a fresh store, reads back what was written, and is stored
// under its own key (not under the property's name), flushed to the file before the setter
// returns.
TEST(Settings, BooleansReadTheirDefaultAndWriteThroughUnderTheirKey) {
    ScopedSettings scoped;
    Settings& settings = scoped.settings();
    // The rows share one store, so the fresh-store check holds only while no two rows use the same
    // key.
    for (const auto& row : kBooleans) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ((settings.*row.get)(), row.absentValue) << "fresh store";
        (settings.*row.set)(!row.absentValue);
        EXPECT_EQ((settings.*row.get)(), !row.absentValue);
        // The getter could be answered from memory; reading the file shows that the write got
        // there.
        EXPECT_EQ(scoped.fileContents().value(row.key), QVariant(!row.absentValue)) << "on disk when the setter returns";
        (settings.*row.set)(row.absentValue);
        EXPECT_EQ((settings.*row.get)(), row.absentValue) << "an explicit default is kept";
        EXPECT_TRUE(scoped.store().contains(row.key));
    }
    // The loop has written this property by now, so its value must sit under
    // newCredentialsNotification and nowhere under the property's own name.
    EXPECT_FALSE(scoped.store().contains("newCredentialsNotificationEnabled"));
}

// "Nothing" in the test's name is std::nullopt: setting it removes the key, whereas a Boolean set
// to its default keeps its key.
TEST(Settings, DatesRoundTripAndNothingRemovesTheKey) {
    ScopedSettings scoped;
    Settings& settings = scoped.settings();
    for (const auto& row : kDates) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ((settings.*row.get)(), std::nullopt) << "fresh store";
        (settings.*row.set)(someDate());
        EXPECT_EQ((settings.*row.get)(), someDate());
        // Checks presence and not the value, so the test holds whatever form the store gives a
        // date in JSON, which has no date type.
        EXPECT_TRUE(scoped.fileContents().contains(row.key)) << "on disk when the setter returns";
        (settings.*row.set)(std::nullopt);
        EXPECT_EQ((settings.*row.get)(), std::nullopt);
        EXPECT_FALSE(scoped.store().contains(row.key));
        // The removal must reach the file as well, or the old date would return when the file is
        // next loaded.
        EXPECT_FALSE(scoped.fileContents().contains(row.key));
    }
}

// The fraction is dropped on reading, not on writing, so the file keeps it and callers of the
// getter see whole seconds.
TEST(Settings, RescanIntervalIsWholeSeconds) {
    ScopedSettings scoped;
    Settings& settings = scoped.settings();
    EXPECT_EQ(settings.exposedDataScanRescanTimeInterval(), 0.0);
    settings.setExposedDataScanRescanTimeInterval(90.7);
    EXPECT_EQ(settings.exposedDataScanRescanTimeInterval(), 90.0);
    EXPECT_EQ(scoped.fileContents().value("ExposedDataScanRescanTimeInterval").toDouble(), 90.7) << "stored as given";
    // Tells truncation toward zero from rounding down: a floor would turn -3.9 into -4. The 90.7
    // above rules out rounding to nearest, which would give 91.
    settings.setExposedDataScanRescanTimeInterval(-3.9);
    EXPECT_EQ(settings.exposedDataScanRescanTimeInterval(), -3.0);
}

// A value of the wrong kind reads as the setting's default; numbers and the texts the store
// takes for Booleans read as Booleans.
TEST(Settings, StoredValuesOfOtherKindsReadAsTheDefault) {
    ScopedSettings scoped;
    Settings& settings = scoped.settings();
    auto& store = scoped.store();
    // Each value goes in through the raw store, past the typed setters, which could not write such
    // kinds.
    struct Case {
        const char* what;
        const char* key;
        QVariant stored;
        // Wraps a getter so that Booleans, numbers and the presence of an optional fit one table.
        // It runs in the loop, after the value is stored.
        std::function<QVariant()> read;
        QVariant expected;
    };
    // Numbers are true unless zero, so 2 reads as true and 0.0 as false. A text that is not
    // accepted reads as false even where the default is true, as "maybe" shows, while a dictionary
    // there gives the default. The rescan interval takes numbers only: 600 reads as 600.0, but the
    // text "90" as 0.
    const Case cases[] = {
        {"a dictionary for a true-by-default switch", "statusItemEnabled", QVariantMap{{"a", 1}},
         [&] { return settings.statusItemEnabled(); }, true},
        {"a date for a Boolean", "statisticEnabled", someDate(), [&] { return settings.statisticEnabled(); }, false},
        {"a number for a Boolean", "statisticEnabled", 2, [&] { return settings.statisticEnabled(); }, true},
        {"zero for a true-by-default switch", "newCredentialsNotification", 0.0,
         [&] { return settings.newCredentialsNotificationEnabled(); }, false},
        {"\"YES\" for a Boolean", "VPNConsentGranted", "YES", [&] { return settings.vpnConsentGranted(); }, true},
        {"another text for a true-by-default switch", "newBreachNotificationEnabled", "maybe",
         [&] { return settings.newBreachNotificationEnabled(); }, false},
        {"a text for the heartbeat date", "LastHeartbeat", "2024-01-01",
         [&] { return QVariant::fromValue(settings.lastHartbeatDate().has_value()); }, false},
        {"a text for the onboarding date", "OnboardingFinishDate", "yesterday",
         [&] { return QVariant::fromValue(settings.onboardingFinishDate().has_value()); }, false},
        {"a text for the rescan interval", "ExposedDataScanRescanTimeInterval", "90",
         [&] { return settings.exposedDataScanRescanTimeInterval(); }, 0.0},
        {"an integer for the rescan interval", "ExposedDataScanRescanTimeInterval", 600,
         [&] { return settings.exposedDataScanRescanTimeInterval(); }, 600.0},
        {"a list for the extension settings", "BrowserExtensions", QVariantList{1, 2},
         [&] { return QVariant::fromValue(settings.browserExtensionsDefaults().has_value()); }, false},
    };
    for (const auto& c : cases) {
        // Stops the test if the store refuses a value, since the read would then see whatever was
        // there before.
        ASSERT_TRUE(store.setValue(c.key, c.stored)) << c.what;
        EXPECT_EQ(c.read(), c.expected) << c.what;
    }
}

// The entries sit in one dictionary under BrowserExtensions. setDefaults merges into an entry;
// setBrowserExtensionsDefaultsObject stores a value as the entry, or removes it.
TEST(Settings, BrowserExtensionSettingsMergePerIdentifier) {
    ScopedSettings scoped;
    Settings& settings = scoped.settings();
    EXPECT_EQ(settings.browserExtensionsDefaults(), std::nullopt);
    EXPECT_EQ(settings.defaultsForExtensionIdentifier("ext"), std::nullopt);

    settings.setDefaults(QVariantMap{{"a", 0}, {"b", 2}}, "ext");
    EXPECT_EQ(settings.defaultsForExtensionIdentifier("ext"), (QVariantMap{{"a", 0}, {"b", 2}})) << "a new entry is stored as given";
    // A key in both maps takes the new value and one missing from the new map survives, so {a:0,
    // b:2} with {a:1} gives {a:1, b:2}.
    settings.setDefaults(QVariantMap{{"a", 1}}, "ext");
    EXPECT_EQ(settings.defaultsForExtensionIdentifier("ext"), (QVariantMap{{"a", 1}, {"b", 2}}));
    // Unlike the date setters, std::nullopt here removes nothing.
    settings.setDefaults(std::nullopt, "ext");
    settings.setDefaults(QVariantMap{{"a", 5}}, "");
    EXPECT_EQ(settings.defaultsForExtensionIdentifier("ext"), (QVariantMap{{"a", 1}, {"b", 2}})) << "nothing merged, nothing removed";

    settings.setBrowserExtensionsDefaultsObject(QVariantMap{{"c", 3}}, "other");
    // An entry need not be a dictionary. Reading this one as such gives std::nullopt, yet it stays
    // stored, as the keys() check shows.
    settings.setBrowserExtensionsDefaultsObject("not a dictionary", "odd");
    EXPECT_EQ(settings.defaultsForExtensionIdentifier("other"), (QVariantMap{{"c", 3}}));
    EXPECT_EQ(settings.defaultsForExtensionIdentifier("odd"), std::nullopt);
    // An invalid QVariant removes this one entry. The remaining keys compare in a fixed order
    // because QVariantMap sorts them.
    settings.setBrowserExtensionsDefaultsObject(QVariant(), "other");
    EXPECT_EQ(settings.browserExtensionsDefaults()->keys(), (QStringList{"ext", "odd"}));

    settings.setBrowserExtensionsDefaults(std::nullopt);
    EXPECT_FALSE(scoped.store().contains("BrowserExtensions"));
}

// A settings file that is not JSON is moved aside with a log line, and the settings read their
// defaults from a fresh store that writes a new file.
TEST(Settings, DamagedFileIsMovedAsideAndDefaultsApply) {
    // Declared before the store and settings, so it outlives both. The path built below must match
    // the one the store derives from this home and the suite name.
    testing_support::ScopedXdgHome home;
    const QString suite = app_testing::testSuiteName();
    const QString folder = home.path() + "/config/app.quillon.corvane";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/" + suite + ".json";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Cut off after the comma, so it does not parse. It says false where the default is true,
        // so salvaging the readable part would fail the check below.
        file.write("{\"statusItemEnabled\": false,");
    }
    // Capturing starts before the store is built and ends after the first read, so the log line is
    // caught whichever of the two loads the file.
    testing::internal::CaptureStderr();
    platform::UserDefaults store(suite);
    Settings settings(store);
    EXPECT_TRUE(settings.statusItemEnabled());
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find(path.toStdString()), std::string::npos) << logged;
    // The wildcard covers the ending added to the moved file; one match means it was set aside
    // once.
    const QStringList aside = QDir(folder).entryList({suite + ".json.damaged-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1) << QDir(folder).entryList().join(", ").toStdString();

    settings.setStatisticEnabled(true);
    QFile rewritten(path);
    ASSERT_TRUE(rewritten.open(QIODevice::ReadOnly));
    // The match includes the space after the colon, so compact JSON would fail here although it
    // means the same.
    EXPECT_TRUE(rewritten.readAll().contains("\"statisticEnabled\": true"));
}
