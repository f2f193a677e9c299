#pragma once

#include <vector>

#include "platform/core/observable.h"

namespace app {

namespace ui {
class Application;
}

// Something that can ask for the regular activation policy: while its flag is true, the
// application shows windows; the application delegate is the one such object.
class CWApplicationModeObservableObject {
public:
    virtual ~CWApplicationModeObservableObject() = default;
    virtual platform::Observable<bool>& needsDefaultApplicationMode() = 0;
};

// Switches the application between the regular policy (windows, brought forward) and the
// accessory policy (status item only) from the flags of the registered objects: regular while any
// of them needs it, accessory otherwise. The policy is set again on every update, also when it
// does not change. Registered objects are not owned: each must be removed or outlive the
// controller. Main thread only (flags are changed on the main thread; a change updates at once).
class CWApplicationModeController {
public:
    explicit CWApplicationModeController(ui::Application& application);
    ~CWApplicationModeController();
    CWApplicationModeController(const CWApplicationModeController&) = delete;
    CWApplicationModeController& operator=(const CWApplicationModeController&) = delete;

    // Ignored for nullptr and for an object already registered; otherwise observes its flag,
    // appends it and updates.
    void addObservableObject(CWApplicationModeObservableObject* object);
    // Ignored for nullptr and for an object not registered; otherwise stops observing, removes it
    // and updates.
    void removeObservableObject(CWApplicationModeObservableObject* object);
    // Regular when some registered object's flag is true (the first found decides), else accessory.
    void update();

    // True exactly when the current policy is accessory.
    bool agentModeEnabled() const;
    // true: accessory; false: regular, then bring the application forward and unhide it.
    void setAgentModeEnabled(bool enabled);

private:
    struct Entry {
        CWApplicationModeObservableObject* object;
        platform::ObservationToken token;
    };

    ui::Application& application_;
    std::vector<Entry> observableObjects_;
};

}  // namespace app
