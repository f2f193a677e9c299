/*
 * Fills in the makers that build a signed-in user's objects. completeSessionFactories() sets only
 * the makers still empty, each a closure that keeps what it needs and builds nothing until it is
 * called. The makers depend on one another through their arguments: the databases feed the
 * anti-tracking manager, and that manager and the card-masking manager feed the access objects.
 * The extension server looks up the saved logins through the current user's feature models, and
 * gets its login bridge only if they exist by then.
 */
#include "app/shell/session_factories.h"

#include <utility>

#include "app/cards/card_masking_manager.h"
#include "app/extension/account_manager_extension_bridge.h"
#include "app/extension/extension_origin_permissions.h"
#include "app/extension/extension_origin_prompt.h"
#include "app/extension/handled_extension_commands.h"
#include "app/extension/per_user_settings_adapter.h"
#include "app/notifications/nudges.h"
#include "app/shell/survey_session.h"
#include "app/passwords/saved_logins_view_model.h"
#include "app/services/privacy_user_defaults.h"
#include "app/shell/anti_tracking_session.h"
#include "app/shell/entities_coordinator.h"
#include "app/shell/feature_models.h"
#include "app/shell/masking_sessions.h"
#include "app/shell/secure_connection_link.h"
#include "app/shell/shell_access_objects.h"

namespace app {

namespace {

// The extension server over the signed-in user's parts.
std::shared_ptr<session::BrowserExtensionController> makeExtensionServer(const SessionFactoryEnvironment& environment,
                                                                         session::BrowserExtensionControllerParts parts) {
    CWBrowserExtensionController::Collaborators collaborators;
    collaborators.dataGenerationController = std::move(parts.dataGenerationController);
    collaborators.applicationComponentsManager = environment.components();
    // The card commands reach the user's card-masking manager through its access object.
    collaborators.cardMaskingAccess = parts.cardMaskingAccessObject;
    // The user's own manager when there is one, otherwise the process-wide switch, the same choice
    // as in the access objects below.
    if (parts.antiTrackingManager) {
        collaborators.trackerManager = std::move(parts.antiTrackingManager);
    } else {
        collaborators.trackerManager = environment.antiTracking;
    }
    // The extension's bridge over the same saved logins (made here, on the main thread: it
    // observes the manager's changes on the main queue).
    const auto models = environment.userFeatureModels ? environment.userFeatureModels() : nullptr;
    // models->savedLogins is a weak pointer, empty until the view model is made and again after it
    // is gone. With no account view model, no record or no live saved logins, logins is null and
    // the server is made without the bridge.
    const auto logins = parts.accountManagerViewModel && models ? models->savedLogins.lock() : nullptr;
    if (logins && logins->accountManager()) {
        collaborators.accountManagerExtensionCommunicator = AccountManagerExtensionBridge::create(logins->accountManager());
    }
    collaborators.showBrowserExtensionHandler = std::move(parts.showBrowserExtensionWindow);
    collaborators.clientKeysProvider = std::move(parts.clientKeysProvider);
    auto perUser = std::make_shared<PrivacyUserDefaultsSettings>(CWPrivacyUserDefaults::privacyUserDefaults());
    collaborators.handledCommands = std::make_shared<HandledExtensionCommands>(perUser);
    collaborators.originPermissions = environment.originPermissions;
    // The question is a window of its own in front of the others, with the keyboard focus.
    collaborators.askToAllowOrigin = [](const QString& origin, std::function<void(bool)> answer) -> std::unique_ptr<QObject> {
        return askToAllowExtensionOrigin(origin, std::move(answer));
    };
    collaborators.settings = environment.settings;
    CWBrowserExtensionController::Options options;
    // Copied, not moved: the environment belongs to the maker, which can be called again for the
    // next user.
    options.ports = environment.extensionPorts;
    auto controller = CWBrowserExtensionController::create(std::move(collaborators), std::move(options));
    // A failed create() is passed on as a null server, not as a BrowserExtensionServer around
    // null, whose methods dereference controller_.
    if (!controller) return nullptr;
    return std::make_shared<BrowserExtensionServer>(std::move(controller));
}

}  // namespace

void completeSessionFactories(session::Factories& factories, SessionFactoryEnvironment environment) {
    // A maker set by the caller is kept, here and in each block below, so a single one can be
    // replaced.
    if (!factories.coordinator) {
        factories.coordinator = [made = environment.userFeatureModelsMade](const UserWrapper& user) {
            // A new record for each user. It is announced through made before the coordinator
            // exists, so at that moment it is still empty; the listener must keep it and read it
            // later.
            auto models = std::make_shared<UserFeatureModels>();
            if (made) made(models);
            return std::make_unique<EntitiesCoordinator>(user, featureViewModelFactories(std::move(models)));
        };
    }
    if (!factories.accountPreferencesManagementItem) {
        factories.accountPreferencesManagementItem = [](std::shared_ptr<UserWrapper> user) -> std::shared_ptr<AccountPreferencesManagement> {
            return AccountPreferencesManagementItem::create(std::move(user));
        };
    }
    if (!factories.dataController) {
        factories.dataController = [](const QString& username) -> std::shared_ptr<session::WebDomainDataController> {
            return WebDomainDataSession::create(username);
        };
    }
    if (!factories.antiTrackingManager) {
        factories.antiTrackingManager =
            [](std::shared_ptr<session::WebDomainDataController> data) -> std::shared_ptr<session::AntiTrackingManager> {
            return AntiTrackingSession::create(data);
        };
    }
    if (!factories.cardMaskingManager) {
        // webService is captured as a shared pointer, so the client lives at least as long as this
        // maker does.
        factories.cardMaskingManager = [webService = environment.webService]() -> std::shared_ptr<session::CardMaskingManager> {
            return CardMaskingSession::create(webService);
        };
    }
    if (!factories.emailMaskingManager) {
        factories.emailMaskingManager = [webService = environment.webService](const QString& email) -> std::shared_ptr<session::EmailMaskingManager> {
            return EmailMaskingSession::create(email, webService);
        };
    }
    if (!factories.accessObjectsContainer) {
        factories.accessObjectsContainer = [link = environment.secureConnection, fallback = environment.antiTracking](
                                               std::shared_ptr<UserWrapper> user, std::shared_ptr<session::CardMaskingManager> cardMasking,
                                               std::shared_ptr<session::AntiTrackingManager> antiTracking) {
            CWAccessObjectsContainer::Objects objects;
            objects.user = CWUserAccessObject::create(std::move(user));
            objects.vpn = CWVPNAccessObject::create(link);
            // Without a card-masking manager this member keeps its default.
            if (cardMasking) objects.cardMasking = cardMasking->accessObject();
            // The signed-in user's anti-tracking manager; the process-wide switch when the user's
            // databases could not be opened.
            std::shared_ptr<CWAntiTrackingAccess> tracking = fallback;
            if (antiTracking) tracking = std::move(antiTracking);
            objects.antiTracking = std::make_shared<AntiTrackingStateAdapter>(std::move(tracking));
            return std::make_shared<CWAccessObjectsContainer>(std::move(objects));
        };
    }
    if (!factories.userNotificationsManager) {
        factories.userNotificationsManager =
            [components = environment.components](std::shared_ptr<DarkWebViewModel> darkWeb) -> std::shared_ptr<session::UserNotificationsManager> {
            // Asked for when the user's manager is made rather than when the makers are filled in;
            // the closure below then holds the object for as long as the nudges keep it.
            auto main = components();
            return std::make_shared<UserNudges>(std::move(darkWeb), [main] {
                main->activateApplication();
                main->selectExposedDataScanner({});
            });
        };
    }
    if (!factories.browserExtensionController) {
        // The whole environment is copied, because makeExtensionServer() calls components and
        // userFeatureModels at that later time and needs the current user's answers. settings is a
        // bare pointer in it, so the settings must outlive the factories.
        factories.browserExtensionController = [environment](session::BrowserExtensionControllerParts parts) {
            return makeExtensionServer(environment, std::move(parts));
        };
    }
}

}  // namespace app
