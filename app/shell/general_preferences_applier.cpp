/*
 * Turns preference callbacks into changes that run on the main thread against the app delegate and
 * the statistics object. Each callback packs its value into a closure for onMain(), which runs it
 * at once or posts it through queued_. A caller on another thread therefore returns before the
 * change has taken effect.
 */
#include "app/shell/general_preferences_applier.h"

#include "app/services/statistics/ovrel_support.h"
#include "app/shell/cw_app_delegate.h"
#include "app/ui/status_item.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app {

// Only the delegate's lifetime is watched; statistic is held as a bare pointer and must live at
// least as long.
GeneralPreferencesApplier::GeneralPreferencesApplier(CWAppDelegate* delegate, OvrelSupport* statistic)
    : delegate_(delegate),
      statistic_(statistic),
      queued_(platform::callbackOn(delegate, [delegate, statistic](const Change& change) { change(*delegate, *statistic); })) {}

void GeneralPreferencesApplier::preferencesControllerWantsLaunchAtStartup(GeneralPreferencesController&, bool enabled) {
    onMain([enabled](CWAppDelegate& delegate, OvrelSupport&) { delegate.setLoginItemEnabled(enabled); });
}

void GeneralPreferencesApplier::preferencesControllerWantsShowStatusItem(GeneralPreferencesController&, bool enabled) {
    onMain([enabled](CWAppDelegate& delegate, OvrelSupport&) {
        if (delegate.statusItem()) delegate.statusItem()->setVisible(enabled);
    });
}

void GeneralPreferencesApplier::preferencesControllerWantsEnableStatistic(GeneralPreferencesController&, bool enabled) {
    onMain([enabled](CWAppDelegate&, OvrelSupport& statistic) {
        if (enabled) {
            statistic.startNotifying();
        } else {
            statistic.stopNotifying();
        }
    });
}

void GeneralPreferencesApplier::onMain(const Change& change) {
    if (!platform::isMainThread()) return queued_(change);
    // A destroyed delegate also stops the changes that use the statistics alone.
    if (delegate_) change(*delegate_, *statistic_);
}

}  // namespace app
