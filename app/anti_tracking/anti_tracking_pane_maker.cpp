/*
 * Supplies two functions to the generic pane maker: one builds the anti-tracking pane with its
 * event sender, the other hands the pane its manager.
 */
#include "app/anti_tracking/anti_tracking_pane_maker.h"

#include <utility>

#include "app/anti_tracking/anti_tracking_access.h"

namespace app::anti_tracking {

ui::PaneMaker<std::shared_ptr<CWAntiTrackingAccess>, CWAntiTrackingViewController> makeAntiTrackingPaneMaker(
    std::function<void(const StatisticEvent&)> sendEvent) {
    return ui::makePaneMaker<CWAntiTrackingViewController, std::shared_ptr<CWAntiTrackingAccess>>(
        [sendEvent = std::move(sendEvent)] {
            CWAntiTrackingViewController::Options options;
            // Copied rather than moved, so the captured sender is still there if another pane is
            // built.
            options.sendEvent = sendEvent;
            return new CWAntiTrackingViewController(nullptr, std::move(options));
        },
        [](CWAntiTrackingViewController& pane, const std::shared_ptr<CWAntiTrackingAccess>& manager) {
            pane.setAntitrackingAccessObject(manager);
        });
}

}  // namespace app::anti_tracking
