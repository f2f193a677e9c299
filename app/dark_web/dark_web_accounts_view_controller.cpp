#include "app/dark_web/dark_web_accounts_view_controller.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/dark_web/dark_web_hints.h"
#include "app/dark_web/dark_web_view_model.h"
#include "app/services/statistics/events.h"
#include "app/services/statistics/statistic.h"
#include "app/ui/controls/elided_label.h"
#include "app/ui/controls/spinner.h"
#include "app/ui/list_pane.h"
#include "app/ui/row_button_keys.h"
#include "platform/dispatch/thread_check.h"

namespace app::dark_web {

namespace {

constexpr int kSpinnerFrameMilliseconds = 30;
constexpr DarkWebAccountRow::Action kActions[] = {DarkWebAccountRow::Action::rescan, DarkWebAccountRow::Action::details,
                                                  DarkWebAccountRow::Action::more};

}  // namespace

DarkWebAccountsViewController::DarkWebAccountsViewController(QObject* parent) : ui::ViewController(parent) {}

DarkWebAccountsViewController::~DarkWebAccountsViewController() {
    for (const auto& connection : observations_) QObject::disconnect(connection);
}

void DarkWebAccountsViewController::setOnlyCompromised(bool onlyCompromised) {
    onlyCompromised_ = onlyCompromised;
    showRows();
}

void DarkWebAccountsViewController::setViewModel(std::shared_ptr<DarkWebViewModel> viewModel) {
    QUILLON_ASSERT_MAIN_THREAD();
    for (const auto& connection : observations_) QObject::disconnect(connection);
    observations_.clear();
    viewModel_ = std::move(viewModel);
    model_ = nullptr;
    if (viewModel_) {
        DarkWebAccountsList& list = viewModel_->accountsList();
        model_ = list.model();
        // Connected after the compromised filter, which is up to date when these run.
        for (const auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
            observations_.push_back(connect(model_, signal, this, [this] { rowsDidChange(); }));
        }
        observations_.push_back(connect(model_, &QAbstractItemModel::rowsMoved, this, [this] { rowsDidChange(); }));
        observations_.push_back(connect(model_, &QAbstractItemModel::dataChanged, this, [this] { rowsDidChange(); }));
        observations_.push_back(connect(&list, &DarkWebAccountsList::scanFinished, this, [this](const DarkWebAccount& account) {
            if (row(account.email())) emit didFinishScanAccount(account);
        }));
    }
    showRows();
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
    for (int row = 0; row < rows; ++row) height += heightOfRow(row) + DarkWebAccountRowDelegate::rowGap;
    return height;
}

QAbstractItemModel* DarkWebAccountsViewController::shownModel() const {
    if (!model_) return nullptr;
    return onlyCompromised_ ? static_cast<QAbstractItemModel*>(viewModel_->accountsList().compromised()) : model_;
}

const DarkWebAccountRow* DarkWebAccountsViewController::rowAt(int row) const {
    QAbstractItemModel* shown = shownModel();
    if (!shown || row < 0 || row >= shown->rowCount()) return nullptr;
    if (shown == model_) return model_->rowAt(row);
    return model_->rowAt(static_cast<QSortFilterProxyModel*>(shown)->mapToSource(shown->index(row, 0)).row());
}

std::vector<DarkWebAccountRow> DarkWebAccountsViewController::rows() const {
    std::vector<DarkWebAccountRow> rows;
    if (!pane_) return rows;
    for (int i = 0; rowAt(i); ++i) rows.push_back(*rowAt(i));
    return rows;
}

std::optional<int> DarkWebAccountsViewController::shownRowOf(const QString& email) const {
    if (!pane_) return std::nullopt;
    for (int i = 0; const DarkWebAccountRow* shown = rowAt(i); ++i) {
        if (shown->id == email) return i;
    }
    return std::nullopt;
}

const DarkWebAccountRow* DarkWebAccountsViewController::row(const QString& email) const {
    const auto index = shownRowOf(email);
    return index ? rowAt(*index) : nullptr;
}

std::optional<int> DarkWebAccountsViewController::keyboardRow() const {
    auto* list = qobject_cast<QListView*>(list_.data());
    if (!list || !list->hasFocus() || !list->currentIndex().isValid()) return std::nullopt;
    return list->currentIndex().row();
}

QRect DarkWebAccountsViewController::actionRect(int row, Action action) const {
    auto* list = qobject_cast<QListView*>(list_.data());
    const DarkWebAccountRow* shown = rowAt(row);
    if (!list || !shown) return {};
    const QRect item = list->visualRect(shownModel()->index(row, 0));
    return DarkWebAccountRow::actionRect(QRect(item.topLeft(), QSize(item.width(), shown->height())), action);
}

QWidget* DarkWebAccountsViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("DarkWebAccountsViewController"));
    auto* layout = new QVBoxLayout(view);  // owned by the view
    layout->setContentsMargins(0, 0, 0, 0);
    pane_ = new ui::ListPane(view);  // owned by the view
    auto* list = pane_->listView();
    spinner_ = new CWUndeterminedSpinner(view);  // owned by the view; drawn into the rows, never shown
    spinner_->setUpExposedDataScannerStyle();
    spinner_->setFixedSize(26, 26);
    spinner_->hide();
    spinnerRepaint_ = new QTimer(this);  // owned by this controller
    spinnerRepaint_->setInterval(kSpinnerFrameMilliseconds);
    connect(spinnerRepaint_, &QTimer::timeout, list->viewport(), [viewport = list->viewport()] { viewport->update(); });
    list->setItemDelegate(new DarkWebAccountRowDelegate(
        [this](const QModelIndex& index) { return rowAt(index.row()); }, [this] { return focusedAction_; },
        [this](QPainter* painter, const QRect& rect) { paintSpinner(spinner_, painter, rect); },
        list));  // owned by the list
    list->setUniformItemSizes(false);
    list->setResizeMode(QListView::Adjust);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The rows take the list's width (eventFilter lays them out again when it changes): never
    // wider than the list beside its vertical scroll bar.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setFrameShape(QFrame::NoFrame);
    // The rows lie on the screen's background: the gaps between them and the room under the last
    // one take its colour, not the list's white base.
    list->viewport()->setBackgroundRole(QPalette::Window);
    list->viewport()->setAttribute(Qt::WA_Hover);
    list_ = list;
    viewport_ = list->viewport();
    wholeAddress_ = new QLabel(list->viewport());  // owned by the viewport
    wholeAddress_->setObjectName(QStringLiteral("wholeAddress"));
    wholeAddress_->setTextFormat(Qt::PlainText);
    wholeAddress_->setWordWrap(true);
    wholeAddress_->setFont(DarkWebAccountRow::addressLineFont());
    // Its text stands where the row's address stands.
    wholeAddress_->setContentsMargins(5, 1, 5, 0);
    wholeAddress_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    wholeAddress_->setAttribute(Qt::WA_TransparentForMouseEvents);
    wholeAddress_->setAutoFillBackground(true);
    wholeAddress_->setBackgroundRole(QPalette::ToolTipBase);
    wholeAddress_->setForegroundRole(QPalette::ToolTipText);
    wholeAddress_->setFrameShape(QFrame::Box);
    wholeAddress_->hide();
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { showFocusedAddress(); });
    list->installEventFilter(this);
    list->viewport()->installEventFilter(this);
    // Enter or a double click on a row opens its details, as its Details button would: not while
    // the button is off (the address is being scanned).
    connect(pane_, &ui::ListPane::rowActivated, this, [this](const QString& id) {
        const DarkWebAccountRow* shown = row(id);
        if (!shown || !shown->isEnabled(Action::details)) return;
        if (const auto account = viewModel_ ? viewModel_->account(id) : std::nullopt) emit wantsToShowDetails(account);
    });
    layout->addWidget(pane_);
    showRows();
    return view;
}

void DarkWebAccountsViewController::showRows() {
    if (!pane_) return;
    auto* list = pane_->listView();
    list->setAccessibleName(onlyCompromised_ ? tr("Compromised addresses") : tr("Monitored addresses"));
    QObject::disconnect(currentChanged_);
    pane_->setModel(shownModel());
    // The list makes a new selection model with each model it is given.
    if (list->selectionModel()) {
        currentChanged_ = connect(list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
            setFocusedAction(std::nullopt);
            showFocusedAddress();
        });
    }
    rowsDidChange();
}

void DarkWebAccountsViewController::rowsDidChange() {
    if (!pane_) return;
    // The compromised list with addresses monitored but none of them compromised says so.
    const bool monitoring = model_ && model_->rowCount() > 0;
    pane_->setEmptyText(onlyCompromised_ && monitoring ? tr("None of your monitored addresses is compromised.")
                                                       : tr("No monitored e-mail addresses."));
    // A focused button that went away (Rescan while scanning) gives the keyboard back to the row.
    auto* list = qobject_cast<QListView*>(list_.data());
    const DarkWebAccountRow* shown = list ? rowAt(list->currentIndex().row()) : nullptr;
    if (focusedAction_ && (!shown || !shown->isEnabled(*focusedAction_))) setFocusedAction(std::nullopt);
    updateSpinner();
    showFocusedAddress();
}

void DarkWebAccountsViewController::updateSpinner() {
    bool scanning = false;
    for (const auto& row : rows()) scanning = scanning || row.page == DarkWebAccountRow::Page::scanning;
    if (scanning == spinnerRepaint_->isActive()) return;
    if (scanning) {
        spinner_->animate();
        spinnerRepaint_->start();
    } else {
        spinner_->stop();
        spinnerRepaint_->stop();
    }
}

void DarkWebAccountsViewController::setFocusedAction(std::optional<Action> action) {
    focusedAction_ = action;
    if (viewport_) viewport_->update();
    showFocusedAddress();
}

void DarkWebAccountsViewController::showFocusedAddress() {
    auto* list = qobject_cast<QListView*>(list_.data());
    if (!list || !wholeAddress_) return;
    const QModelIndex index = list->currentIndex();
    // Only while the keyboard is on the row itself: on one of its buttons the box would hide the
    // button and the mark of where the keyboard is.
    const DarkWebAccountRow* shown = index.isValid() && list->hasFocus() && !focusedAction_ ? rowAt(index.row()) : nullptr;
    const QRect rect = shown ? list->visualRect(index) : QRect();
    const QRect box(rect.topLeft(), QSize(rect.width(), shown ? shown->height() : 0));
    if (!shown || shown->shownAddress(box) == shown->id || !list->viewport()->rect().intersects(box)) {
        wholeAddress_->hide();
        return;
    }
    // Over the cut address and the scan line under it, as wide as their column (the row's buttons
    // stay in sight), broken at any character onto as many lines as it takes: it covers the lines
    // of the row whole, since a line half under it would read cut in half.
    const QRect line = DarkWebAccountRow::addressLine(box);
    const QRect scanLine = DarkWebAccountRow::scanDateLine(box);
    const int left = line.left() - 6;
    const int top = line.top() - 2;
    const int width = std::max(80, scanLine.right() + 1 - left);
    wholeAddress_->setText(breakableAnywhere(shown->id));
    wholeAddress_->setAccessibleName(shown->id);
    const int height = std::max(wholeAddress_->heightForWidth(width), scanLine.bottom() + 2 - top);
    wholeAddress_->setGeometry(left, top, width, height);
    wholeAddress_->show();
    wholeAddress_->raise();
}

void DarkWebAccountsViewController::trigger(const QString& email, Action action) {
    QUILLON_ASSERT_MAIN_THREAD();
    const DarkWebAccountRow* shown = row(email);
    const auto account = viewModel_ ? viewModel_->account(email) : std::nullopt;
    if (!shown || !account || !shown->isEnabled(action)) return;
    switch (action) {
    case Action::rescan:
        sendEvent(Events::DarkWebScanner::rescanEmailButtonClick());
        emit scheduleAccountRescan(*account);
        return;
    case Action::details:
        sendEvent(Events::DarkWebScanner::showDetailsButtonClick());
        emit wantsToShowDetails(account);
        return;
    case Action::more: showMenu(email); return;
    }
}

void DarkWebAccountsViewController::showMenu(const QString& email) {
    auto* list = qobject_cast<QListView*>(list_.data());
    const auto index = shownRowOf(email);
    if (!list || !index) return;
    const DarkWebAccountRow* shown = rowAt(*index);
    if (rowMenu_) rowMenu_->close();
    auto* menu = new QMenu(list);  // owned by the list until it closes, then deleted
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    QAction* remove = menu->addAction(tr("Delete"));
    remove->setEnabled(shown->deletable);
    // The menu is about the address it opened for, whatever happens to the list's rows meanwhile.
    connect(remove, &QAction::triggered, this, [this, email] { askToRemove(email); });
    rowMenu_ = menu;
    // Under the row's More button, its right edge level with the button's: the button ends the
    // row, and a menu running rightwards from it would leave the window. It opens without a loop
    // of its own, so the list and the rest of the window keep their events while it shows; Escape
    // closes it.
    const QRect button = actionRect(*index, Action::more);
    menu->popup(list->viewport()->mapToGlobal(QPoint(button.right() + 1 - menu->sizeHint().width(), button.bottom())));
}

QMenu* DarkWebAccountsViewController::rowMenu() const { return rowMenu_; }

void DarkWebAccountsViewController::askToRemove(const QString& email) {
    QUILLON_ASSERT_MAIN_THREAD();
    const DarkWebAccountRow* shown = row(email);
    if (!shown || !shown->deletable) return;
    sendEvent(Events::DarkWebScanner::deleteEmailButtonClick());
    auto* sheet = new RemovalConfirmationViewController(tr("Stop monitoring this address?"),
                                                        tr("%1 will no longer be checked for data breaches.").arg(email),
                                                        tr("Remove"), email);  // owned by this controller once presented, else deleted below
    // The question is about the address, whatever happens to the list's other rows meanwhile.
    connect(sheet, &RemovalConfirmationViewController::confirmed, this, [this, email] {
        sendEvent(Events::DarkWebScanner::deleteEmailConfirmationYesClick());
        if (const auto account = viewModel_ ? viewModel_->account(email) : std::nullopt) emit scheduleAccountDeletion(*account);
    });
    if (!presentAsSheet(sheet)) {
        delete sheet;
        return;
    }
    sendEvent(Events::DarkWebScanner::deleteEmailConfirmationShow());
}

void DarkWebAccountsViewController::sendEvent(const StatisticEvent& event) {
    if (viewModel_) viewModel_->sendEvent(event);
    else Statistic::shared().sendEvent(event);
}

bool DarkWebAccountsViewController::eventFilter(QObject* watched, QEvent* event) {
    auto* list = watched == list_.data() ? qobject_cast<QListView*>(watched) : nullptr;
    if (list && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        list->viewport()->update();
        showFocusedAddress();
    }
    if (list && event->type() == QEvent::KeyPress) {
        const DarkWebAccountRow* shown = rowAt(list->currentIndex().row());
        const int key = static_cast<QKeyEvent*>(event)->key();
        std::optional<std::vector<Action>> buttons;
        if (shown) {
            buttons.emplace();
            for (const auto action : kActions) {
                if (shown->isEnabled(action)) buttons->push_back(action);
            }
        }
        // On the row itself Enter goes on to the list, which shows the row's details.
        if (ui::handleRowButtonKey(
                key, buttons, focusedAction_, [this](std::optional<Action> action) { setFocusedAction(action); },
                [this, shown](Action action) { trigger(shown->id, action); })) {
            return true;
        }
        if ((key == Qt::Key_Delete || key == Qt::Key_Backspace) && shown) {
            askToRemove(shown->id);
            return true;
        }
    }
    auto* viewport = watched == viewport_.data() && list_ ? qobject_cast<QListView*>(list_.data()) : nullptr;
    // A list in a column lays its rows out again only when its height changes: a scroll bar that
    // comes or goes changes only the width, which the rows must follow.
    if (viewport && event->type() == QEvent::Resize &&
        static_cast<QResizeEvent*>(event)->size().width() != static_cast<QResizeEvent*>(event)->oldSize().width()) {
        QTimer::singleShot(0, this, [this, list = QPointer<QListView>(viewport)] {
            if (!list) return;
            list->doItemsLayout();
            showFocusedAddress();
        });
    }
    if (viewport && event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QModelIndex index = viewport->indexAt(at);
        const DarkWebAccountRow* shown = index.isValid() ? rowAt(index.row()) : nullptr;
        for (const auto action : kActions) {
            if (shown && shown->isEnabled(action) && actionRect(index.row(), action).contains(at)) {
                trigger(shown->id, action);
                return true;
            }
        }
    }
    return ui::ViewController::eventFilter(watched, event);
}

}  // namespace app::dark_web
