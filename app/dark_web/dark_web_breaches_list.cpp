/*
 * Turns one account's breaches into list rows from two pieces of state: the held breaches and the
 * ids of rows whose password is shown. A change updates that state first, then refresh() rebuilds
 * the rows through readRows(), hands them to the model and emits rowsChanged(). Row numbers index
 * the breaches directly, so both must keep the same order.
 */
#include "app/dark_web/dark_web_breaches_list.h"

#include <QStringList>

#include <utility>

#include "app/dark_web/dark_web_view_model.h"

namespace app::dark_web {

namespace {

// Roles not handled here give an invalid QVariant, which Qt's views take as no data.
QVariant breachRowData(const DarkWebBreachRow& row, int role) {
    switch (role) {
    case Qt::DisplayRole: return row.title;
    case Qt::AccessibleTextRole: return row.accessibleText();
    case Qt::AccessibleDescriptionRole: {
        QStringList actions;
        for (const auto action : row.actions()) actions << row.actionName(action);
        return actions.join(QStringLiteral(", "));
    }
    default: return {};
    }
}

}  // namespace

DarkWebBreachesList::DarkWebBreachesList(DarkWebViewModel* viewModel)
    : QObject(viewModel), rows_(new ui::ListModel<DarkWebBreachRow>(breachRowData, this)) {}

std::vector<DarkWebBreachRow> DarkWebBreachesList::readRows() const {
    const bool confirmed = account_ && account_->isConfirmed();
    std::vector<DarkWebBreachRow> rows;
    rows.reserve(breaches_.size());
    for (std::size_t i = 0; i < breaches_.size(); ++i) {
        // The position keeps ids unique where breaches share (or lack) an identifier.
        const QString id = QString::number(i) + QLatin1Char(':') + QString::fromStdString(breaches_[i].engineBreach()->identifier());
        rows.push_back(DarkWebBreachRow::make(id, breaches_[i], confirmed, shownPasswords_.count(id) > 0));
    }
    return rows;
}

void DarkWebBreachesList::show(const std::optional<DarkWebAccount>& account) {
    account_ = account;
    breaches_ = account_ ? account_->breaches() : std::vector<DarkWebBreach>{};
    // An id is just position and identifier, so one left over, such as "0:x", could unmask the
    // first breach of the next account.
    shownPasswords_.clear();
    refresh();
}

void DarkWebBreachesList::refresh() {
    rows_->apply(readRows());
    emit rowsChanged();
}

std::optional<DarkWebBreach> DarkWebBreachesList::breach(int row) const {
    if (row < 0 || std::size_t(row) >= breaches_.size()) return std::nullopt;
    return breaches_[std::size_t(row)];
}

void DarkWebBreachesList::setPasswordShown(int row, bool shown) {
    // The id comes from the model's row and still matches in readRows(), since breaches_ keeps its
    // order until the next show().
    const DarkWebBreachRow* current = rows_->rowAt(row);
    if (!current) return;
    if (shown) shownPasswords_.insert(current->id);
    else shownPasswords_.erase(current->id);
    refresh();
}

void DarkWebBreachesList::markAsChanged(int row) {
    if (row < 0 || std::size_t(row) >= breaches_.size()) return;
    breaches_[std::size_t(row)].setComplete(true);
    refresh();
}

}  // namespace app::dark_web
