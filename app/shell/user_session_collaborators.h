#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/extension/browser_extension_collaborators.h"
#include "app/preferences/account_preferences_management.h"
#include "app/services/masked_email_provider.h"
#include "app/services/service_access_objects.h"
#include "app/services/view_models.h"
#include "platform/core/error.h"
#include "platform/keychain/keychain.h"

namespace app {

class CWCardMaskingAccessObject;
class CWDataGenerationController;
class CWEncryptionClientKeysProvider;
class CWWebDomainDataController;
class EntitiesCoordinator;
class UserWrapper;

// What the per-user set-up and sign-out (UserSessionController) need of the application's other
// parts. Each is the least the set-up calls; the parts' own classes implement these or are wrapped
// by the program. Everything here is called on the main thread.
namespace anti_tracking {
class CWAntiTrackingManager;
}

namespace session {

// The main window's whole-window screens. Requests run in the order made; the last one wins.
class Screens {
public:
    virtual ~Screens() = default;
    virtual void presentLoading(bool forwardTransition) = 0;      // "LoadingViewController"
    virtual void presentLoadingData(bool forwardTransition) = 0;  // "LoadingDataViewController"
    virtual void presentAuthorization(bool forwardTransition) = 0;
    virtual void presentApplicationFlow(bool forwardTransition) = 0;    // the main screen
    virtual void presentAutoLaunchConsent(bool forwardTransition) = 0;  // "AutoLaunchConsentViewController"
    // The log-in screen inside the authorization flow; a non-empty email (the address of the user
    // who just signed out) is put in its address field, so the password is what is left to type.
    // notice: a sentence the log-in screen shows above its form (empty: none).
    virtual void selectLogInTab(bool forwardTransition, const QString& email, const QString& notice = {}) = 0;
    // The keyring-locked screen ("KeyringLockedViewController") for the error; its Retry calls retry.
    virtual void presentKeyringLocked(platform::KeychainError::Code error, std::function<void()> retry, bool forwardTransition) = 0;
    // Tells the user, without changing the screen and without waiting, that a sign-out failed.
    virtual void showSignOutFailure(const QString& message, const QString& details) = 0;
    // Says on the loading screens that the set-up could not reach the service and tries again,
    // with Log Out calling logOut; an empty sentence takes it away. By default nothing.
    virtual void showLoadingFailure(const QString& sentence, std::function<void()> logOut) {
        (void)sentence;
        (void)logOut;
    }
};

// The signed-in user's anti-tracking: its switch as the extension server and the access objects
// watch it, and the manager that the anti-tracking screens and the extension's pop-over work on.
class AntiTrackingManager : public CWAntiTrackingAccess {
public:
    virtual std::shared_ptr<anti_tracking::CWAntiTrackingManager> manager() const = 0;
};
using AccessObject = CWAccessObject;
using VpnAccessDelegate = CWVPNAccessDelegate;
using VpnAccessObject = CWVPNAccess;

// The access objects of the signed-in user (the features' state as the screens see it).
class AccessObjectsContainer {
public:
    virtual ~AccessObjectsContainer() = default;
    virtual std::shared_ptr<AccessObject> userAccessObject() const = 0;
    virtual std::shared_ptr<VpnAccessObject> vpnAccessObject() const = 0;
    virtual std::shared_ptr<CWCardMaskingAccessObject> cardMaskingAccessObject() const = 0;
    virtual std::shared_ptr<CWAntiTrackingStateAccess> antiTrackingAccessObject() const = 0;
    virtual std::shared_ptr<AccessObject> antiTrackingBrowserAccessObject() const = 0;
};

// The per-user web-domain databases (anti-tracking switch and whitelist, the funding card).
class WebDomainDataController {
public:
    virtual ~WebDomainDataController() = default;
    virtual void loadDatabases() = 0;
    virtual void unloadDatabases() = 0;
    // The databases themselves, for the managers that read and write them; none in a stand-in.
    virtual std::shared_ptr<CWWebDomainDataController> controller() const = 0;
};

// The masked-card service client of the signed-in user.
class CardMaskingManager {
public:
    virtual ~CardMaskingManager() = default;
    // Asks for the payment customer identifier; the completion runs once, on the main queue,
    // with the request's error (none when it succeeded).
    virtual void retrieveStripeID(std::function<void(std::optional<platform::Error> error)> completion) = 0;
    virtual void setDataController(std::shared_ptr<WebDomainDataController> dataController) = 0;
    virtual void reloadData() = 0;
    // The access object that the screens and the extension server reach the manager through.
    virtual std::shared_ptr<CWCardMaskingAccessObject> accessObject() const = 0;
};

// The masked e-mail addresses of the signed-in user.
class EmailMaskingManager : public MaskedEmailProvider {
public:
    virtual void updateEmailsList() = 0;
};

// The loopback server of the browser extension.
class BrowserExtensionController {
public:
    virtual ~BrowserExtensionController() = default;
    virtual void startServer() = 0;
    virtual void stopServer() = 0;
    // Whether an extension has completed the handshake; nullptr when this server cannot tell.
    virtual platform::Observable<bool>* connectionEstablished() { return nullptr; }
};

class UserNotificationsManager {
public:
    virtual ~UserNotificationsManager() = default;
    virtual void scheduleNotifications() = 0;
};

class SurveyManager {
public:
    virtual ~SurveyManager() = default;
    virtual void stop() = 0;
};

class BannerManager {
public:
    virtual ~BannerManager() = default;
    // nullptr clears it.
    virtual void setBrowserExtensionCommunication(std::shared_ptr<BrowserExtensionController> controller) = 0;
};

// Long-lived parts of the application that hold per-user objects; nullptr clears each.
class PrivacyStateProvider {
public:
    virtual ~PrivacyStateProvider() = default;
    virtual void setContainer(std::shared_ptr<AccessObjectsContainer> container) = 0;
    virtual void setDarkWebViewModel(std::shared_ptr<DarkWebViewModel> viewModel) = 0;
};

class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual void setAccountManagerViewModel(std::shared_ptr<AccountManagerViewModel> viewModel) = 0;
    virtual void setDarkWebViewModel(std::shared_ptr<DarkWebViewModel> viewModel) = 0;
    virtual void setUserAccessObject(std::shared_ptr<AccessObject> object) = 0;
    virtual void setVpnAccessObject(std::shared_ptr<VpnAccessObject> object) = 0;
    virtual void setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject> object) = 0;
    virtual void setAntiTrackingAccessObject(std::shared_ptr<CWAntiTrackingStateAccess> object) = 0;
    virtual void setPrivacyStateProvider(std::shared_ptr<PrivacyStateProvider> provider) = 0;
    // Brings the main window forward.
    virtual void showWindow() = 0;
    // Selects the Secure Connection feature of the main screen.
    virtual void selectSecureConnection() = 0;
};

// The browser extension's pop-over window.
class ExtensionPopover {
public:
    virtual ~ExtensionPopover() = default;
    virtual void setAntiTrackingAccessObject(std::shared_ptr<AccessObject> object) = 0;
    virtual void setPrivacyStateProvider(std::shared_ptr<PrivacyStateProvider> provider) = 0;
};

class SecureConnectionService {
public:
    virtual ~SecureConnectionService() = default;
    virtual void setupWithUsername(const QString& username, const QString& password) = 0;
    // Forgets the user's VPN credentials (at sign-out), so nobody connects with them later.
    virtual void clearCredentials() = 0;
};

// What the extension server is made from, in the order the set-up has them.
struct BrowserExtensionControllerParts {
    std::shared_ptr<WebDomainDataController> dataController;
    std::shared_ptr<CWDataGenerationController> dataGenerationController;
    std::shared_ptr<CWCardMaskingAccessObject> cardMaskingAccessObject;
    std::shared_ptr<AntiTrackingManager> antiTrackingManager;
    std::shared_ptr<AccountManagerViewModel> accountManagerViewModel;
    // Shows the extension pop-over for a web domain; callable from any thread.
    std::function<void(const QString& domain)> showBrowserExtensionWindow;
    // The source of the user's key pair for the extension channel (the user bridge).
    std::weak_ptr<CWEncryptionClientKeysProvider> clientKeysProvider;
};

// Makers of the per-user objects. A maker left empty, or one that yields nullptr, leaves that
// object out: the steps that use it are skipped.
struct Factories {
    std::function<std::shared_ptr<AccountPreferencesManagement>(std::shared_ptr<UserWrapper> user)> accountPreferencesManagementItem;
    std::function<std::shared_ptr<CardMaskingManager>()> cardMaskingManager;
    std::function<std::shared_ptr<EmailMaskingManager>(const QString& email)> emailMaskingManager;
    // Required: the user's Engine and view models.
    std::function<std::unique_ptr<EntitiesCoordinator>(const UserWrapper& user)> coordinator;
    std::function<std::shared_ptr<WebDomainDataController>(const QString& username)> dataController;
    std::function<std::shared_ptr<AntiTrackingManager>(std::shared_ptr<WebDomainDataController> dataController)> antiTrackingManager;
    std::function<std::shared_ptr<AccessObjectsContainer>(std::shared_ptr<UserWrapper> user,
                                                          std::shared_ptr<CardMaskingManager> cardMaskingManager,
                                                          std::shared_ptr<AntiTrackingManager> antiTrackingManager)>
        accessObjectsContainer;
    std::function<std::shared_ptr<BrowserExtensionController>(BrowserExtensionControllerParts parts)> browserExtensionController;
    std::function<std::shared_ptr<UserNotificationsManager>(std::shared_ptr<DarkWebViewModel> darkWebViewModel)> userNotificationsManager;
    // Made on first use and kept until sign-out.
    std::function<std::shared_ptr<BannerManager>()> bannerManager;
};

}  // namespace session
}  // namespace app
