#pragma once

#include <memory>

#include "app/cards/card_masking_tab.h"
#include "app/ui/pane_maker.h"

namespace app {

class CWCardMaskingAccessObject;

// The main screen's masked-cards pane over the signed-in user's card-masking access object (none
// at sign-out).
ui::PaneMaker<std::shared_ptr<CWCardMaskingAccessObject>, CWCardMaskingTabViewController> makeCardMaskingPaneMaker();

}  // namespace app
