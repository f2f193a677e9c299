#pragma once

#include <functional>
#include <memory>

#include "app/shell/screen_main.h"

namespace app {

class SecureConnectionLink;
class Settings;

// What the feature panes take from the application.
struct FeaturePaneEnvironment {
    EventSender events;
    Settings* settings = nullptr;
    // The Secure Connection pane is made only with a link.
    std::shared_ptr<SecureConnectionLink> secureConnection;
    // The main screen, once made; the saved logins' breach line opens the breach details there.
    std::function<CWMainViewController*()> mainScreen;
};

// Gives every feature without a maker in panes the maker its folder provides: anti-tracking,
// breach monitoring, masked cards, saved logins, the social-media analyzer, and the Secure
// Connection pane when there is a link. Each is handed only its feature's objects of the
// signed-in user.
void completeFeaturePanes(FeaturePaneFactories& panes, const FeaturePaneEnvironment& environment);

}  // namespace app
