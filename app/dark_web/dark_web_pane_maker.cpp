/*
 * Describes how to build and feed the breach-monitoring pane: one callback makes the tab with both
 * screens, one passes on the view model, and one turns being presented into permission for hints.
 */
#include "app/dark_web/dark_web_pane_maker.h"

#include "app/dark_web/breach_details_view_controller.h"
#include "app/dark_web/dark_web_main_view_controller.h"
#include "app/dark_web/dark_web_view_model.h"

namespace app::dark_web {

ui::PaneMaker<std::shared_ptr<DarkWebViewModel>, DarkWebTabViewController> makeDarkWebPaneMaker() {
    // The template arguments stand in the opposite order to those of the PaneMaker returned.
    return ui::makePaneMaker<DarkWebTabViewController, std::shared_ptr<DarkWebViewModel>>(
        [] { return new DarkWebTabViewController(new DarkWebMainViewController, new BreachInformationDetailsViewController); },
        [](DarkWebTabViewController& pane, const std::shared_ptr<DarkWebViewModel>& viewModel) { pane.setViewModel(viewModel); },
        [](DarkWebTabViewController& pane, bool presented) { pane.setAllowsHints(presented); });
}

}  // namespace app::dark_web
