#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/passwords/saved_logins_pane.h"
#include "app/ui/pane_maker.h"

namespace app {

class SavedLoginsViewModel;
class StatisticEvent;

// The main screen's saved-logins pane over the signed-in user's view model (none at sign-out).
// sendEvent reports what is done in it; its breach line calls showBreachDetails with the address
// (none: every compromised address).
ui::PaneMaker<std::shared_ptr<SavedLoginsViewModel>, SavedLoginsPane> makeSavedLoginsPaneMaker(
    std::function<void(const StatisticEvent&)> sendEvent, std::function<void(const std::optional<QString>& email)> showBreachDetails);

}  // namespace app
