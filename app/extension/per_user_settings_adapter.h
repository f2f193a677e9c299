#pragma once

#include "app/extension/per_user_settings.h"

namespace app {

class CWPrivacyUserDefaults;

// The application's per-user settings (CWPrivacyUserDefaults) as the extension channel's
// PerUserSettings: the current account's dictionary, nothing while nobody is signed in. Safe
// from any thread, as the settings are. The settings object must outlive the adapter (the
// process-wide one does).
class PrivacyUserDefaultsSettings final : public PerUserSettings {
public:
    explicit PrivacyUserDefaultsSettings(CWPrivacyUserDefaults& defaults);

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;

private:
    CWPrivacyUserDefaults& defaults_;
};

}  // namespace app
