#pragma once

#include <memory>
#include <vector>

#include "platform/core/observable.h"

namespace app {

class GeneralPreferencesController;
class Settings;

// Applies the three general settings whose effects belong to the application.
class GeneralPreferencesControllerDelegate {
public:
    virtual ~GeneralPreferencesControllerDelegate() = default;
    // "launchAtStartupEnabled" changed: register or unregister the login agent.
    virtual void preferencesControllerWantsLaunchAtStartup(GeneralPreferencesController& controller, bool enabled) = 0;
    // "statusItemEnabled" changed: show or hide the status item.
    virtual void preferencesControllerWantsShowStatusItem(GeneralPreferencesController& controller, bool enabled) = 0;
    // "statisticEnabled" changed: start or stop usage statistics.
    virtual void preferencesControllerWantsEnableStatistic(GeneralPreferencesController& controller, bool enabled) = 0;
};

// Watches "launchAtStartupEnabled", "statusItemEnabled" and "statisticEnabled" from whatever
// writer (a preferences tab, the onboarding, a nudge, another process) and tells its delegate of
// every later change of a stored Boolean at once; the values present at creation and values of
// other kinds (a text, a number, a removed key) are not passed on. Changes made in this process
// are delivered synchronously on the writing thread, changes from another process on the main
// thread. Lives for the whole run; the delegate is held weakly.
class GeneralPreferencesController {
public:
    explicit GeneralPreferencesController(Settings& settings, std::weak_ptr<GeneralPreferencesControllerDelegate> delegate = {});
    GeneralPreferencesController(const GeneralPreferencesController&) = delete;
    GeneralPreferencesController& operator=(const GeneralPreferencesController&) = delete;

    void setDelegate(std::weak_ptr<GeneralPreferencesControllerDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    std::weak_ptr<GeneralPreferencesControllerDelegate> delegate_;
    std::vector<platform::ObservationToken> observations_;
};

}  // namespace app
