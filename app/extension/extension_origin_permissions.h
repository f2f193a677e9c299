#pragma once

#include <QMap>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/extension/per_user_settings.h"
#include "platform/core/observable.h"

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
    // Every stored answer, by origin (true: allowed).
    QMap<QString, bool> answers() const;
    // Stores the answer, keeping the other origins' answers.
    void record(const QString& origin, bool allowed);
    // Forgets the answer for the origin, so the user is asked again on its next attempt.
    void remove(const QString& origin);

    // Calls changed after every record() and every remove() that forgot an answer, on the thread
    // that made the change, with no lock held, until the token is reset.
    [[nodiscard]] platform::ObservationToken observe(std::function<void()> changed);

private:
    std::shared_ptr<PerUserSettings> settings_;
    platform::ObserverList<> observers_;
};

}  // namespace app
