#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/extension/browser_extension_collaborators.h"
#include "app/services/service_access_objects.h"
#include "app/services/view_models.h"
#include "app/shell/in_app_banner_manager.h"
#include "app/shell/screen_events.h"
#include "app/shell/screen_switching.h"
#include "app/ui/controls/palette.h"
#include "app/ui/pane_maker.h"
#include "app/ui/tab_view_controller.h"
#include "platform/core/observable.h"

class QFrame;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVBoxLayout;

namespace app {

class CWBrowserExtensionFundingSourceWindowController;
class CWButton;
class CWHoverStackView;
class CWPopover;
class CWPopoverView;

// The main screen's sidebar, and the hairline between it and the feature panes.
inline constexpr int kMainSidebarWidth = 256;
inline constexpr int kMainSidebarSeparatorWidth = 1;

// The feature tabs of the main screen.
namespace FeatureTab {
inline constexpr const char* darkWeb = "DarkWeb";
inline constexpr const char* vpn = "VPN";
inline constexpr const char* creditCardMasking = "CreditCardMasking";
inline constexpr const char* antiTracking = "AntiTracking";
inline constexpr const char* accountManager = "AccountManager";
inline constexpr const char* socialMediaAnalyzer = "SocialMediaAnalyzer";
}  // namespace FeatureTab

// The number of the selected feature (currentComponent); none for any other tab.
enum CWApplicationComponent : unsigned {
    CWApplicationComponentNone = 0,
    CWApplicationComponentExposedDataScanner = 1,
    CWApplicationComponentSecureConnection = 2,
    CWApplicationComponentCreditCardMasking = 3,
    CWApplicationComponentAntiTracking = 4,
    CWApplicationComponentAccountManager = 5,
    CWApplicationComponentSocialMediaAnalyzer = 6,
};

class AccountManagerViewModel;
class DarkWebViewModel;
class EntitiesCoordinator;
class SavedLoginsViewModel;
class UserWrapper;
class CWCardMaskingTabViewController;
class SavedLoginsPane;
namespace dark_web {
class DarkWebTabViewController;
class DarkWebViewModel;
}  // namespace dark_web
namespace session {
class AccessObjectsContainer;
class AntiTrackingManager;
}  // namespace session

// The signed-in user's objects as the feature panes get them: handed over when the per-user
// set-up has made them, and handed over empty (every member empty) at sign-out.
struct FeaturePaneUser {
    std::shared_ptr<UserWrapper> user;
    std::shared_ptr<session::AccessObjectsContainer> accessObjects;
    std::shared_ptr<session::AntiTrackingManager> antiTrackingManager;
    std::shared_ptr<dark_web::DarkWebViewModel> darkWebViewModel;
    std::shared_ptr<SavedLoginsViewModel> accountManagerViewModel;
    EntitiesCoordinator* coordinator = nullptr;  // the user's Engine; stays valid until sign-out
};

// How one feature's pane is made and given its user. make returns a new controller that the main
// screen owns; it is called when the feature is first selected (the exposed-data scan's when the
// main screen's view loads). Its setUser (optional) runs on the pane at once with the current user
// and again at every set-up and sign-out; its setPresented (optional) learns whether the main
// screen is the window's presented screen, when the pane is made and, queued on the main thread,
// after every change of it. A feature without a maker shows a pane saying it is not available yet.
template <class Pane = ui::ViewController>
using FeaturePaneMakerOf = ui::PaneMaker<FeaturePaneUser, Pane>;
using FeaturePaneMaker = FeaturePaneMakerOf<>;

// The makers of the feature panes, one per feature; the main screen reaches the panes of the
// first three by their own types (a substitute pane of another type has no such handle).
struct FeaturePaneFactories {
    FeaturePaneMakerOf<dark_web::DarkWebTabViewController> darkWeb;
    FeaturePaneMakerOf<CWCardMaskingTabViewController> creditCardMasking;
    FeaturePaneMakerOf<SavedLoginsPane> accountManager;
    FeaturePaneMaker vpn;
    FeaturePaneMaker antiTracking;
    FeaturePaneMaker socialMediaAnalyzer;
};

// What the header shows for a privacy status; all empty for a value that is not a status.
struct PrivacyStatusDisplay {
    QString text;
    QString imageName;
    std::optional<DynamicColor> color;
    QString popoverTitle;
    QString popoverMessage;
};
PrivacyStatusDisplay privacyStatusDisplay(unsigned status);

// One feature of the sidebar: fixed title, images, event and notification; its badge, switch and
// warning are derived by the main screen from the signed-in user's objects.
struct CWFeaturesListItem {
    QString tabIdentifier;
    QString title;
    QString imageName;
    QString alternateImageName;
    const StatisticEvent* selectionEvent = nullptr;
    const char* selectionNotification = nullptr;
};
// The six items, in the order darkWeb, accountManager, vpn, antiTracking, creditCardMasking,
// socialMediaAnalyzer; the sidebar lists the first kSidebarFeatureCount.
inline constexpr std::size_t kSidebarFeatureCount = 5;
const std::vector<CWFeaturesListItem>& allFeaturesListItems();

// One row of the sidebar: icon, title, an optional badge and warning icon; drawn "active" while
// checked, with a hover fill. Space, Return and Enter select it as a click does; Up and Down ask
// for the row above or below (stepRequested), which the main screen selects.
class CWFeatureTableRowView final : public QAbstractButton {
    Q_OBJECT

public:
    CWFeatureTableRowView(const CWFeaturesListItem& item, QWidget* parent = nullptr);
    const CWFeaturesListItem& item() const { return item_; }
    void setAlertMessage(const QString& message);
    QString alertMessage() const { return alertMessage_; }
    void setShowWarningIcon(bool show);
    bool showWarningIcon() const { return showWarning_; }
    QSize sizeHint() const override;

signals:
    // Up (-1) or Down (+1) was pressed on the row.
    void stepRequested(int step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    CWFeaturesListItem item_;
    QString alertMessage_;
    bool showWarning_ = false;
    bool hovered_ = false;
};

// The main screen: the privacy status header, the sidebar of features, the feature panes, the
// banner box above them and the offline overlay. It opens features for the rest of the
// application (CWApplicationComponentsManagement): every selection is applied later on the main
// thread and its completion tells whether the feature is now the selected one; the social-media
// analyzer has no sidebar row and cannot be opened. Selecting a row (by click,
// keyboard or code) sends the feature's event and posts its notification. The sidebar's rows
// are one list for the keyboard: Up and Down select the row above or below and keep the
// keyboard there, and only the selected row is a Tab stop, so Tab into the list lands on it.
// While the masked-cards pane keeps the user on a card whose deletion waits, the sidebar is
// greyed (the pane says why). Main thread only.
class CWMainViewController final : public CWMainScreen, public CWApplicationComponentsManagement, public CWBannerPresenter {
    Q_OBJECT

public:
    // Room between the banner button's border and its title, on each side.
    static constexpr int kBannerButtonPadding = 16;
    // How long the pointer rests on the header before the explanation opens.
    static constexpr int kPopoverDelayMilliseconds = 300;

    struct Environment {
        EventSender events;
        FeaturePaneFactories panes;
        // Whether the network works; nullptr: always reachable.
        platform::Observable<bool>* networkReachable = nullptr;
        // Brings the main window forward (when it is not visible) and activates the application.
        std::function<void()> showWindow;
        std::function<void()> activateApplication;
        // Opens the support page.
        std::function<void()> contactSupport;
        // Hides the application's windows (the browser comes back to the front).
        std::function<void()> hideApplication;
    };

    explicit CWMainViewController(Environment environment, QObject* parent = nullptr);
    ~CWMainViewController() override;

    // Per-user objects; nullptr clears each.
    void setPrivacyStateProvider(std::shared_ptr<CWPrivacyStateProviderProtocol> provider);
    void setDarkWebViewModel(std::shared_ptr<DarkWebViewModel> viewModel);
    void setVpnAccessObject(std::shared_ptr<CWVPNAccess> vpn);
    void setAntiTrackingAccessObject(std::shared_ptr<CWAntiTrackingStateAccess> antiTracking);
    // Hands every feature pane (made now or later) the signed-in user's objects; empty ones at
    // sign-out.
    void setFeaturePaneUser(FeaturePaneUser user);
    const FeaturePaneUser& featurePaneUser() const { return paneUser_; }
    // The pane of a feature tab (FeatureTab), once the view was loaded; a pane not made yet is
    // made now (each is made when its feature is first selected, or first asked for here).
    ui::ViewController* featurePane(const QString& identifier);
    // The breach-monitoring, masked-cards and saved-logins panes by their own types, once made by a
    // maker of that type; else nullptr.
    dark_web::DarkWebTabViewController* darkWebPane() const;
    CWCardMaskingTabViewController* cardMaskingPane() const;
    SavedLoginsPane* savedLoginsPane() const;

    // CWApplicationComponentsManagement.
    void selectExposedDataScanner(SelectionCompletion completion) override;
    void selectSecureConnection(SelectionCompletion completion) override;
    void selectCreditCardMasking(SelectionCompletion completion) override;
    void selectAntiTracking(SelectionCompletion completion) override;
    void selectAccountManager(SelectionCompletion completion) override;
    void selectSocialMediaAnalyzer(SelectionCompletion completion) override;
    void activateApplication() override;
    void showDetailsForCardWithID(const QString& cardID, std::function<void(bool shown)> completion) override;
    // Shows the add-funding-card window centred and in front, for the signed-in user's card
    // manager; when its flow ends the completion hears the result, the window closes and the
    // application hides. Without a signed-in user the completion hears false at once.
    void addFundingSource(std::function<void(bool finished)> completion) override;
    // The add-funding-card window, once addFundingSource made it; for tests.
    CWBrowserExtensionFundingSourceWindowController* fundingSourceWindowController() const { return fundingSourceWindow_; }
    // Always later on the main thread; the completion (optional) runs there.
    void selectTabWithIdentifier(const QString& identifier, SelectionCompletion completion);
    // The exposed-data scan opened on the breach details of that address, or on its list of
    // compromised addresses (later on the main thread, like every selection).
    void selectDarkWebDetailsViewForAccountEmail(const QString& email);
    void selectDarkWebCompromisedAccounts();
    unsigned currentComponent() const;

    // Banners (CWBannerPresenter).
    void showInstallBrowserExtensionBanner() override;
    void showNPSBanner() override;
    void hideBanner() override;

    double navigationViewWidth() const override;
    void setPresented(bool presented) override;

    // For tests and the gallery.
    QString selectedTabIdentifier() const;
    CWFeatureTableRowView* rowForTab(const QString& identifier) const;
    const std::vector<CWFeatureTableRowView*>& rows() const { return rows_; }
    QLabel* statusLabel() const { return statusText_; }
    QWidget* bannerBox() const { return bannerBox_; }
    QWidget* offlineView() const { return offlineView_; }
    QWidget* statusHeader() const;
    // The explanation of the status, shown beside the header; for tests.
    CWPopoverView* statusPopoverView() const { return statusPopoverView_; }
    bool statusPopoverShown() const;
    bool npsBannerShown() const;
    bool installBannerShown() const;
    // The install banner's information button and what it opens (it shares the popover with the
    // status explanation, so opening one closes the other).
    QAbstractButton* installExtensionInfoButton() const { return installExtensionInfoButton_; }
    CWPopoverView* installExtensionPopoverView() const { return installExtensionPopoverView_; }
    bool installExtensionInfoShown() const;
    // Opens the information, or closes the popover when it is open.
    void showInstallExtensionInfo();
    ui::TabViewController* featuresTabViewController() const { return features_; }

signals:
    void featureSelected(const QString& identifier);
    // setPresented changed whether the main screen counts as presented.
    void presentedChanged(bool presented);

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidAppear() override;
    // The feature panes appear and disappear with the main screen (and with their tab, which the
    // tab controller handles while it is shown).
    QList<ui::ViewController*> embeddedChildren() const override { return {features_}; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Makes the pane of the feature at index (in allFeaturesListItems()) and adds it to the tabs.
    ui::ViewController* makeFeaturePane(std::size_t index);
    void didSelectRow(CWFeatureTableRowView* row);
    void stepFromRow(CWFeatureTableRowView* row, int step);
    void setBannerButtonTitle(const QString& title);
    void refreshStatus();
    void refreshRows();
    void reachabilityChanged(bool reachable);
    // The sidebar takes clicks and the keyboard only while the network works and no pane's change
    // waits for the service (a pane that keeps the user on it meanwhile says why itself).
    void refreshSidebarEnabled();
    void notificationActivated(const char* name, const QVariantMap& userInfo);
    void headerHoverChanged(bool hovered);
    void showStatusPopover();
    void closeStatusPopover();

    Environment env_;
    FeaturePaneUser paneUser_;
    // The panes whose maker hands them the user or whether the screen is presented.
    std::vector<FeaturePaneMaker::Made> userPanes_;
    QPointer<dark_web::DarkWebTabViewController> darkWebPane_;
    QPointer<CWCardMaskingTabViewController> cardMaskingPane_;
    QPointer<SavedLoginsPane> savedLoginsPane_;
    std::shared_ptr<CWPrivacyStateProviderProtocol> provider_;
    std::shared_ptr<DarkWebViewModel> darkWeb_;
    std::shared_ptr<CWVPNAccess> vpn_;
    std::shared_ptr<CWAntiTrackingStateAccess> antiTracking_;
    platform::ObservationToken providerObservation_;
    QObject* darkWebObservation_ = nullptr;
    QObject* vpnObservation_ = nullptr;
    QObject* antiTrackingObservation_ = nullptr;

    QWidget* sidebar_ = nullptr;
    QWidget* content_ = nullptr;
    QLabel* statusImage_ = nullptr;
    QLabel* statusText_ = nullptr;
    CWHoverStackView* header_ = nullptr;
    CWPopoverView* statusPopoverView_ = nullptr;
    QLabel* popoverTitle_ = nullptr;
    QLabel* popoverMessage_ = nullptr;
    QLabel* popoverDetails_ = nullptr;
    CWPopover* popover_ = nullptr;     // child
    QTimer* popoverTimer_ = nullptr;  // child
    std::vector<CWFeatureTableRowView*> rows_;
    ui::TabViewController* features_ = nullptr;  // child controller
    QFrame* bannerBox_ = nullptr;
    QLabel* bannerText_ = nullptr;
    CWButton* bannerButton_ = nullptr;
    QAbstractButton* installExtensionInfoButton_ = nullptr;
    CWPopoverView* installExtensionPopoverView_ = nullptr;
    bool npsBanner_ = false;
    QWidget* offlineView_ = nullptr;
    bool reachable_ = true;
    bool paneChangeWaits_ = false;  // the masked-cards pane keeps the user on a card being deleted
    bool alreadyAppeared_ = false;
    CWBrowserExtensionFundingSourceWindowController* fundingSourceWindow_ = nullptr;  // child, made on first use
};

}  // namespace app
