#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/extension/browser_extension_controller.h"
#include "app/shell/user_session_collaborators.h"

namespace app {

class CWWebServiceCommunication;
class ExtensionOriginPermissions;
class SecureConnectionLink;
class Settings;
struct UserFeatureModels;

// The signed-in user's extension server as the per-user set-up starts and stops it.
class BrowserExtensionServer final : public session::BrowserExtensionController {
public:
    explicit BrowserExtensionServer(std::shared_ptr<CWBrowserExtensionController> controller)
        : controller_(std::move(controller)) {}
    void startServer() override { controller_->startServer(); }
    void stopServer() override { controller_->stopServer(); }
    platform::Observable<bool>* connectionEstablished() override { return &controller_->connectionEstablished(); }
    const std::shared_ptr<CWBrowserExtensionController>& controller() const { return controller_; }

private:
    const std::shared_ptr<CWBrowserExtensionController> controller_;
};

// What the makers of the per-user objects take from the application.
struct SessionFactoryEnvironment {
    Settings* settings = nullptr;                              // required
    std::shared_ptr<CWWebServiceCommunication> webService;    // the REST client of the masking managers
    std::shared_ptr<SecureConnectionLink> secureConnection;   // none: no VPN access object
    // The process-wide anti-tracking switch, for a user whose databases could not be opened.
    std::shared_ptr<CWAntiTrackingAccess> antiTracking;
    // The answers about extension origins, shared with the preferences' Extension tab.
    std::shared_ptr<ExtensionOriginPermissions> originPermissions;
    // The main screen's feature selection and the application's activation, as the extension
    // commands and the nudges reach them.
    std::function<std::shared_ptr<CWApplicationComponentsManagement>()> components;
    // Told the record of each new user's feature models when the user's Engine is made; the
    // record is filled as the view models are made.
    std::function<void(std::shared_ptr<UserFeatureModels> made)> userFeatureModelsMade;
    // The current user's record.
    std::function<std::shared_ptr<UserFeatureModels>()> userFeatureModels;
    // The ports the extension server tries, in turn.
    std::vector<std::uint16_t> extensionPorts = extensionPortNumbers();
};

// Gives every maker left empty in factories the application's own (the Engine's coordinator with
// the features' view models, the account model, the web-domain databases, anti-tracking, the
// masking managers, the access objects, the nudges and the extension server); the banner manager
// is the main screen's and not made here.
void completeSessionFactories(session::Factories& factories, SessionFactoryEnvironment environment);

}  // namespace app
