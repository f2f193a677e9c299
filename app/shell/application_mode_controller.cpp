/*
 * Chooses the application's activation policy from the flags of registered objects. Registering,
 * removing and a change of a flag all end in update(), which reads every flag afresh and keeps no
 * count that could drift. Agent mode is the inverse of that result and is read back from the
 * application, not stored here.
 */
#include "app/shell/application_mode_controller.h"

#include <algorithm>

#include "app/ui/application.h"
#include "platform/dispatch/thread_check.h"

namespace app {

CWApplicationModeController::CWApplicationModeController(ui::Application& application) : application_(application) {}

CWApplicationModeController::~CWApplicationModeController() = default;

void CWApplicationModeController::addObservableObject(CWApplicationModeObservableObject* object) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!object) return;
    // Removal erases one entry, so a duplicate would stay behind with a pointer to an object that
    // may be gone.
    const bool known = std::any_of(observableObjects_.begin(), observableObjects_.end(),
                                   [object](const Entry& entry) { return entry.object == object; });
    if (known) return;
    observableObjects_.push_back(Entry{object, object->needsDefaultApplicationMode().observe([this](bool, bool) { update(); })});
    update();
}

void CWApplicationModeController::removeObservableObject(CWApplicationModeObservableObject* object) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!object) return;
    auto it = std::find_if(observableObjects_.begin(), observableObjects_.end(),
                           [object](const Entry& entry) { return entry.object == object; });
    if (it == observableObjects_.end()) return;
    // Erasing first keeps update() from reading the flag of an object that may be in its
    // destructor.
    observableObjects_.erase(it);
    update();
}

void CWApplicationModeController::update() {
    QUILLON_ASSERT_MAIN_THREAD();
    // With flags false and true the result is regular; once the second object is removed, or with
    // no entries, it is accessory.
    const bool needed = std::any_of(observableObjects_.begin(), observableObjects_.end(), [](const Entry& entry) {
        return entry.object->needsDefaultApplicationMode().get();
    });
    setAgentModeEnabled(!needed);
}

bool CWApplicationModeController::agentModeEnabled() const {
    return application_.activationPolicy() == ui::Application::ActivationPolicy::accessory;
}

void CWApplicationModeController::setAgentModeEnabled(bool enabled) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (enabled) {
        application_.setActivationPolicy(ui::Application::ActivationPolicy::accessory);
        return;
    }
    application_.setActivationPolicy(ui::Application::ActivationPolicy::regular);
    application_.activateIgnoringOtherApps();
    application_.unhide();
}

}  // namespace app
