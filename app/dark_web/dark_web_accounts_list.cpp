#include "app/dark_web/dark_web_accounts_list.h"

#include <QStringList>
#include <QTimer>

#include <utility>

#include "app/dark_web/dark_web_view_model.h"

namespace app::dark_web {

namespace {

constexpr DarkWebAccountRow::Action kListedActions[] = {DarkWebAccountRow::Action::rescan, DarkWebAccountRow::Action::details,
                                                        DarkWebAccountRow::Action::more};

QVariant accountRowData(const DarkWebAccountRow& row, int role) {
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return row.id;
    case Qt::AccessibleTextRole: return row.accessibleText();
    case Qt::AccessibleDescriptionRole: {
        QStringList actions;
        for (const auto action : kListedActions) {
            if (row.isEnabled(action)) actions << DarkWebAccountRow::actionName(action);
        }
        return actions.join(QStringLiteral(", "));
    }
    default: return {};
    }
}

// The rows of the addresses with breaches.
class CompromisedAccountsFilter final : public QSortFilterProxyModel {
public:
    CompromisedAccountsFilter(ui::ListModel<DarkWebAccountRow>* rows, QObject* parent) : QSortFilterProxyModel(parent), rows_(rows) {
        setSourceModel(rows);
    }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex&) const override {
        const DarkWebAccountRow* row = rows_->rowAt(sourceRow);
        return row && row->hasBreaches();
    }

private:
    ui::ListModel<DarkWebAccountRow>* rows_;
};

}  // namespace

DarkWebAccountsList::DarkWebAccountsList(DarkWebViewModel* viewModel)
    : QObject(viewModel), viewModel_(viewModel), rows_(new ui::ListModel<DarkWebAccountRow>(accountRowData, this)) {
    compromised_ = new CompromisedAccountsFilter(rows_, this);
    connect(viewModel_, &DarkWebViewModel::accountAdded, this, [this] { refresh(); });
    connect(viewModel_, &DarkWebViewModel::accountRemoved, this, [this] { refresh(); });
    connect(viewModel_, &DarkWebViewModel::attributeChanged, this, [this](const DarkWebAttribute& attribute) {
        if (attribute.kind == DarkWebAttribute::Kind::accountsOrder) refresh();
    });
    connect(viewModel_, &DarkWebViewModel::accountChanged, this, [this](const DarkWebAccount& account, const DarkWebAccountAttribute& attribute) {
        refresh();
        if (attribute.kind != DarkWebAccountAttribute::Kind::scanState) return;
        // Only the very address object listed, not another with the same text.
        const auto found = scanAreas_.find(account.email());
        if (found == scanAreas_.end() || !found->second.account.isSame(account)) return;
        QTimer::singleShot(0, this, [this, email = account.email(), state = account.state()] { scanStateDidChange(email, state); });
    });
    refresh();
}

std::vector<DarkWebAccountRow> DarkWebAccountsList::readRows() {
    const auto accounts = viewModel_->accounts();
    std::map<QString, ScanArea> areas;
    std::vector<DarkWebAccountRow> rows;
    rows.reserve(accounts.size());
    for (const DarkWebAccount& account : accounts) {
        const QString email = account.email();
        const bool scanning = account.state() == DarkWebAccountScanState::scanning;
        auto kept = scanAreas_.find(email);
        ScanArea area = kept != scanAreas_.end() ? std::move(kept->second) : ScanArea{account, DarkWebAccountRow::Page::idle, std::nullopt};
        // Another object for the address starts over; a row that sees its address being scanned
        // takes that scan up from here, so that its end is judged against the date it started with.
        if (!area.account.isSame(account)) area = ScanArea{account, DarkWebAccountRow::Page::idle, std::nullopt};
        if (scanning) {
            if (!area.startDate) area.startDate = account.scanDate();
            area.page = DarkWebAccountRow::Page::scanning;
        }
        rows.push_back({email, account.accountInfoIcon(), account.scanDate(), area.page, account.breachCount(),
                        account.hasBreaches() && account.isCompleted(), scanning, !account.isMainAccount(), account.hasBreaches()});
        areas.emplace(email, std::move(area));
    }
    scanAreas_ = std::move(areas);
    return rows;
}

void DarkWebAccountsList::refresh() { rows_->apply(readRows()); }

void DarkWebAccountsList::scanStateDidChange(const QString& email, DarkWebAccountScanState state) {
    const auto found = scanAreas_.find(email);
    if (found == scanAreas_.end()) return;
    ScanArea& area = found->second;
    switch (state) {
    case DarkWebAccountScanState::scanning:
        // Kept when the row already took this scan up: the date may have been renewed since.
        if (!area.startDate) area.startDate = area.account.scanDate();
        area.page = DarkWebAccountRow::Page::scanning;
        break;
    case DarkWebAccountScanState::scanFinished: {
        // A successful scan renews the scan date before it finishes; a failed one puts the earlier
        // state back with the old date. The row then simply returns to idle, as it does after a
        // scan whose start it never saw: only a scan known to have renewed the date says so.
        const auto startDate = std::exchange(area.startDate, std::nullopt);
        if (!startDate || *startDate == area.account.scanDate()) {
            area.page = DarkWebAccountRow::Page::idle;
            break;
        }
        area.page = DarkWebAccountRow::Page::finished;
        // Each finished scan brings its own return to the idle page.
        QTimer::singleShot(finishedMessageMilliseconds, this, [this, email] {
            if (auto again = scanAreas_.find(email); again != scanAreas_.end()) again->second.page = DarkWebAccountRow::Page::idle;
            refresh();
        });
        const DarkWebAccount account = area.account;
        refresh();
        emit scanFinished(account);
        return;
    }
    case DarkWebAccountScanState::undefined: area.page = DarkWebAccountRow::Page::idle; break;
    }
    refresh();
}

}  // namespace app::dark_web
