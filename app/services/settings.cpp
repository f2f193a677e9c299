/*
 * Gives typed access to settings kept in a key-value store. Getters read the store on each call,
 * mostly through conversions (boolean, date, whole seconds) that settle what a missing or wrongly
 * typed value means. Plain setters write or remove the key and then flush, while the
 * browser-extension settings are one nested dictionary changed through dictionaries_.update.
 * Reading or observing by name uses a property table to apply the same conversions, so observers
 * see what the getters return.
 */
#include "app/services/settings.h"

#include <cmath>
#include <limits>

#include "platform/defaults/user_defaults.h"

namespace app {

namespace {

// Bool counts as a number, so a stored true reads as 1 in wholeSecondsSetting. Strings do not: a
// stored "60" gives 0 there.
bool isNumber(int type) {
    switch (type) {
    case QMetaType::Bool: case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong:
    case QMetaType::ULongLong: case QMetaType::Long: case QMetaType::ULong: case QMetaType::Short:
    case QMetaType::UShort: case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
    case QMetaType::Double: case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// The store's integer reading of a number: a real is cut toward zero (clamped to 64 bits, NaN
// gives 0); anything that is not a number gives 0.
double wholeSecondsSetting(const QVariant& stored) {
    const int type = stored.typeId();
    if (!isNumber(type)) return 0;
    if (type == QMetaType::Double || type == QMetaType::Float) {
        const double value = stored.toDouble();
        if (std::isnan(value)) return 0;
        // As a double this literal rounds up to 2^63, so the tests below also catch infinities,
        // which trunc would hand back unchanged. 59.9 passes both and becomes 59; -1.9 becomes -1.
        constexpr double limit = 9223372036854775807.0;
        if (value >= limit) return static_cast<double>(std::numeric_limits<qint64>::max());
        if (value <= -limit) return static_cast<double>(std::numeric_limits<qint64>::min());
        return std::trunc(value);
    }
    // Unsigned 64-bit values are read unsigned, because one above 2^63 - 1 would turn negative
    // through toLongLong.
    if (type == QMetaType::ULongLong || type == QMetaType::ULong) return static_cast<double>(stored.toULongLong());
    return static_cast<double>(stored.toLongLong());
}

enum class Kind { boolean, date, wholeSeconds };

// The observable properties: name (what observers watch), storage key, kind, value when absent.
struct Property {
    const char* name;
    const char* key;
    Kind kind;
    // Used for Kind::boolean alone. A missing date reads as an invalid QVariant and missing
    // seconds as 0, whatever stands here.
    bool absentValue;
};

// The boolean defaults repeat those the getters further down pass and must change together with
// them, or observers and callers would disagree while nothing is stored. The table must keep
// static lifetime, since observers hold pointers to its entries.
constexpr Property kObservableProperties[] = {
    {"onboardingFinishDate", SettingsKeys::onboardingFinishDate, Kind::date, false},
    {"firstLaunchDate", SettingsKeys::firstLaunchDate, Kind::date, false},
    {"firstLoginDate", SettingsKeys::firstLoginDate, Kind::date, false},
    {"NPSSurveyCompletedDate", SettingsKeys::NPSSurveyCompletedDate, Kind::date, false},
    {"launchAtStartupEnabled", SettingsKeys::launchAtStartupEnabled, Kind::boolean, false},
    {"statusItemEnabled", SettingsKeys::statusItemEnabled, Kind::boolean, true},
    {"statisticEnabled", SettingsKeys::statisticEnabled, Kind::boolean, false},
    {"firstStatisticEventReported", SettingsKeys::firstStatisticEventReported, Kind::boolean, false},
    {"runningInBackgroundAlertSuppressed", SettingsKeys::runningInBackgroundAlertSuppressed, Kind::boolean, false},
    {"runningInBackgroundAllowed", SettingsKeys::runningInBackgroundAllowed, Kind::boolean, false},
    {"secureConnectionStatusNotificationEnabled", SettingsKeys::secureConnectionStatusNotificationEnabled, Kind::boolean, true},
    {"newCredentialsNotificationEnabled", SettingsKeys::newCredentialsNotificationEnabled, Kind::boolean, true},
    {"newBreachNotificationEnabled", SettingsKeys::newBreachNotificationEnabled, Kind::boolean, true},
    {"shareUserDataNotificationCompleted", SettingsKeys::shareUserDataNotificationCompleted, Kind::boolean, false},
    {"exposedDataScanRescanTimeInterval", SettingsKeys::exposedDataScanRescanTimeInterval, Kind::wholeSeconds, false},
};

// Searches the names, not the storage keys, and is case-sensitive. nullptr is no error: callers
// then use the name as a raw store key.
const Property* observableProperty(const QString& name) {
    for (const Property& property : kObservableProperties) {
        if (name == QLatin1String(property.name)) return &property;
    }
    return nullptr;
}

// The property's value as its getter reads it from a stored value.
QVariant propertyValue(const Property& property, const QVariant& stored) {
    switch (property.kind) {
    case Kind::boolean:
        return booleanSetting(stored, property.absentValue);
    case Kind::date:
        if (auto date = dateSetting(stored)) return *date;
        return {};
    case Kind::wholeSeconds:
        return wholeSecondsSetting(stored);
    }
    return {};
}

QString keyOf(const char* key) { return QString::fromLatin1(key); }

}  // namespace

// absentValue covers more than a missing key: a stored list or date also gives it. A string never
// does: " YES " is trimmed and lowered to "yes" and gives true, while "on" gives false even when
// absentValue is true.
bool booleanSetting(const QVariant& stored, bool absentValue) {
    const int type = stored.typeId();
    if (type == QMetaType::QString) {
        const QString text = stored.toString().trimmed().toLower();
        return text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("1");
    }
    if (type == QMetaType::Bool) return stored.toBool();
    // Compared as a real, since 0.25 counts as true but would become 0 as an integer.
    if (type == QMetaType::Double || type == QMetaType::Float) return stored.toDouble() != 0.0;
    if (isNumber(type)) return stored.toLongLong() != 0 || stored.toULongLong() != 0;
    return absentValue;
}

// Tests the stored type, not whether it can be converted: QVariant could turn a text date into a
// QDateTime, but here text gives nothing.
std::optional<QDateTime> dateSetting(const QVariant& stored) {
    if (stored.typeId() != QMetaType::QDateTime) return std::nullopt;
    return stored.toDateTime();
}

Settings& Settings::standard() {
    static auto* instance = new Settings(platform::UserDefaults::standard());  // never destroyed
    return *instance;
}

Settings::Settings(platform::UserDefaults& store) : store_(store), dictionaries_(store) {}

bool Settings::boolean(const char* key, bool absentValue) const { return booleanSetting(store_.value(keyOf(key)), absentValue); }

// Stores false as a value instead of removing the key, which matters where the absent value is
// true: after setStatusItemEnabled(false) the getter finds a stored false and does not fall back
// to true.
void Settings::setBoolean(const char* key, bool value) {
    (void)store_.setValue(keyOf(key), value);
    flush();
}

std::optional<QDateTime> Settings::date(const char* key) const { return dateSetting(store_.value(keyOf(key))); }

void Settings::setDate(const char* key, const std::optional<QDateTime>& value) {
    // An invalid QDateTime is treated like no date: the key is removed instead of storing a value
    // that date() would hand out.
    if (value && value->isValid()) {
        (void)store_.setValue(keyOf(key), *value);
    } else {
        store_.remove(keyOf(key));
    }
    flush();
}

// The result is not looked at: the store logs a failed write and tries again at its next flush.
void Settings::flush() { store_.synchronize(); }

// Rebuilds the record from membership in three address lists. The address is lowercased to match
// how setDataPasswordRecord stores it, so letter case makes no difference. An address in neither
// reset list leaves reset at the record's default.
Settings::DataPasswordRecord Settings::dataPasswordRecord(const QString& email) const {
    const QString address = email.toLower();
    const auto listed = [&](const char* key) { return store_.value(keyOf(key)).toStringList().contains(address); };
    DataPasswordRecord record;
    record.openedHere = listed(SettingsKeys::dataOpenedAddresses);
    // The done list is asked first, so done wins if an address is in both. That happens briefly
    // when setDataPasswordRecord moves it from possible to done, adding before it removes.
    if (listed(SettingsKeys::passwordResetAddresses)) {
        record.reset = DataPasswordRecord::Reset::done;
    } else if (listed(SettingsKeys::possiblePasswordResetAddresses)) {
        record.reset = DataPasswordRecord::Reset::possible;
    }
    return record;
}

// Turns the record back into list membership and leaves other addresses in place. reset holds one
// value, so the address ends in at most one of the two reset lists.
void Settings::setDataPasswordRecord(const QString& email, const DataPasswordRecord& record) {
    const QString address = email.toLower();
    const auto list = [&](const char* name, bool listed) {
        const QString key = keyOf(name);
        QStringList addresses = store_.value(key).toStringList();
        // No write when membership is already right; this also keeps a second save of the same
        // record from adding the address twice.
        if (listed == addresses.contains(address)) return;
        if (listed) {
            addresses << address;
        } else {
            addresses.removeAll(address);
        }
        // An emptied list goes away with its key. A missing key reads as an empty list, so
        // dataPasswordRecord sees no difference.
        if (addresses.isEmpty()) {
            store_.remove(key);
        } else {
            (void)store_.setValue(key, addresses);
        }
    };
    using Reset = DataPasswordRecord::Reset;
    list(SettingsKeys::dataOpenedAddresses, record.openedHere);
    list(SettingsKeys::passwordResetAddresses, record.reset == Reset::done);
    list(SettingsKeys::possiblePasswordResetAddresses, record.reset == Reset::possible);
    flush();
}

// The names from here to statisticDeclinedDate are not in kObservableProperties. Asked for by
// name, valueForKeyPath takes them as raw store keys, without the conversion or default used here.
bool Settings::firstSignUpPerformed() const { return boolean(SettingsKeys::firstSignUpPerformed, false); }
void Settings::setFirstSignUpPerformed(bool value) { setBoolean(SettingsKeys::firstSignUpPerformed, value); }
bool Settings::darkWebBreachesHintsShown() const { return boolean(SettingsKeys::darkWebBreachesHintsShown, false); }
void Settings::setDarkWebBreachesHintsShown(bool value) { setBoolean(SettingsKeys::darkWebBreachesHintsShown, value); }
bool Settings::darkWebDetailsHintShown() const { return boolean(SettingsKeys::darkWebDetailsHintShown, false); }
void Settings::setDarkWebDetailsHintShown(bool value) { setBoolean(SettingsKeys::darkWebDetailsHintShown, value); }
bool Settings::debugLogsEnabled() const { return boolean(SettingsKeys::debugLogsEnabled, false); }
void Settings::setDebugLogsEnabled(bool value) { setBoolean(SettingsKeys::debugLogsEnabled, value); }
bool Settings::vpnConsentGranted() const { return boolean(SettingsKeys::vpnConsentGranted, false); }
void Settings::setVpnConsentGranted(bool value) { setBoolean(SettingsKeys::vpnConsentGranted, value); }
bool Settings::autoLaunchConsentGranted() const { return boolean(SettingsKeys::autoLaunchConsentGranted, false); }
void Settings::setAutoLaunchConsentGranted(bool value) { setBoolean(SettingsKeys::autoLaunchConsentGranted, value); }
std::optional<QDateTime> Settings::lastHartbeatDate() const { return date(SettingsKeys::lastHartbeatDate); }
void Settings::setLastHartbeatDate(const std::optional<QDateTime>& value) { setDate(SettingsKeys::lastHartbeatDate, value); }
std::optional<QDateTime> Settings::lastFeedbackNotificationDate() const { return date(SettingsKeys::lastFeedbackNotificationDate); }
void Settings::setLastFeedbackNotificationDate(const std::optional<QDateTime>& value) {
    setDate(SettingsKeys::lastFeedbackNotificationDate, value);
}

std::optional<QDateTime> Settings::statisticDeclinedDate() const { return date(SettingsKeys::statisticDeclinedDate); }
void Settings::setStatisticDeclinedDate(const std::optional<QDateTime>& value) { setDate(SettingsKeys::statisticDeclinedDate, value); }
std::optional<QDateTime> Settings::onboardingFinishDate() const { return date(SettingsKeys::onboardingFinishDate); }
void Settings::setOnboardingFinishDate(const std::optional<QDateTime>& value) { setDate(SettingsKeys::onboardingFinishDate, value); }
std::optional<QDateTime> Settings::firstLaunchDate() const { return date(SettingsKeys::firstLaunchDate); }
void Settings::setFirstLaunchDate(const std::optional<QDateTime>& value) { setDate(SettingsKeys::firstLaunchDate, value); }
std::optional<QDateTime> Settings::firstLoginDate() const { return date(SettingsKeys::firstLoginDate); }
void Settings::setFirstLoginDate(const std::optional<QDateTime>& value) { setDate(SettingsKeys::firstLoginDate, value); }
std::optional<QDateTime> Settings::NPSSurveyCompletedDate() const { return date(SettingsKeys::NPSSurveyCompletedDate); }
void Settings::setNPSSurveyCompletedDate(const std::optional<QDateTime>& value) { setDate(SettingsKeys::NPSSurveyCompletedDate, value); }
bool Settings::launchAtStartupEnabled() const { return boolean(SettingsKeys::launchAtStartupEnabled, false); }
void Settings::setLaunchAtStartupEnabled(bool value) { setBoolean(SettingsKeys::launchAtStartupEnabled, value); }
// On until switched off: true applies while nothing is stored, as in the property table. The
// notification switches below for connection status, new credentials and new breaches work the
// same way.
bool Settings::statusItemEnabled() const { return boolean(SettingsKeys::statusItemEnabled, true); }
void Settings::setStatusItemEnabled(bool value) { setBoolean(SettingsKeys::statusItemEnabled, value); }
bool Settings::statisticEnabled() const { return boolean(SettingsKeys::statisticEnabled, false); }
void Settings::setStatisticEnabled(bool value) { setBoolean(SettingsKeys::statisticEnabled, value); }
bool Settings::firstStatisticEventReported() const { return boolean(SettingsKeys::firstStatisticEventReported, false); }
void Settings::setFirstStatisticEventReported(bool value) { setBoolean(SettingsKeys::firstStatisticEventReported, value); }
bool Settings::runningInBackgroundAlertSuppressed() const { return boolean(SettingsKeys::runningInBackgroundAlertSuppressed, false); }
void Settings::setRunningInBackgroundAlertSuppressed(bool value) {
    setBoolean(SettingsKeys::runningInBackgroundAlertSuppressed, value);
}
bool Settings::runningInBackgroundAllowed() const { return boolean(SettingsKeys::runningInBackgroundAllowed, false); }
void Settings::setRunningInBackgroundAllowed(bool value) { setBoolean(SettingsKeys::runningInBackgroundAllowed, value); }
bool Settings::secureConnectionStatusNotificationEnabled() const {
    return boolean(SettingsKeys::secureConnectionStatusNotificationEnabled, true);
}
void Settings::setSecureConnectionStatusNotificationEnabled(bool value) {
    setBoolean(SettingsKeys::secureConnectionStatusNotificationEnabled, value);
}
bool Settings::newCredentialsNotificationEnabled() const { return boolean(SettingsKeys::newCredentialsNotificationEnabled, true); }
void Settings::setNewCredentialsNotificationEnabled(bool value) { setBoolean(SettingsKeys::newCredentialsNotificationEnabled, value); }
bool Settings::newBreachNotificationEnabled() const { return boolean(SettingsKeys::newBreachNotificationEnabled, true); }
void Settings::setNewBreachNotificationEnabled(bool value) { setBoolean(SettingsKeys::newBreachNotificationEnabled, value); }
bool Settings::shareUserDataNotificationCompleted() const { return boolean(SettingsKeys::shareUserDataNotificationCompleted, false); }
void Settings::setShareUserDataNotificationCompleted(bool value) { setBoolean(SettingsKeys::shareUserDataNotificationCompleted, value); }

double Settings::exposedDataScanRescanTimeInterval() const {
    return wholeSecondsSetting(store_.value(keyOf(SettingsKeys::exposedDataScanRescanTimeInterval)));
}

// The fraction is stored as given and cut only on reading: set 3600.9 and the getter gives 3600.
void Settings::setExposedDataScanRescanTimeInterval(double seconds) {
    (void)store_.setValue(keyOf(SettingsKeys::exposedDataScanRescanTimeInterval), seconds);
    flush();
}

std::optional<QVariantMap> Settings::browserExtensionsDefaults() const {
    return dictionaries_.read(keyOf(SettingsKeys::browserExtensions));
}

// Replaces the whole dictionary, the entries of all extensions included; use setDefaults to change
// the settings of one.
void Settings::setBrowserExtensionsDefaults(const std::optional<QVariantMap>& value) {
    dictionaries_.update(keyOf(SettingsKeys::browserExtensions),
                         [value](std::optional<QVariantMap>& dictionary) { dictionary = value; });
}

// Changes one top-level entry and keeps the others. An invalid object means removal.
void Settings::setBrowserExtensionsDefaultsObject(const QVariant& object, const QString& key) {
    dictionaries_.update(keyOf(SettingsKeys::browserExtensions), [object, key](std::optional<QVariantMap>& dictionary) {
        // Also runs before a removal, so removing from a missing dictionary leaves an empty one
        // instead of none.
        if (!dictionary) dictionary.emplace();
        if (object.isValid()) {
            dictionary->insert(key, object);
        } else {
            dictionary->remove(key);
        }
    });
}

std::optional<QVariantMap> Settings::defaultsForExtensionIdentifier(const QString& identifier) const {
    if (identifier.isEmpty()) return std::nullopt;
    const auto all = browserExtensionsDefaults();
    if (!all) return std::nullopt;
    // A missing identifier needs no test of its own: value() then gives an invalid QVariant, which
    // fails the type check just as an entry that is not a map does.
    const QVariant entry = all->value(identifier);
    if (entry.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return entry.toMap();
}

// Merges into the extension's entry: with {a: 1, b: 2} stored, passing {b: 3, c: 4} gives {a: 1,
// b: 3, c: 4}. Keys are therefore not removed here, and passing nothing changes nothing. To drop a
// whole entry, call setBrowserExtensionsDefaultsObject with an invalid QVariant.
void Settings::setDefaults(const std::optional<QVariantMap>& settings, const QString& identifier) {
    if (identifier.isEmpty() || !settings) return;
    dictionaries_.update(keyOf(SettingsKeys::browserExtensions), [settings = *settings, identifier](std::optional<QVariantMap>& dictionary) {
        if (!dictionary) dictionary.emplace();
        const QVariant existing = dictionary->value(identifier);
        // An entry of another type cannot be merged into, so a map holding just the new settings
        // takes its place.
        QVariantMap merged = existing.typeId() == QMetaType::QVariantMap ? existing.toMap() : QVariantMap();
        for (auto it = settings.begin(); it != settings.end(); ++it) merged.insert(it.key(), it.value());
        dictionary->insert(identifier, merged);
    });
}

// A listed name gives the getter's view: "statusItemEnabled" with nothing stored gives true. Any
// other path goes to the store whole, and the result comes back without conversion or a default
// from here.
QVariant Settings::valueForKeyPath(const QString& keyPath) const {
    if (const Property* property = observableProperty(keyPath)) return propertyValue(*property, store_.value(keyOf(property->key)));
    return store_.value(keyPath);
}

// handler gets the old value first, then the new one. An empty path or empty handler registers
// nothing and returns a default-constructed token.
platform::ObservationToken Settings::observeKeyPath(const QString& keyPath, ChangeHandler handler) {
    if (keyPath.isEmpty() || !handler) return {};
    if (const Property* property = observableProperty(keyPath)) {
        // Both sides are converted but not compared, so if the store reports a first write of true
        // to statusItemEnabled, handler gets (true, true). The captured property pointer stays
        // valid because the table is static.
        return store_.observe(keyOf(property->key), [property, handler = std::move(handler)](const platform::UserDefaults::Change& change) {
            handler(propertyValue(*property, change.oldValue), propertyValue(*property, change.newValue));
        });
    }
    return store_.observe(keyPath, [handler = std::move(handler)](const platform::UserDefaults::Change& change) {
        handler(change.oldValue, change.newValue);
    });
}

}  // namespace app
