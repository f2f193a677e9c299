/*
 * Supplies the two steps of the masked-cards pane: one function creates the view controller, the
 * other hands it the access object, which is null at sign-out.
 */
#include "app/cards/card_masking_pane_maker.h"

#include "app/cards/card_masking_manager.h"

namespace app {

ui::PaneMaker<std::shared_ptr<CWCardMaskingAccessObject>, CWCardMaskingTabViewController> makeCardMaskingPaneMaker() {
    return ui::makePaneMaker<CWCardMaskingTabViewController, std::shared_ptr<CWCardMaskingAccessObject>>(
        [] { return new CWCardMaskingTabViewController; },
        [](CWCardMaskingTabViewController& pane, const std::shared_ptr<CWCardMaskingAccessObject>& cards) {
            pane.setCardMaskingAccessObject(cards);
        });
}

}  // namespace app
