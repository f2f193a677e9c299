#pragma once

#include <QObject>
#include <QString>

#include <optional>
#include <set>
#include <vector>

#include "app/dark_web/breach_row.h"
#include "app/dark_web/dark_web_account.h"
#include "app/ui/list_model.h"

namespace app::dark_web {

class DarkWebViewModel;

// The breaches of the address the details screen shows, as list rows (DarkWebBreachRow) in the
// Engine's order; they are in memory, so each change hands the whole list to the model at once.
// Leaked passwords stay masked until the user shows one (and the address is confirmed); reading
// the breaches again (another address, or the shown address's breaches changed) masks them all
// again.
//
// Made by the view model on the main thread (a child of it); main thread only.
class DarkWebBreachesList final : public QObject {
    Q_OBJECT

public:
    explicit DarkWebBreachesList(DarkWebViewModel* viewModel);

    ui::ListModel<DarkWebBreachRow>* model() const { return rows_; }

    // Reads the breaches of account (none: no rows) again, their passwords masked.
    void show(const std::optional<DarkWebAccount>& account);
    // The breach of a row; none for a row that is not there.
    std::optional<DarkWebBreach> breach(int row) const;
    void setPasswordShown(int row, bool shown);
    // Marks the row's breach as handled.
    void markAsChanged(int row);

signals:
    // The rows were given to the model.
    void rowsChanged();

private:
    std::vector<DarkWebBreachRow> readRows() const;
    // The rows as the breaches and shown passwords are now.
    void refresh();

    ui::ListModel<DarkWebBreachRow>* rows_;
    std::optional<DarkWebAccount> account_;
    std::vector<DarkWebBreach> breaches_;  // of the rows, in their order
    std::set<QString> shownPasswords_;     // ids of the rows whose password the user showed
};

}  // namespace app::dark_web
