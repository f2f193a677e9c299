/*
 * Supplies the pane maker with two steps: one creates a pane and connects its callbacks, the other
 * hands it the view model as a bare pointer, which does not keep the model alive.
 */
#include "app/passwords/saved_logins_pane_maker.h"

#include <utility>

namespace app {

ui::PaneMaker<std::shared_ptr<SavedLoginsViewModel>, SavedLoginsPane> makeSavedLoginsPaneMaker(
    std::function<void(const StatisticEvent&)> sendEvent, std::function<void(const std::optional<QString>& email)> showBreachDetails) {
    return ui::makePaneMaker<SavedLoginsPane, std::shared_ptr<SavedLoginsViewModel>>(
        [sendEvent = std::move(sendEvent), showBreachDetails = std::move(showBreachDetails)] {
            SavedLoginsPane::Dependencies dependencies;
            // Copied, not moved, so the capture stays intact for another pane; openUrl is left to
            // its default.
            dependencies.sendEvent = sendEvent;
            auto* pane = new SavedLoginsPane(std::move(dependencies));
            // The slot holds its own copy of the callback.
            QObject::connect(pane, &SavedLoginsPane::wantsShowBreachDetails, pane, [showBreachDetails](const std::optional<QString>& email) {
                if (showBreachDetails) showBreachDetails(email);
            });
            return pane;
        },
        [](SavedLoginsPane& pane, const std::shared_ptr<SavedLoginsViewModel>& viewModel) { pane.setViewModel(viewModel.get()); });
}

}  // namespace app
