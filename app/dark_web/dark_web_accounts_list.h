#pragma once

#include <QDateTime>
#include <QObject>
#include <QSortFilterProxyModel>
#include <QString>

#include <map>
#include <optional>
#include <vector>

#include "app/dark_web/dark_web_account.h"
#include "app/dark_web/dark_web_account_row.h"
#include "app/ui/list_model.h"

namespace app::dark_web {

class DarkWebViewModel;

// The monitored addresses of a DarkWebViewModel as list rows (DarkWebAccountRow), in the view
// model's order, kept by address: a change moves, adds or removes rows and never rebuilds the
// others. The view model's list is in memory: each of its changes hands the whole list to the
// model at once, which turns the difference into row changes. "Compromised" is a filter over the
// same rows: the addresses with breaches.
//
// Each row's scan area follows its address's scan: the scanning page while it runs, then for a
// scan that renewed the scan date the "finished" page for finishedMessageMilliseconds (and
// scanFinished), else back to idle at once.
//
// Made by the view model on the main thread (a child of it); main thread only.
class DarkWebAccountsList final : public QObject {
    Q_OBJECT

public:
    static constexpr int finishedMessageMilliseconds = 3000;

    explicit DarkWebAccountsList(DarkWebViewModel* viewModel);

    ui::ListModel<DarkWebAccountRow>* model() const { return rows_; }
    // The rows of the addresses with breaches, in the same order.
    QSortFilterProxyModel* compromised() const { return compromised_; }

signals:
    // A scan that renewed the address's scan date finished: its row shows the finished page.
    void scanFinished(const app::dark_web::DarkWebAccount& account);

private:
    // The scan area of one address: its page, and the scan date when its current scan started.
    struct ScanArea {
        DarkWebAccount account;
        DarkWebAccountRow::Page page = DarkWebAccountRow::Page::idle;
        std::optional<QDateTime> startDate;
    };

    std::vector<DarkWebAccountRow> readRows();
    // Gives the model the rows as the view model's addresses are now.
    void refresh();
    // The address's scan went to state (handled later, in the order of the changes).
    void scanStateDidChange(const QString& email, DarkWebAccountScanState state);

    DarkWebViewModel* viewModel_;  // parent
    ui::ListModel<DarkWebAccountRow>* rows_;
    QSortFilterProxyModel* compromised_;
    std::map<QString, ScanArea> scanAreas_;
};

}  // namespace app::dark_web
