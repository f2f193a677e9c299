#pragma once

#include <QDateTime>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "app/dark_web/dark_web_account.h"
#include "app/dark_web/dark_web_account_row.h"
#include "app/dark_web/dark_web_accounts_list.h"
#include "app/ui/list_model.h"
#include "app/ui/view_controller.h"

class QTimer;

class QLabel;
class QMenu;

namespace app {
class CWUndeterminedSpinner;
class StatisticEvent;
}  // namespace app

namespace app::ui {
class ListPane;
}

namespace app::dark_web {

class DarkWebViewModel;

// The list of monitored addresses inside the dark-web main screen: every listed address, or only
// the compromised ones, in the view model's order. Each address is one painted row
// (DarkWebAccountRow) of the view model's accounts list (DarkWebAccountsList), or of its
// compromised filter, kept by address, so that changes move, add or remove rows and never rebuild
// the others: the current row, and a removal question open for one address, stay while another
// address changes. The row's requests go out through this list's signals to the main screen.
//
// Each row's scan area follows its address's scan: the spinner while it runs, then for a scan
// that renewed the scan date the "finished" message for finishedMessageMilliseconds, else back to
// idle at once. Rows are 98 points high when the address has breaches, and always in the
// compromised list; otherwise 66.
//
// Keyboard: arrows Up and Down move between rows, Left and Right over the current row's buttons
// (Rescan, Details, More actions), Space or Enter presses the focused button, Enter on the row
// itself shows its details, Delete asks to remove it. Main thread only.
class DarkWebAccountsViewController : public ui::ViewController {
    Q_OBJECT

public:
    using Action = DarkWebAccountRow::Action;
    static constexpr int tallRowHeight = DarkWebAccountRow::tallHeight;
    static constexpr int shortRowHeight = DarkWebAccountRow::shortHeight;
    static constexpr int finishedMessageMilliseconds = DarkWebAccountsList::finishedMessageMilliseconds;

    explicit DarkWebAccountsViewController(QObject* parent = nullptr);
    ~DarkWebAccountsViewController() override;

    bool onlyCompromised() const { return onlyCompromised_; }
    void setOnlyCompromised(bool onlyCompromised);
    const std::shared_ptr<DarkWebViewModel>& viewModel() const { return viewModel_; }
    // Shows this model's rows instead of the previous one's.
    void setViewModel(std::shared_ptr<DarkWebViewModel> viewModel);

    std::vector<DarkWebAccount> workingAccounts() const;
    int numberOfRows() const;
    int heightOfRow(int row) const;
    // The height that shows every row whole, with the gap below each; one short row's height
    // when there are none (room for the list's empty text).
    int contentHeight() const;
    ui::ListPane* pane() const { return pane_; }

    // The shown rows, in list order (none before the view is loaded), and the row of one address.
    std::vector<DarkWebAccountRow> rows() const;
    const DarkWebAccountRow* row(const QString& email) const;
    // The row that shows the keyboard (the current row while the list has focus), and which of
    // its buttons has it (none: the row itself).
    std::optional<int> keyboardRow() const;
    std::optional<Action> focusedAction() const { return focusedAction_; }
    // The button of a row in the list's viewport coordinates; empty for a row that is not there.
    QRect actionRect(int row, Action action) const;

    // The row's actions, as its buttons and keys run them. Rescan and Details send their usage
    // event and report the request; More actions opens the row's menu; remove asks first (a
    // sheet) and reports the request once confirmed. A disabled action does nothing.
    void trigger(const QString& email, Action action);
    void askToRemove(const QString& email);
    // The menu of More actions while it is open (it goes once closed), else nullptr.
    QMenu* rowMenu() const;

signals:
    void scheduleAccountRescan(const app::dark_web::DarkWebAccount& account);
    void scheduleAccountDeletion(const app::dark_web::DarkWebAccount& account);
    void didFinishScanAccount(const app::dark_web::DarkWebAccount& account);
    void wantsToShowDetails(const std::optional<app::dark_web::DarkWebAccount>& account);

protected:
    QWidget* loadView() override;

private:
    // The shown list's rows: the view model's accounts list, or its compromised filter.
    QAbstractItemModel* shownModel() const;
    const DarkWebAccountRow* rowAt(int row) const;
    std::optional<int> shownRowOf(const QString& email) const;
    // Shows the view model's rows (none without one) in the list.
    void showRows();
    // The rows changed: the empty text, the focused button and the spinner follow.
    void rowsDidChange();
    void updateSpinner();
    void setFocusedAction(std::optional<Action> action);
    // Where the keyboard is on a row whose address is cut, the whole address shows over the
    // row's address line (the pointer gets it as the row's tool tip); elsewhere it goes.
    void showFocusedAddress();
    void showMenu(const QString& email);
    void sendEvent(const StatisticEvent& event);
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool onlyCompromised_ = false;
    std::shared_ptr<DarkWebViewModel> viewModel_;
    std::vector<QMetaObject::Connection> observations_;
    QMetaObject::Connection currentChanged_;
    std::optional<Action> focusedAction_;
    // The whole address of the keyboard's row, over the list's viewport; hidden while the
    // keyboard is elsewhere or the row shows its address whole.
    QLabel* wholeAddress_ = nullptr;
    QPointer<QMenu> rowMenu_;
    // The view model's rows, the list's source (none without a view model).
    ui::ListModel<DarkWebAccountRow>* model_ = nullptr;
    ui::ListPane* pane_ = nullptr;
    // The pane's list and its viewport, watched by eventFilter(): their events still come while
    // the pane and the list are being destroyed, so they are held as QObjects and cast
    // (qobject_cast) before use, which finds no list once the list's own destructor has run.
    QPointer<QObject> list_;
    QPointer<QWidget> viewport_;
    // One spinner for every scanning row: never shown itself, it is drawn into the rows while the
    // repaint timer runs.
    CWUndeterminedSpinner* spinner_ = nullptr;
    QTimer* spinnerRepaint_ = nullptr;
};

}  // namespace app::dark_web
