#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "app/extension/per_user_settings.h"

namespace app {

// True for the origin of a browser extension as Chrome ("chrome-extension://ID") and Firefox
// ("moz-extension://UUID") send it: the scheme, then 1 to 128 letters, digits, '-', '.' or '_'.
// Web pages, "null" and anything longer or stranger are not.
bool isBrowserExtensionOrigin(const QString& origin);

// The signed-in user's answers to "may this browser extension use your saved logins?", one per
// origin: the per-user setting "CWExtensionOriginPermissions", a dictionary from origin to true
// (allowed) or false (denied). With nobody signed in nothing is known and nothing is written.
// Safe from any thread.
class ExtensionOriginPermissions {
public:
    static constexpr const char* kSettingsKey = "CWExtensionOriginPermissions";

    explicit ExtensionOriginPermissions(std::shared_ptr<PerUserSettings> settings);

    // The stored answer for the origin; none while the user was never asked.
    std::optional<bool> decision(const QString& origin) const;
    // Stores the answer, keeping the other origins' answers.
    void record(const QString& origin, bool allowed);

private:
    std::shared_ptr<PerUserSettings> settings_;
};

}  // namespace app
