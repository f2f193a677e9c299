#include "app/dark_web/dark_web_accounts_view_controller.h"

#include <QKeyEvent>
#include <QListView>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <map>

#include "app/dark_web/breach_information_view_controller.h"
#include "app/dark_web/dark_web_view_model.h"
#include "app/ui/list_pane.h"
#include "platform/dispatch/thread_check.h"

namespace app::dark_web {

namespace {

constexpr int kHeightRole = ui::ListRole::firstCustom;
constexpr int kRowGap = 8;

// Rows are widgets of their own; the delegate only gives each its height (plus the gap below).
class AccountRowSizes final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter*, const QStyleOptionViewItem&, const QModelIndex&) const override {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return {option.rect.width(), index.data(kHeightRole).toInt() + kRowGap};
    }
};

}  // namespace

DarkWebAccountsViewController::DarkWebAccountsViewController(QObject* parent) : ui::ViewController(parent) {}

DarkWebAccountsViewController::~DarkWebAccountsViewController() {
    for (const auto& connection : observations_) QObject::disconnect(connection);
}

void DarkWebAccountsViewController::setOnlyCompromised(bool onlyCompromised) {
    onlyCompromised_ = onlyCompromised;
    rebuild();
}

void DarkWebAccountsViewController::setViewModel(std::shared_ptr<DarkWebViewModel> viewModel) {
    QUILLON_ASSERT_MAIN_THREAD();
    for (const auto& connection : observations_) QObject::disconnect(connection);
    observations_.clear();
    viewModel_ = std::move(viewModel);
    // Rows of another model's addresses are not kept.
    for (auto& row : rows_) {
        if (row) row->deleteLater();
    }
    rows_.clear();
    if (viewModel_) {
        auto* model = viewModel_.get();
        observations_.push_back(connect(model, &DarkWebViewModel::accountAdded, this, [this] { rebuild(); }));
        observations_.push_back(connect(model, &DarkWebViewModel::accountRemoved, this, [this] { rebuild(); }));
        observations_.push_back(connect(model, &DarkWebViewModel::attributeChanged, this,
                                        [this](const DarkWebAttribute& attribute) { attributeDidChange(attribute); }));
        observations_.push_back(connect(model, &DarkWebViewModel::accountChanged, this,
                                        [this](const DarkWebAccount&, const DarkWebAccountAttribute& attribute) {
                                            accountDidChange(attribute);
                                        }));
    }
    rebuild();
}

std::vector<DarkWebAccount> DarkWebAccountsViewController::workingAccounts() const {
    if (!viewModel_) return {};
    return onlyCompromised_ ? viewModel_->compromisedAccounts() : viewModel_->accounts();
}

int DarkWebAccountsViewController::numberOfRows() const { return static_cast<int>(workingAccounts().size()); }

int DarkWebAccountsViewController::heightOfRow(int row) const {
    const auto accounts = workingAccounts();
    if (row < 0 || row >= static_cast<int>(accounts.size())) return shortRowHeight;
    return onlyCompromised_ || accounts[static_cast<std::size_t>(row)].hasBreaches() ? tallRowHeight : shortRowHeight;
}

int DarkWebAccountsViewController::contentHeight() const {
    const int rows = numberOfRows();
    if (rows == 0) return shortRowHeight;
    int height = 0;
    for (int row = 0; row < rows; ++row) height += heightOfRow(row) + kRowGap;
    return height;
}

std::vector<BreachInformationViewController*> DarkWebAccountsViewController::rowControllers() const {
    std::vector<BreachInformationViewController*> list;
    for (const auto& row : rows_) {
        if (row) list.push_back(row);
    }
    return list;
}

QWidget* DarkWebAccountsViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("DarkWebAccountsViewController"));
    auto* layout = new QVBoxLayout(view);  // owned by the view
    layout->setContentsMargins(0, 0, 0, 0);
    model_ = new ui::ListModel<Row>([](const Row& row, int role) -> QVariant {
        if (role == kHeightRole) return row.height;
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return row.id;
        return {};
    }, this);  // owned by this controller
    pane_ = new ui::ListPane(view);  // owned by the view
    pane_->setEmptyText(tr("No monitored e-mail addresses."));
    auto* list = pane_->listView();
    list->setItemDelegate(new AccountRowSizes(list));  // owned by the list
    list->setUniformItemSizes(false);
    list->setResizeMode(QListView::Adjust);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setFrameShape(QFrame::NoFrame);
    list->setAccessibleName(onlyCompromised_ ? tr("Compromised addresses") : tr("Monitored addresses"));
    list_ = list;
    list->installEventFilter(this);
    pane_->setModel(model_);
    connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { showKeyboardRow(); });
    connect(pane_, &ui::ListPane::rowActivated, this, [this](const QString& id) {
        for (const auto& account : workingAccounts()) {
            if (account.email() == id) return emit wantsToShowDetails(account);
        }
    });
    layout->addWidget(pane_);
    rebuild();
    return view;
}

void DarkWebAccountsViewController::attributeDidChange(const DarkWebAttribute& attribute) {
    if (attribute.kind == DarkWebAttribute::Kind::accountsOrder) rebuild();
}

void DarkWebAccountsViewController::accountDidChange(const DarkWebAccountAttribute& attribute) {
    if (attribute.kind == DarkWebAccountAttribute::Kind::breaches) rebuild();
}

BreachInformationViewController* DarkWebAccountsViewController::makeRow(const DarkWebAccount& account) {
    auto* row = new BreachInformationViewController(this);  // a child of the list until the next rebuild
    row->setObjectName(QStringLiteral("BreachInformationViewController"));
    row->setViewModel(viewModel_.get());
    row->setAccount(account);
    connect(row, &BreachInformationViewController::showDetailsClicked, this,
            [this](BreachInformationViewController* r) { emit wantsToShowDetails(r->account()); });
    connect(row, &BreachInformationViewController::rescanClicked, this, [this](BreachInformationViewController* r) {
        if (r->account()) emit scheduleAccountRescan(*r->account());
    });
    connect(row, &BreachInformationViewController::deleteClicked, this, [this](BreachInformationViewController* r) {
        if (r->account()) emit scheduleAccountDeletion(*r->account());
    });
    connect(row, &BreachInformationViewController::didFinishScan, this, [this](BreachInformationViewController* r) {
        if (r->account()) emit didFinishScanAccount(*r->account());
    });
    return row;
}

void DarkWebAccountsViewController::rebuild() {
    // Rows are kept by address and updated in place: a row may have a sheet open (the removal
    // question) or a scan under way, which a fresh row would lose. Rows of addresses no longer
    // listed go; new addresses get new rows.
    std::map<QString, QPointer<BreachInformationViewController>> kept;
    for (auto& row : rows_) {
        if (row && row->account()) kept.emplace(row->account()->email(), row);
    }
    rows_.clear();
    const auto accounts = model_ ? workingAccounts() : std::vector<DarkWebAccount>{};
    std::vector<QPointer<BreachInformationViewController>> rowsInOrder;
    rowsInOrder.reserve(accounts.size());
    for (const DarkWebAccount& account : accounts) {
        const auto found = kept.find(account.email());
        if (found == kept.end()) {
            rowsInOrder.emplace_back(nullptr);
            continue;
        }
        found->second->setAccount(account);
        rowsInOrder.push_back(found->second);
        kept.erase(found);
    }
    for (auto& [email, row] : kept) row->deleteLater();
    if (!model_) return;

    std::vector<Row> rows;
    rows.reserve(accounts.size());
    for (std::size_t i = 0; i < accounts.size(); ++i) rows.push_back({accounts[i].email(), heightOfRow(static_cast<int>(i))});
    model_->apply(rows);
    auto* list = pane_->listView();
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        QPointer<BreachInformationViewController> row = rowsInOrder[i];
        const QModelIndex index = model_->index(static_cast<int>(i));
        if (!row) row = makeRow(accounts[i]);
        row->view()->setFixedHeight(rows[i].height);
        if (list->indexWidget(index) != row->view()) list->setIndexWidget(index, row->view());
        rows_.push_back(row);
        row->beginAppearance(true);
        row->endAppearance();
    }
    list->doItemsLayout();
    showKeyboardRow();
}

void DarkWebAccountsViewController::showKeyboardRow() {
    // The list's own rows are blank under the row widgets: the current row's widget shows the
    // keyboard's place while the list has focus.
    auto* list = qobject_cast<QListView*>(list_.data());
    const int current = list && list->hasFocus() ? list->currentIndex().row() : -1;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i]) rows_[i]->setFocusShown(static_cast<int>(i) == current);
    }
}

bool DarkWebAccountsViewController::eventFilter(QObject* watched, QEvent* event) {
    auto* list = watched == list_.data() ? qobject_cast<QListView*>(watched) : nullptr;
    if (list && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        // (When Tab brings the keyboard in, the list then makes its first row current: see currentChanged.)
        showKeyboardRow();
    }
    if (list && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace) {
            const int current = list->currentIndex().row();
            if (current >= 0 && current < static_cast<int>(rows_.size()) && rows_[static_cast<std::size_t>(current)]) {
                rows_[static_cast<std::size_t>(current)]->deleteItem();
                return true;
            }
        }
    }
    return ui::ViewController::eventFilter(watched, event);
}

}  // namespace app::dark_web
