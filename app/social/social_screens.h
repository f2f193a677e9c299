#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

#include "app/social/social_sign_in.h"
#include "app/ui/tab_view_controller.h"
#include "app/ui/view_controller.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace app {

class CWHoverBox;

// How the analyzer's screens ask for each other.
class CWSMAPresentation {
public:
    virtual ~CWSMAPresentation() = default;
    virtual void presentSMAMainView() = 0;
    virtual void presentSMADetailsView() = 0;
};

class CWSMAAccountInformationViewController;

class CWSMAAccountInformationViewControllerDelegate {
public:
    virtual ~CWSMAAccountInformationViewControllerDelegate() = default;
    virtual void accountInformationViewControllerDidClickShowDetails(CWSMAAccountInformationViewController* row) = 0;
};

// One account row (a placeholder: the analyzer has no data yet): a box that lifts with a shadow
// while hovered, a menu button and Show Details.
class CWSMAAccountInformationViewController final : public ui::ViewController {
    Q_OBJECT

public:
    static constexpr int kRowHeight = 94;
    explicit CWSMAAccountInformationViewController(CWSMAAccountInformationViewControllerDelegate* delegate, QObject* parent = nullptr);

    CWHoverBox* mainBox() const { return mainBox_; }
    QPushButton* showDetailsButton() const { return showDetails_; }
    QPushButton* menuButton() const { return menu_; }
    // The lifted look: shadow shown and no border while the main box is hovered.
    bool lifted() const { return lifted_; }

protected:
    QWidget* loadView() override;

private:
    void setLifted(bool lifted);
    void showMenu();

    CWSMAAccountInformationViewControllerDelegate* delegate_;
    CWHoverBox* mainBox_ = nullptr;
    QPushButton* showDetails_ = nullptr;
    QPushButton* menu_ = nullptr;
    bool lifted_ = false;
};

class CWSMAAccountsViewController;

class CWSMAAccountsViewControllerDelegate {
public:
    virtual ~CWSMAAccountsViewControllerDelegate() = default;
    virtual void accountsViewControllerWantsPresentDetails(CWSMAAccountsViewController* accounts) = 0;
};

// The table of account rows: two rows, or one with issues only.
class CWSMAAccountsViewController final : public ui::ViewController, public CWSMAAccountInformationViewControllerDelegate {
    Q_OBJECT

public:
    CWSMAAccountsViewController(bool onlyWithIssues, CWSMAAccountsViewControllerDelegate* delegate, QObject* parent = nullptr);

    bool onlyWithIssues() const { return onlyWithIssues_; }
    int rowCount() const { return onlyWithIssues_ ? 1 : 2; }
    CWSMAAccountInformationViewController* row(int index) const;

    void accountInformationViewControllerDidClickShowDetails(CWSMAAccountInformationViewController* row) override;

protected:
    QWidget* loadView() override;

private:
    bool onlyWithIssues_;
    CWSMAAccountsViewControllerDelegate* delegate_;
    std::vector<CWSMAAccountInformationViewController*> rows_;
};

class CWSocialNetworkSelectionViewController;

// The main screen: "Accounts" and "Issues" tabs over the account table, and Connect Account,
// which opens the choice of the social network as a sheet.
class CWSMAMainViewController final : public ui::ViewController, public CWSMAAccountsViewControllerDelegate {
    Q_OBJECT

public:
    CWSMAMainViewController(CWSMAPresentation* presenter, SocialSignInPolicy policy, QObject* parent = nullptr);

    QPushButton* accountsTabButton() const { return accountsTab_; }
    QPushButton* issuesTabButton() const { return issuesTab_; }
    QPushButton* connectButton() const { return connect_; }
    ui::TabViewController* accountsTabView() const { return tabs_; }

    void selectAccountsTab();
    void selectIssuesTab();
    // Opens the social-network choice as a sheet; nullptr when a sheet is already shown.
    CWSocialNetworkSelectionViewController* connectAccount();

    void accountsViewControllerWantsPresentDetails(CWSMAAccountsViewController* accounts) override;

protected:
    QWidget* loadView() override;
    QList<ui::ViewController*> embeddedChildren() const override { return {tabs_}; }

private:
    CWSMAPresentation* presenter_;
    SocialSignInPolicy policy_;
    ui::TabViewController* tabs_ = nullptr;
    QPushButton* accountsTab_ = nullptr;
    QPushButton* issuesTab_ = nullptr;
    QPushButton* connect_ = nullptr;
};

// The details screen: only Back, which returns to the main screen.
class CWSMADetailsViewController final : public ui::ViewController {
    Q_OBJECT

public:
    explicit CWSMADetailsViewController(CWSMAPresentation* presenter, QObject* parent = nullptr);
    QPushButton* backButtonWidget() const { return back_; }

protected:
    QWidget* loadView() override;

private:
    CWSMAPresentation* presenter_;
    QPushButton* back_ = nullptr;
};

// The sign-in page of the social network: the OAuth dialog runs in the sign-in program
// (corvane-web-sign-in, built with Qt WebEngine) in a window of its own, in a private profile that
// keeps no cookies or site data, so every sign-in starts signed out; this page says so and offers
// Cancel, which closes that window (closing the window cancels the sign-in here). Only the
// origin's host loads. The access token goes to the delegate and nowhere else. Without Qt
// WebEngine, or without the deployment values, the page says why it cannot sign in; when the
// program cannot start or crashes, it says that.
class SocialWebSignIn;

class CWFacebookAuthenticationViewController final : public ui::ViewController {
    Q_OBJECT

public:
    struct Delegate {
        std::function<void(std::optional<CWFacebookUserCredentials>)> didReceiveCredentials;
        std::function<void()> didFailAuthentication;
    };
    CWFacebookAuthenticationViewController(SocialSignInPolicy policy, Delegate delegate, QObject* parent = nullptr);

    static bool webEngineAvailable();
    // True while the sign-in program runs without an outcome.
    bool loading() const { return loading_; }
    // The text shown when the page cannot sign in (no web engine, no deployment values, the
    // program failed); empty while the sign-in window is open.
    QString unavailableReason() const;
    // The sign-in program, while it runs (tests).
    bool signInWindowOpen() const;

protected:
    QWidget* loadView() override;

private:
    void outcomeReceived(const SocialSignInOutcome& outcome);
    void signInFailed(const QString& reason);
    void showReason(const QString& reason);
    void finish();

    SocialSignInPolicy policy_;
    Delegate delegate_;
    bool loading_ = false;
    bool done_ = false;
    QLabel* status_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QPushButton* cancel_ = nullptr;
    SocialWebSignIn* signIn_ = nullptr;
};

// The choice of the social network, shown as a sheet; Facebook goes on to its sign-in page in the
// same sheet. The sheet closes when the sign-in ends, either way.
class CWSocialNetworkSelectionViewController final : public ui::ViewController {
    Q_OBJECT

public:
    explicit CWSocialNetworkSelectionViewController(SocialSignInPolicy policy, QObject* parent = nullptr);

    QPushButton* facebookButton() const { return facebook_; }
    QPushButton* cancelButton() const { return cancel_; }
    CWFacebookAuthenticationViewController* signInPage() const { return signIn_; }

    void showFacebookSignIn();
    void facebookAuthenticationDidReceiveCredentials(const std::optional<CWFacebookUserCredentials>& credentials);
    void facebookAuthenticationDidFail();

protected:
    QWidget* loadView() override;

private:
    SocialSignInPolicy policy_;
    QStackedWidget* stack_ = nullptr;
    QPushButton* facebook_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPointer<CWFacebookAuthenticationViewController> signIn_;
};

// The analyzer's pane: the main screen and the details screen, sliding between them; it opens on
// the main screen every time it is shown again.
class CWSMATabViewController final : public ui::TabViewController, public CWSMAPresentation {
    Q_OBJECT

public:
    static constexpr const char* mainTab = "MainTab";
    static constexpr const char* detailsTab = "DetailsTab";

    explicit CWSMATabViewController(SocialSignInPolicy policy = SocialSignInPolicy::fromDeployment(), QObject* parent = nullptr);

    void presentSMAMainView() override;
    void presentSMADetailsView() override;

    CWSMAMainViewController* mainScreen() const { return main_; }
    CWSMADetailsViewController* detailsScreen() const { return details_; }

protected:
    void viewDidDisappear() override;

private:
    CWSMAMainViewController* main_ = nullptr;
    CWSMADetailsViewController* details_ = nullptr;
};

}  // namespace app
