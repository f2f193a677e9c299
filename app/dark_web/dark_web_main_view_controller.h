#pragma once

#include <QColor>
#include <QImage>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/dark_web/dark_web_account.h"
#include "app/dark_web/dark_web_accounts_view_controller.h"
#include "app/dark_web/dark_web_tab_view_controller.h"
#include "app/dark_web/dark_web_view_model.h"
#include "app/ui/controls/sorting_menus.h"
#include "app/ui/view_controller.h"

class QFrame;
class QLabel;
class QStackedWidget;
class QVariantAnimation;

namespace app {
class CWAlertBox;
class CWButton;
class CWPopoverView;
class CWTextField;
class CWUndeterminedSpinner;
class Settings;
class StatisticEvent;
}  // namespace app

namespace app::dark_web {

class DarkWebHintsController;

// A sort order of the monitored addresses as the sort menu shows it.
struct DarkWebAccountSortChoice {
    DarkWebAccountSortType type;
    QString description() const;
    QString ascendingTitle() const;
    QString descendingTitle() const;
};

// The first screen of the dark-web tab: the monitored addresses in two lists (all, compromised
// only) switched by two tab buttons, a badge with the number of compromised addresses not yet
// handled, an add panel that scans a typed address, rescan-all, a sort menu, the first-use hint and
// an intro text while at most one address is monitored. It observes its view model from the moment
// it is handed over, shown or not, and posts the data-breach and weekly-report notifications after
// scheduled rescans.
//
// Keyboard: Tab runs over the tab buttons, sort, rescan all and add; in the add panel Enter scans
// and Escape closes it; the lists take arrows, Enter and Delete. Main thread only.
class DarkWebMainViewController : public ui::ViewController,
                                  public DarkWebPresentationItem,
                                  public DarkWebMainScreen,
                                  public SortingMenuManagerDelegate<DarkWebAccountSortChoice> {
    Q_OBJECT

public:
    enum class TabIdentifier { allAccounts, compromisedAccounts };
    static constexpr const char* sortIdentifier = "ExposedDataScannerSort";
    static constexpr int accountRowHeight = 66;
    static constexpr int compromisedAccountRowHeight = 98;

    // What the screen talks to besides its model; tests replace each.
    struct Dependencies {
        Settings* settings = nullptr;                             // hints; default: the standard settings
        std::function<void(long)> postDataBreachNotification;    // default: the shared notifications controller
        std::function<void(long)> postEmailsSafeNotification;    // default: the shared notifications controller
        int confirmedScanDelayMilliseconds = 500;
    };

    explicit DarkWebMainViewController(QObject* parent = nullptr);
    explicit DarkWebMainViewController(Dependencies dependencies, QObject* parent = nullptr);
    ~DarkWebMainViewController() override;

    // DarkWebPresentationItem
    DarkWebPresenter* presenter() const override { return presenter_; }
    void setPresenter(DarkWebPresenter* presenter) override;
    void setRepresentedObject(std::shared_ptr<DarkWebViewModel> viewModel) override;
    // The tab's hints became allowed or not: the first-use hint is tried again.
    void presenterAllowsHintsChanged() override { showHint(); }
    // DarkWebMainScreen
    void selectCompromisedAccounts() override { selectTab(TabIdentifier::compromisedAccounts); }

    const std::shared_ptr<DarkWebViewModel>& viewModel() const { return viewModel_; }
    std::optional<DarkWebAccount> mainAccount() const;

    bool isProcessing() const { return isProcessing_; }
    bool newBreachesFound() const { return newBreachesFound_; }
    bool isIntroScreenActive() const;
    bool isAddEmailViewOpen() const { return addEmailViewOpen_; }
    TabIdentifier selectedTab() const { return selectedTab_; }
    // "AddEmail", "Loading" or "LoadFinished".
    QString loadingState() const;
    QString error() const { return error_; }
    QColor addEmailBoxBorderColor() const { return addEmailBorder_; }
    QString breachFoundString() const { return breachFoundString_; }
    // The list height while the intro is shown; none when the list takes the whole screen.
    std::optional<int> accountsHeight() const { return accountsHeight_; }
    int stackViewBottomSpacing() const { return stackViewBottom_; }
    bool isAccountsListVisible() const;
    bool isIntroVisible() const;
    QString badgeText() const;
    QString sortButtonTitle() const;

    CWButton* addEmailButton() const { return addEmailButton_; }
    CWButton* rescanAllButton() const { return rescanAllButton_; }
    CWButton* accountButton() const { return accountButton_; }
    CWButton* compromisedButton() const { return compromisedButton_; }
    CWButton* sortButton() const { return sortButton_; }
    CWButton* scanButton() const { return scanButton_; }
    CWButton* cancelButton() const { return cancelButton_; }
    CWTextField* addEmailTextField() const { return addEmailTextField_; }
    DarkWebAccountsViewController* accountsViewController() const { return accountsViewController_; }
    DarkWebAccountsViewController* compromisedViewController() const { return compromisedViewController_; }
    SortingMenuManager<DarkWebAccountSortChoice>& sortingManager();
    DarkWebHintsController& hintsController();

    // Actions, as the buttons run them.
    void addAccount();
    void scan();
    void cancel();
    void rescanAll();
    void accountButtonClicked();
    void compromisedButtonClicked();
    void sortBy();
    void onHintAction();
    void onCloseHint();

    void selectTab(TabIdentifier identifier);
    void setupAccountsTableHeight();
    void updateCompromisedBox();
    void showHint();
    // The panel opens and closes over 0.1 s; the list's layout follows at once and again when
    // the panel has its new height.
    void showAddEmailView();
    void hideAddEmailView();

    void sortingMenuManagerDidChangeAscending(SortingMenuManager<DarkWebAccountSortChoice>& manager, bool ascending) override;
    void sortingMenuManagerDidChangeSortType(SortingMenuManager<DarkWebAccountSortChoice>& manager,
                                             const DarkWebAccountSortChoice& sortType) override;

signals:
    // A failed scan's message, as the error sheet shows it.
    void errorShown(const QString& message);

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    // Usage events "eds_screen_show" and "eds_left". A hint the user has not closed yet shows
    // again when the screen comes back; it never stays over another screen.
    void viewDidAppear() override;
    void viewWillDisappear() override;

private:
    void setProcessing(bool processing);
    void setError(const QString& error);
    // No error message, the add panel's border and field in their normal look.
    void clearError();
    void setAddEmailBorder(const char* colorName, const QColor& fallback);
    void scanEmail(const QString& email, DarkWebViewModel::ScanCompletion completion);
    void resetPanel();
    // The end of adding email from the panel.
    void panelScanFinished(const QString& email, std::optional<QString> error, std::optional<DarkWebAccount> account);
    void emailWasConfirmed(const QString& email);
    void showError(const QString& message);
    void setLoadingState(int index);
    // Animates the add panel's height to `height`, then runs the completion.
    void animateAddEmailBox(int height, std::function<void()> completion);
    void sendEvent(const StatisticEvent& event);
    bool isInWindow() const;

    // View-model observation.
    void didAddAccount(const DarkWebAccount& account);
    void didRemoveAccount();
    void didChangeAccount(const DarkWebAccountAttribute& attribute);
    void didChangeAttribute(const DarkWebAttribute& attribute);
    void didFinishWeeklyScan();

    bool eventFilter(QObject* watched, QEvent* event) override;

    Dependencies deps_;
    DarkWebPresenter* presenter_ = nullptr;
    std::shared_ptr<DarkWebViewModel> viewModel_;
    // Counts model replacements: answers to an earlier model's scans no longer reach the panel.
    std::uint64_t modelGeneration_ = 0;
    std::vector<QMetaObject::Connection> observations_;
    std::unique_ptr<DarkWebHintsController> hintsController_;
    std::unique_ptr<SortingMenuManager<DarkWebAccountSortChoice>> sortingManager_;

    bool isProcessing_ = false;
    bool newBreachesFound_ = false;
    bool addEmailViewOpen_ = false;
    TabIdentifier selectedTab_ = TabIdentifier::allAccounts;
    QString email_;
    QString error_;
    QColor addEmailBorder_;
    QString breachFoundString_;
    std::optional<int> accountsHeight_;
    int stackViewBottom_ = 0;
    bool tabViewHidden_ = false;
    bool introHidden_ = true;

    QPointer<DarkWebAccountsViewController> accountsViewController_;
    QPointer<DarkWebAccountsViewController> compromisedViewController_;
    CWButton* accountButton_ = nullptr;
    CWButton* compromisedButton_ = nullptr;
    CWAlertBox* compromisedBox_ = nullptr;
    CWButton* sortButton_ = nullptr;
    CWButton* rescanAllButton_ = nullptr;
    CWButton* addEmailButton_ = nullptr;
    QFrame* addEmailBox_ = nullptr;
    QStackedWidget* loadingTab_ = nullptr;
    CWTextField* addEmailTextField_ = nullptr;
    QLabel* errorTextField_ = nullptr;
    CWButton* scanButton_ = nullptr;
    CWButton* cancelButton_ = nullptr;
    QLabel* loadingEmailImage_ = nullptr;
    QLabel* loadingEmailText_ = nullptr;
    CWUndeterminedSpinner* spinner_ = nullptr;
    QLabel* breachFoundImage_ = nullptr;
    QLabel* breachFoundLabel_ = nullptr;
    QStackedWidget* tabView_ = nullptr;
    QWidget* introScreen_ = nullptr;
    CWPopoverView* noBreachesHint_ = nullptr;
    CWPopoverView* breachesHint_ = nullptr;
    CWPopoverView* currentHint_ = nullptr;
    QPointer<QVariantAnimation> addEmailAnimation_;  // the add panel opening or closing
    // The button that had the keyboard when the processing turned it off; it gets it back after.
    QPointer<CWButton> keyboardWhileProcessing_;
};

}  // namespace app::dark_web
