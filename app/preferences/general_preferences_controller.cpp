/*
 * Turns changes of three stored settings into calls on a delegate. The constructor registers one
 * observer per key, and each reported change is filtered by type before it reaches the method
 * paired with that key.
 */
#include "app/preferences/general_preferences_controller.h"

#include <QVariant>

#include "app/services/settings.h"
#include "platform/defaults/user_defaults.h"

namespace app {

GeneralPreferencesController::GeneralPreferencesController(Settings& settings,
                                                           std::weak_ptr<GeneralPreferencesControllerDelegate> delegate)
    : delegate_(std::move(delegate)) {
    using Send = void (GeneralPreferencesControllerDelegate::*)(GeneralPreferencesController&, bool);
    // Pairs each key with a pointer to a delegate method, so one loop serves all three.
    const std::pair<const char*, Send> watched[] = {
        {SettingsKeys::launchAtStartupEnabled, &GeneralPreferencesControllerDelegate::preferencesControllerWantsLaunchAtStartup},
        {SettingsKeys::statusItemEnabled, &GeneralPreferencesControllerDelegate::preferencesControllerWantsShowStatusItem},
        {SettingsKeys::statisticEnabled, &GeneralPreferencesControllerDelegate::preferencesControllerWantsEnableStatistic},
    };
    // The stored values as they are (the settings' getters would turn any text into false).
    for (const auto& [key, send] : watched) {
        // The lambda copies the method pointer, as it outlives the loop. The delegate is locked at
        // each change, so setDelegate() affects later changes and an expired delegate is skipped.
        observations_.push_back(settings.store().observe(QString::fromLatin1(key), [this, send = send](const platform::UserDefaults::Change& change) {
            if (change.newValue.typeId() != QMetaType::Bool) return;
            if (auto delegate = delegate_.lock()) ((*delegate).*send)(*this, change.newValue.toBool());
        }));
    }
}

}  // namespace app
