#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

#include "app/services/dictionary_writer.h"
#include "app/services/key_value_observable.h"

namespace platform {
class UserDefaults;
}

namespace app {

// Storage keys of the settings the shared layer owns.
namespace SettingsKeys {
inline constexpr const char* firstSignUpPerformed = "FirstSignUpPerformed";
inline constexpr const char* darkWebBreachesHintsShown = "DarkWebHintsBreachesHintShown";
inline constexpr const char* darkWebDetailsHintShown = "DarkWebHintsDetailsHintShown";
inline constexpr const char* debugLogsEnabled = "DebugLogsEnabled";
inline constexpr const char* vpnConsentGranted = "VPNConsentGranted";
inline constexpr const char* autoLaunchConsentGranted = "AutoLaunchConsentGranted";
inline constexpr const char* lastHartbeatDate = "LastHeartbeat";
inline constexpr const char* lastFeedbackNotificationDate = "LastFeedbackNotificationDate";
inline constexpr const char* statisticDeclinedDate = "StatisticDeclinedDate";
inline constexpr const char* onboardingFinishDate = "OnboardingFinishDate";
inline constexpr const char* firstLaunchDate = "FirstLaunchDate";
inline constexpr const char* firstLoginDate = "FirstLoginDate";
inline constexpr const char* NPSSurveyCompletedDate = "NPSSurveyCompleted";
inline constexpr const char* launchAtStartupEnabled = "launchAtStartupEnabled";
inline constexpr const char* statusItemEnabled = "statusItemEnabled";
inline constexpr const char* statisticEnabled = "statisticEnabled";
inline constexpr const char* firstStatisticEventReported = "FirstStatisticEventReported";
inline constexpr const char* runningInBackgroundAlertSuppressed = "SuppressRunningInBackgroundAlert";
inline constexpr const char* runningInBackgroundAllowed = "RunningInBackgroundAllowed";
inline constexpr const char* secureConnectionStatusNotificationEnabled = "secureConnectionStatusNotificationEnabled";
inline constexpr const char* newCredentialsNotificationEnabled = "newCredentialsNotification";
inline constexpr const char* newBreachNotificationEnabled = "newBreachNotificationEnabled";
inline constexpr const char* shareUserDataNotificationCompleted = "shareUserDataNotificationCompleted";
inline constexpr const char* exposedDataScanRescanTimeInterval = "ExposedDataScanRescanTimeInterval";
inline constexpr const char* browserExtensions = "BrowserExtensions";
inline constexpr const char* passwordResetAddresses = "PasswordResetAddresses";
inline constexpr const char* possiblePasswordResetAddresses = "PossiblePasswordResetAddresses";
inline constexpr const char* dataOpenedAddresses = "DataOpenedAddresses";
}  // namespace SettingsKeys

// How a stored value reads as a setting of a kind; an invalid QVariant is an absent value.
// A Boolean: a Boolean, a number (non-zero is true) or the texts "true", "yes" and "1" (any case,
// blanks around ignored) are true; other texts are false; absent and other kinds give absentValue.
bool booleanSetting(const QVariant& stored, bool absentValue);
// A date: only a stored date; anything else reads as none.
std::optional<QDateTime> dateSetting(const QVariant& stored);

// Key paths of UserDefaultsObserver start with this, followed by a property name of Settings.
inline constexpr const char* kStandardUserDefaultsKeyPathPrefix = "standardUserDefaults.";

// The application's settings in a settings store (the standard suite of platform::UserDefaults:
// one JSON file, human-readable): one getter and one setter per setting. There is no cache and no
// table of registered defaults: each getter reads the store and applies its own default when the
// key is absent or holds a value of a kind the setting cannot have (a dictionary where a Boolean
// belongs, a text where a date belongs). Booleans also read numbers (non-zero is true) and the
// texts "true", "yes" and "1". Every setter of a setting flushes the store to disk before it
// returns, so the value survives a crash right after; the browser-extension dictionary is written
// without a flush (the store writes it shortly after). Safe from any thread.
//
// Observation (KeyValueObservable): a key path that is the name of an observable property (the
// getters below, from onboardingFinishDate to exposedDataScanRescanTimeInterval) reports that
// property's values as its getter reads them (a Boolean, a QDateTime, the interval as a double);
// any other key path is a storage key and reports the stored values as they are. Observers are
// called synchronously on the writing thread after the value is stored, before the setter
// returns; changes made by another process are reported on the main thread.
class Settings final : public KeyValueObservable {
public:
    // Over the standard suite; made on first use, never destroyed.
    static Settings& standard();

    explicit Settings(platform::UserDefaults& store);
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    platform::UserDefaults& store() const { return store_; }

    bool firstSignUpPerformed() const;
    void setFirstSignUpPerformed(bool value);
    bool darkWebBreachesHintsShown() const;
    void setDarkWebBreachesHintsShown(bool value);
    bool darkWebDetailsHintShown() const;
    void setDarkWebDetailsHintShown(bool value);
    bool debugLogsEnabled() const;
    void setDebugLogsEnabled(bool value);
    bool vpnConsentGranted() const;
    void setVpnConsentGranted(bool value);
    bool autoLaunchConsentGranted() const;
    void setAutoLaunchConsentGranted(bool value);
    // Dates: nullopt (or an invalid date) given to a setter removes the key.
    std::optional<QDateTime> lastHartbeatDate() const;
    void setLastHartbeatDate(const std::optional<QDateTime>& value);
    std::optional<QDateTime> lastFeedbackNotificationDate() const;
    void setLastFeedbackNotificationDate(const std::optional<QDateTime>& value);
    // When the user last said no to usage statistics (the onboarding's question, the General
    // tab's box); the share-usage-data nudge waits its delay from then.
    std::optional<QDateTime> statisticDeclinedDate() const;
    void setStatisticDeclinedDate(const std::optional<QDateTime>& value);

    // Observable properties.
    std::optional<QDateTime> onboardingFinishDate() const;
    void setOnboardingFinishDate(const std::optional<QDateTime>& value);
    std::optional<QDateTime> firstLaunchDate() const;
    void setFirstLaunchDate(const std::optional<QDateTime>& value);
    std::optional<QDateTime> firstLoginDate() const;
    void setFirstLoginDate(const std::optional<QDateTime>& value);
    std::optional<QDateTime> NPSSurveyCompletedDate() const;
    void setNPSSurveyCompletedDate(const std::optional<QDateTime>& value);
    bool launchAtStartupEnabled() const;
    void setLaunchAtStartupEnabled(bool value);
    bool statusItemEnabled() const;  // true when absent
    void setStatusItemEnabled(bool value);
    bool statisticEnabled() const;
    void setStatisticEnabled(bool value);
    bool firstStatisticEventReported() const;
    void setFirstStatisticEventReported(bool value);
    bool runningInBackgroundAlertSuppressed() const;
    void setRunningInBackgroundAlertSuppressed(bool value);
    bool runningInBackgroundAllowed() const;
    void setRunningInBackgroundAllowed(bool value);
    bool secureConnectionStatusNotificationEnabled() const;  // true when absent
    void setSecureConnectionStatusNotificationEnabled(bool value);
    bool newCredentialsNotificationEnabled() const;  // true when absent
    void setNewCredentialsNotificationEnabled(bool value);
    bool newBreachNotificationEnabled() const;  // true when absent
    void setNewBreachNotificationEnabled(bool value);
    bool shareUserDataNotificationCompleted() const;
    void setShareUserDataNotificationCompleted(bool value);
    // Whole seconds: a stored real is cut toward zero; absent or not a number reads as 0, which
    // breach monitoring takes to mean its weekly default. Stored as a real.
    double exposedDataScanRescanTimeInterval() const;
    void setExposedDataScanRescanTimeInterval(double seconds);

    // What this computer knows about the password that opens the data of the account at an
    // address (any case). The data stays locked with the password (and security key) it was
    // locked with; a password reset changes the account's password only. Never a password:
    // only whether the data opened here and whether a reset came after. Kept as three lists of
    // lower-case addresses (opened here, reset done, reset possibly done); an address leaves a
    // list when its value goes back to the default.
    struct DataPasswordRecord {
        enum class Reset { none, possible, done };
        // A sign-in of the address succeeded on this computer, which opens the data.
        bool openedHere = false;
        // The password was reset on this computer since the data last opened here (ever, when it
        // never did): surely, or by a request whose answer never came.
        Reset reset = Reset::none;
        bool operator==(const DataPasswordRecord&) const = default;
    };
    DataPasswordRecord dataPasswordRecord(const QString& email) const;
    void setDataPasswordRecord(const QString& email, const DataPasswordRecord& record);

    // Per-extension settings under "BrowserExtensions": extension identifier -> its dictionary.
    // nullopt when absent or not a dictionary.
    std::optional<QVariantMap> browserExtensionsDefaults() const;
    // nullopt removes the key.
    void setBrowserExtensionsDefaults(const std::optional<QVariantMap>& value);
    // Sets object under key in the dictionary (an invalid object removes the key).
    void setBrowserExtensionsDefaultsObject(const QVariant& object, const QString& key);
    // The identifier's settings; nullopt for an empty identifier or one without a dictionary.
    std::optional<QVariantMap> defaultsForExtensionIdentifier(const QString& identifier) const;
    // Merges settings into the identifier's dictionary (given entries replace entries of the same
    // key, the others stay); stores them as given when it has none. An empty identifier or no
    // settings changes nothing.
    void setDefaults(const std::optional<QVariantMap>& settings, const QString& identifier);

    QVariant valueForKeyPath(const QString& keyPath) const override;
    [[nodiscard]] platform::ObservationToken observeKeyPath(const QString& keyPath, ChangeHandler handler) override;

private:
    bool boolean(const char* key, bool absentValue) const;
    void setBoolean(const char* key, bool value);
    std::optional<QDateTime> date(const char* key) const;
    void setDate(const char* key, const std::optional<QDateTime>& value);
    void flush();

    platform::UserDefaults& store_;
    DictionaryWriter dictionaries_;
};

}  // namespace app
