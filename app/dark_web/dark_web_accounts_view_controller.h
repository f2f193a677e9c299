#pragma once

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "app/dark_web/dark_web_account.h"
#include "app/ui/list_model.h"
#include "app/ui/view_controller.h"

namespace app::ui {
class ListPane;
}

namespace app::dark_web {

class BreachInformationViewController;
class DarkWebViewModel;
struct DarkWebAttribute;
struct DarkWebAccountAttribute;

// The list of monitored addresses inside the dark-web main screen: every listed address, or only
// the compromised ones. Each row is a BreachInformationViewController; the row's requests go out
// through this list's signals to the main screen. The order is the view model's.
//
// The list is brought up to date when an address is added or removed, when the model re-sorts,
// and when an address's number of breaches changes: each address keeps its row controller (with
// any sheet it has open and the scan it shows), rows of addresses that left go and new addresses
// get new rows; another model gets all rows anew. The rows follow their own scan state. Rows are 98 points high when the address has breaches, and always in the
// compromised list; otherwise 66.
//
// Keyboard: arrows move between rows, Enter shows the details of the current row, Delete asks to
// remove it. Main thread only.
class DarkWebAccountsViewController : public ui::ViewController {
    Q_OBJECT

public:
    static constexpr int tallRowHeight = 98;
    static constexpr int shortRowHeight = 66;

    explicit DarkWebAccountsViewController(QObject* parent = nullptr);
    ~DarkWebAccountsViewController() override;

    bool onlyCompromised() const { return onlyCompromised_; }
    void setOnlyCompromised(bool onlyCompromised);
    const std::shared_ptr<DarkWebViewModel>& viewModel() const { return viewModel_; }
    // Stops observing the previous model, observes this one, rebuilds.
    void setViewModel(std::shared_ptr<DarkWebViewModel> viewModel);

    std::vector<DarkWebAccount> workingAccounts() const;
    int numberOfRows() const;
    int heightOfRow(int row) const;
    // The height that shows every row whole, with the gap below each; one short row's height
    // when there are none (room for the list's empty text).
    int contentHeight() const;
    // The row controllers of the current build, in list order.
    std::vector<BreachInformationViewController*> rowControllers() const;
    ui::ListPane* pane() const { return pane_; }

signals:
    void scheduleAccountRescan(const app::dark_web::DarkWebAccount& account);
    void scheduleAccountDeletion(const app::dark_web::DarkWebAccount& account);
    void didFinishScanAccount(const app::dark_web::DarkWebAccount& account);
    void wantsToShowDetails(const std::optional<app::dark_web::DarkWebAccount>& account);

protected:
    QWidget* loadView() override;

private:
    struct Row {
        QString id;
        int height = 0;
        bool operator==(const Row&) const = default;
    };

    void rebuild();
    void showKeyboardRow();
    void attributeDidChange(const DarkWebAttribute& attribute);
    void accountDidChange(const DarkWebAccountAttribute& attribute);
    BreachInformationViewController* makeRow(const DarkWebAccount& account);
    bool eventFilter(QObject* watched, QEvent* event) override;

    bool onlyCompromised_ = false;
    std::shared_ptr<DarkWebViewModel> viewModel_;
    std::vector<QMetaObject::Connection> observations_;
    ui::ListModel<Row>* model_ = nullptr;
    ui::ListPane* pane_ = nullptr;
    // The pane's list, watched by eventFilter(): its focus events still come while the pane and
    // the list are being destroyed, so it is held as a QObject and cast (qobject_cast) before
    // use, which finds no list once the list's own destructor has run.
    QPointer<QObject> list_;
    std::vector<QPointer<BreachInformationViewController>> rows_;
};

}  // namespace app::dark_web
