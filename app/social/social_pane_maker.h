#pragma once

#include "app/social/social_screens.h"
#include "app/ui/pane_maker.h"

namespace app {

// The main screen's social-media analyzer pane; it takes nothing from the signed-in user.
ui::PaneMaker<ui::NoUser, CWSMATabViewController> makeSocialMediaAnalyzerPaneMaker();

}  // namespace app
