#pragma once

#include <functional>
#include <memory>

#include "app/anti_tracking/anti_tracking_view_controller.h"
#include "app/ui/pane_maker.h"

namespace app {
class StatisticEvent;
}  // namespace app

namespace app::anti_tracking {

class CWAntiTrackingAccess;

// The main screen's anti-tracking pane, handed the signed-in user's anti-tracking manager (none at
// sign-out); sendEvent reports what is done in it.
ui::PaneMaker<std::shared_ptr<CWAntiTrackingAccess>, CWAntiTrackingViewController> makeAntiTrackingPaneMaker(
    std::function<void(const StatisticEvent&)> sendEvent);

}  // namespace app::anti_tracking
