#pragma once

#include <QPointer>

#include <functional>

#include "app/preferences/general_preferences_controller.h"

namespace app {

class CWAppDelegate;
class OvrelSupport;

// Applies the general settings' changes to the delegate's parts at once: synchronously when the
// setting was written on the main thread (as every interface action does), else queued there.
class GeneralPreferencesApplier final : public GeneralPreferencesControllerDelegate {
public:
    using Change = std::function<void(CWAppDelegate& delegate, OvrelSupport& statistic)>;
    // Make it on the main thread.
    GeneralPreferencesApplier(CWAppDelegate* delegate, OvrelSupport* statistic);
    void preferencesControllerWantsLaunchAtStartup(GeneralPreferencesController&, bool enabled) override;
    void preferencesControllerWantsShowStatusItem(GeneralPreferencesController&, bool enabled) override;
    void preferencesControllerWantsEnableStatistic(GeneralPreferencesController&, bool enabled) override;

private:
    void onMain(const Change& change);

    QPointer<CWAppDelegate> delegate_;  // read on the main thread only
    OvrelSupport* statistic_;
    // Runs a change on the main thread while the delegate lives; callable from any thread.
    std::function<void(const Change&)> queued_;
};

}  // namespace app
