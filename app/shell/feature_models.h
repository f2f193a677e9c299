#pragma once

#include <memory>

#include "app/services/view_models.h"

namespace app {

class SavedLoginsViewModel;
namespace dark_web {
class DarkWebViewModel;
}  // namespace dark_web

// The feature models of one signed-in user as the composition made them, by their own types. The
// per-user set-up holds them through its narrow view-model interfaces; this holds them weakly, so
// they still go with the set-up, and the feature panes and the extension server reach them
// without downcasts. The makers fill it on the view models' worker before the set-up hands the
// models over on the main thread; it is read there after that.
struct UserFeatureModels {
    std::weak_ptr<dark_web::DarkWebViewModel> darkWeb;
    std::weak_ptr<SavedLoginsViewModel> savedLogins;
};

// The makers of the breach-monitoring and saved-logins view models, recording each in made. The
// saved-logins model is linked to breach monitoring: addresses the dark-web model starts or stops
// listing reach the rows that carry them.
ViewModelFactories featureViewModelFactories(std::shared_ptr<UserFeatureModels> made);

}  // namespace app
