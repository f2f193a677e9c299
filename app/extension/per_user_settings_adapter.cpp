/*
 * Forwards per-user reads and writes straight to the referenced settings object and caches
 * nothing.
 */
#include "app/extension/per_user_settings_adapter.h"

#include "app/services/privacy_user_defaults.h"

namespace app {

PrivacyUserDefaultsSettings::PrivacyUserDefaultsSettings(CWPrivacyUserDefaults& defaults) : defaults_(defaults) {}

QVariant PrivacyUserDefaultsSettings::value(const QString& key) const { return defaults_.objectForKey(key); }

// setObject() takes the value before the key, the reverse of this interface.
void PrivacyUserDefaultsSettings::setValue(const QString& key, const QVariant& value) { defaults_.setObject(value, key); }

}  // namespace app
