#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <optional>

#include "app/dark_web/dark_web_account.h"
#include "app/ui/view_controller.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QStackedWidget;
class QToolButton;

namespace app {
class CWButton;
class CWUndeterminedSpinner;
class StatisticEvent;
}  // namespace app

namespace app::dark_web {

class DarkWebViewModel;
struct DarkWebAccountAttribute;

// One row of the monitored-accounts list: the provider icon, the address, the last scan date, a
// three-state area that follows the address's scan (idle with a rescan button, scanning with a
// spinner, a short "finished" message), the show-details and menu buttons (the menu holds
// delete, which asks for confirmation first) and, for an address with breaches, a box with their
// number. The row does not act itself: it reports every request through its signals.
//
// Keyboard: Tab moves over rescan, show details and the menu button; Enter on a focused button
// presses it; the menu opens with Space or Enter. Main thread only.
class BreachInformationViewController : public ui::ViewController {
    Q_OBJECT

public:
    static constexpr const char* defaultState = "DefaultState";
    static constexpr const char* loadingState = "LoadingState";
    static constexpr const char* loadFinishedState = "LoadFinishedState";
    static constexpr int finishedMessageMilliseconds = 3000;

    explicit BreachInformationViewController(QObject* parent = nullptr);
    ~BreachInformationViewController() override;

    const std::optional<DarkWebAccount>& account() const { return account_; }
    void setAccount(std::optional<DarkWebAccount> account);
    DarkWebViewModel* viewModel() const { return viewModel_; }
    // Moves the row's observation from the previous model to this one.
    void setViewModel(DarkWebViewModel* viewModel);

    // The shown page of the state area: one of the three names above.
    QString selectedState() const;
    QString bottomText() const;
    bool isBottomBoxCollapsed() const;
    bool isHandledLook() const { return handledLook_; }
    CWButton* rescanButton() const { return rescanButton_; }
    CWButton* showDetailsButton() const { return showDetailsButton_; }
    QToolButton* menuButton() const { return menuButton_; }
    QAction* deleteMenuItem() const { return deleteMenuItem_; }
    QMenu* menu() const { return menu_; }
    // Brings the menu's items up to date, as just before it opens.
    void menuNeedsUpdate();
    // The row is the current one of a list that has the keyboard: it shows a focus ring.
    void setFocusShown(bool shown);
    bool isFocusShown() const { return focusShown_; }

    // Actions, as the buttons and the menu run them.
    void rescan();
    void showDetails();
    void deleteItem();

    // The text under the account of the breach box: "This email was found in N data breach(es)".
    static QString breachCountText(std::size_t count);

signals:
    void showDetailsClicked(app::dark_web::BreachInformationViewController* row);
    void rescanClicked(app::dark_web::BreachInformationViewController* row);
    void deleteClicked(app::dark_web::BreachInformationViewController* row);
    void didFinishScan(app::dark_web::BreachInformationViewController* row);

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;

private:
    void updateControls();
    void updateButtons();
    void updateLook();
    void accountDidChange(const DarkWebAccount& account, const DarkWebAccountAttribute& attribute);
    void scanStateDidChange();
    void selectState(const char* name);
    void showFinishedMessage(const QString& text);
    void removalConfirmed();
    void sendEvent(const StatisticEvent& event);
    void setHovered(bool hovered);
    bool eventFilter(QObject* watched, QEvent* event) override;

    std::optional<DarkWebAccount> account_;
    QPointer<DarkWebViewModel> viewModel_;
    QMetaObject::Connection observation_;
    bool handledLook_ = false;
    bool hovered_ = false;
    bool focusShown_ = false;
    std::optional<QDateTime> scanDateAtScanStart_;  // while the row shows a scan

    QFrame* mainBox_ = nullptr;
    QFrame* bottomBox_ = nullptr;
    QLabel* bottomTextField_ = nullptr;
    QLabel* bottomImageView_ = nullptr;
    QStackedWidget* stateTabView_ = nullptr;
    QFrame* separator_ = nullptr;
    CWUndeterminedSpinner* spinner_ = nullptr;
    QLabel* loadFinishedLabel_ = nullptr;
    QLabel* loadFinishedImage_ = nullptr;
    QLabel* emailImageView_ = nullptr;
    QLabel* emailTextField_ = nullptr;
    QLabel* scanDateTextField_ = nullptr;
    CWButton* rescanButton_ = nullptr;
    CWButton* showDetailsButton_ = nullptr;
    QToolButton* menuButton_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* deleteMenuItem_ = nullptr;
};

// A drawn provider icon for an image name of the mail-provider table ("OtherMail" and
// "OtherMailWhite" for the generic envelope), at size.
QPixmap darkWebProviderIcon(const QString& name, int size);

}  // namespace app::dark_web
