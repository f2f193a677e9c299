#pragma once

#include <memory>
#include <string>

#include "app/extension/per_user_settings.h"

namespace app {

// The per-user record behind "initialAction": the per-user setting
// PrivacyUserDefaultsKeys::handledExtensionCommands, a dictionary from a message "type" to true.
// A type enters it once the application has answered a request of that type successfully for the
// signed-in user, or has built an application-initiated message of that type. The record is never
// cleared; with nobody signed in it reads as empty and is not written. Safe from any thread.
class HandledExtensionCommands {
public:
    explicit HandledExtensionCommands(std::shared_ptr<PerUserSettings> settings);

    // The "initialAction" value for a type: 1 while the record has no true value for it, else 0.
    // Values are read as Booleans the way the settings' Boolean getter does (numbers, and
    // strings such as "true", "YES" or "1").
    int processingStatus(const std::string& type) const;
    // Sets the type to true in the current user's record, keeping every other entry.
    void record(const std::string& type);

private:
    std::shared_ptr<PerUserSettings> settings_;
};

}  // namespace app
