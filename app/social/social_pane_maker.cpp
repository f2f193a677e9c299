/*
 * Wraps a factory lambda that creates the analyzer pane with its default sign-in policy.
 */
#include "app/social/social_pane_maker.h"

namespace app {

ui::PaneMaker<ui::NoUser, CWSMATabViewController> makeSocialMediaAnalyzerPaneMaker() {
    return ui::makePaneMaker<CWSMATabViewController>([] { return new CWSMATabViewController; });
}

}  // namespace app
