#pragma once

#include <QPointer>

#include <memory>

#include "app/extension/browser_extension_collaborators.h"
#include "app/shell/user_session_collaborators.h"

namespace app {

class CWAppDelegate;
class CWMainTabViewController;
class CWMainViewController;
namespace ui {
class Application;
}  // namespace ui

// The main screen as the extension commands and the nudges reach it: bringing the application
// forward, and the feature selection of the main screen once it exists (failure before).
class MainScreenComponents final : public CWApplicationComponentsManagement {
public:
    MainScreenComponents(CWAppDelegate* delegate, ui::Application* application) : delegate_(delegate), application_(application) {}
    void selectAccountManager(SelectionCompletion completion) override;
    void selectExposedDataScanner(SelectionCompletion completion) override;
    void selectAntiTracking(SelectionCompletion completion) override;
    void selectCreditCardMasking(SelectionCompletion completion) override;
    void selectSecureConnection(SelectionCompletion completion) override;
    void selectSocialMediaAnalyzer(SelectionCompletion completion) override;
    void activateApplication() override;
    void showDetailsForCardWithID(const QString& cardID, std::function<void(bool)> completion) override;
    void addFundingSource(std::function<void(bool)> completion) override;

private:
    void forward(void (CWMainViewController::*select)(SelectionCompletion), SelectionCompletion completion);
    CWMainViewController* mainScreen() const;

    QPointer<CWAppDelegate> delegate_;
    QPointer<ui::Application> application_;
};

// The main window's whole-window screens as the per-user set-up drives them. While the onboarding
// that the launch presented runs, the restore's loading, sign-in and keyring screens stay behind
// it, and its end brings the authorization flow.
class SessionScreens final : public session::Screens {
public:
    SessionScreens(CWMainTabViewController* tabs, CWAppDelegate* delegate);
    void presentLoading(bool forward) override;
    void presentLoadingData(bool forward) override;
    void presentAuthorization(bool forward) override;
    void presentApplicationFlow(bool forward) override;
    void presentAutoLaunchConsent(bool forward) override;
    void selectLogInTab(bool forward, const QString& email, const QString& notice = {}) override;
    void presentKeyringLocked(platform::KeychainError::Code error, std::function<void()> retry, bool forward) override;
    void showSignOutFailure(const QString& message, const QString& details) override;
    void showLoadingFailure(const QString& sentence, std::function<void()> logOut) override;

private:
    bool behindOnboarding() const;

    QPointer<CWMainTabViewController> tabs_;
    QPointer<CWAppDelegate> delegate_;
};

// The main window as the per-user set-up sees it: the main screen, its feature panes (given the
// signed-in user's objects by their own types), and the status item's menus, which follow the
// secure connection.
class SessionMainWindow final : public session::MainWindow {
public:
    explicit SessionMainWindow(CWAppDelegate* delegate) : delegate_(delegate) {}
    void setAccountManagerViewModel(std::shared_ptr<AccountManagerViewModel> viewModel) override { accounts_ = std::move(viewModel); }
    void setDarkWebViewModel(std::shared_ptr<DarkWebViewModel> viewModel) override;
    // The set-up's first call, after the user's objects and view models were made; the sign-out
    // clears it. The feature panes get the user's objects here, and the first set-up makes the
    // main screen.
    void setUserAccessObject(std::shared_ptr<session::AccessObject> object) override;
    void setVpnAccessObject(std::shared_ptr<session::VpnAccessObject> vpn) override;
    void setCardMaskingAccessObject(std::shared_ptr<CWCardMaskingAccessObject>) override {}
    void setAntiTrackingAccessObject(std::shared_ptr<CWAntiTrackingStateAccess> antiTracking) override;
    // The provider is the delegate's, one per process; the main screen has it from the start.
    void setPrivacyStateProvider(std::shared_ptr<session::PrivacyStateProvider>) override {}
    void showWindow() override;
    void selectSecureConnection() override;

private:
    CWMainViewController* mainScreen() const;

    QPointer<CWAppDelegate> delegate_;
    std::shared_ptr<DarkWebViewModel> darkWeb_;
    std::shared_ptr<AccountManagerViewModel> accounts_;
};

}  // namespace app
