#pragma once

#include <memory>

#include "app/dark_web/dark_web_tab_view_controller.h"
#include "app/ui/pane_maker.h"

namespace app::dark_web {

class DarkWebViewModel;

// The main screen's breach-monitoring pane: its main screen and the breach details, over the
// signed-in user's view model (none at sign-out). Its first-use hints show only while the screen
// that shows it is presented.
ui::PaneMaker<std::shared_ptr<DarkWebViewModel>, DarkWebTabViewController> makeDarkWebPaneMaker();

}  // namespace app::dark_web
