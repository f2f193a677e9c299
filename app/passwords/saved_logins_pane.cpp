/*
 * Shows the saved logins as a list with actions for the current row, or an introduction when there
 * are none. The rows come from the view model's sorted model; the delegate paints them from the
 * model's roles, showState picks the page when the rows change, and updateActions adapts the
 * buttons to the current row. Row actions receive a login's id and look it up again with rowFor,
 * so no pointer to a row is kept between events. The sort menu reports back through the delegate
 * methods at the end, which pass the choice to the view model. View and view model may arrive in
 * either order, as both setViewModel and viewDidLoad lead to showModel.
 */
#include "app/passwords/saved_logins_pane.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/passwords/saved_logins_texts.h"
#include "app/services/browser_workspace.h"
#include "app/services/statistics/events.h"
#include "app/services/statistics/statistic.h"
#include "app/services/string_extensions.h"
#include "app/ui/alert.h"
#include "app/ui/browser_alert.h"
#include "app/ui/clipboard.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/list_pane.h"
#include "app/ui/controls/pane_layout.h"
#include "app/ui/controls/wrapping_bar_layout.h"
#include "platform/core/log.h"

namespace app {

namespace {

// A fixed number of bullets, so that a hidden password does not give away its length.
const QString kBullets = QString(12, QChar(0x2022));
// A row's side padding, its icon's size and the gaps between the icon, the texts and the password.
constexpr int kPad = 16, kIcon = 32, kGap = 12;

}  // namespace

// ---- delegate

QSize SavedLoginRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    // The height has to agree with paint, which draws the breach line between rowHeight and
    // breachRowHeight. The width comes to 2 * 16 + 32 + 2 * 12 = 88.
    const bool breaches = !index.data(SavedLoginsViewModel::breachTextRole).toString().isEmpty();
    // The least width the row needs (its texts elide): the list makes every row as wide as its
    // viewport, which a hint of the list's own width would overrun.
    return {2 * kPad + kIcon + 2 * kGap, breaches ? breachRowHeight : rowHeight};
}

// Paints from left to right the icon, the title above the login, and the password, then the breach
// line below them if there is one. Each text is elided to the width reserved for it, so the
// columns do not run into each other.
void SavedLoginRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const Appearance appearance = appearanceOf(option.palette);
    const QColor primary = colorOr(Color::Text::primary(), appearance, option.palette.color(QPalette::Text));
    QColor secondary = primary;
    secondary.setAlphaF(0.65);
    const QRect rect = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    ui::paintListRowBackground(painter, option);
    constexpr int pad = kPad, icon = kIcon, gap = kGap;
    // Icon, texts and password are centred in this upper part and not in the whole row, so they
    // sit at the same height whether or not a breach line follows.
    const QRect top(rect.left(), rect.top(), rect.width(), rowHeight);
    const QRect iconRect(rect.left() + pad, top.top() + (rowHeight - icon) / 2, icon, icon);
    const QVariant decoration = index.data(Qt::DecorationRole);
    // A row without an icon in its decoration role gets the default one, so the texts need no
    // second layout.
    if (decoration.canConvert<QPixmap>() && !decoration.isNull()) painter->drawPixmap(iconRect, decoration.value<QPixmap>());
    else QIcon(QStringLiteral(":/utils/images/WebServerDefaultIcon.png")).paint(painter, iconRect);

    // The password takes a third of the row, but at most 200. In a row 480 wide starting at 0 it
    // gets 160, the texts start at 16 + 32 + 12 = 60, and 479 - 16 - 160 - 12 - 60 = 231 is left
    // for them; QRect::right() is the last pixel inside, hence 479, and hence the + 1 after the
    // icon.
    const int passwordWidth = qMin(200, rect.width() / 3);
    const int textLeft = iconRect.right() + 1 + gap;
    const int textWidth = rect.right() - pad - passwordWidth - gap - textLeft;
    const QFont titleFont = mediumCorvaneFontOfSize(13), subFont = corvaneFontOfSize(11);
    const QFontMetrics tm(titleFont), sm(subFont);
    // Title, a gap of 2 and login are centred as one block, measured with the real fonts, so the
    // pair stays in the middle when the font heights differ.
    const int block = tm.height() + 2 + sm.height();
    const int y = top.top() + (rowHeight - block) / 2;
    painter->setFont(titleFont);
    painter->setPen(primary);
    painter->drawText(QRect(textLeft, y, textWidth, tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      tm.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth));
    painter->setFont(subFont);
    painter->setPen(secondary);
    painter->drawText(QRect(textLeft, y + tm.height() + 2, textWidth, sm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      sm.elidedText(index.data(SavedLoginsViewModel::loginRole).toString(), Qt::ElideRight, textWidth));

    const bool revealed = index.data(SavedLoginsViewModel::revealedRole).toBool();
    // The password role is read for a revealed row alone; otherwise the bullets are drawn and the
    // password does not enter the painting.
    const QString password = revealed ? index.data(SavedLoginsViewModel::passwordRole).toString() : kBullets;
    const QFont passwordFont = corvaneFontOfSize(12);
    const QFontMetrics pm(passwordFont);
    painter->setFont(passwordFont);
    painter->setPen(primary);
    painter->drawText(QRect(rect.right() - pad - passwordWidth, top.top(), passwordWidth, rowHeight),
                      Qt::AlignRight | Qt::AlignVCenter, pm.elidedText(password, Qt::ElideMiddle, passwordWidth));

    // The same role decides the height in sizeHint, so the space for this line exists exactly when
    // there is text for it.
    const QString breaches = index.data(SavedLoginsViewModel::breachTextRole).toString();
    if (!breaches.isEmpty()) {
        const bool settled = index.data(SavedLoginsViewModel::completedRole).toBool();
        // Starts where the upper part ends and stops 6 short of the row's height, which leaves
        // room for the separator.
        const QRect box(rect.left() + pad, rect.top() + rowHeight, rect.width() - 2 * pad, breachRowHeight - rowHeight - 6);
        const bool dark = appearance == Appearance::dark;
        // A breach marked as completed loses the red background and is written in the normal text
        // colour; an open one keeps the warning colours, chosen for dark or light.
        if (!settled) painter->fillRect(box, dark ? QColor(0xFF, 0x45, 0x3A, 0x38) : QColor(0xFF, 0xE8, 0xE6));
        painter->setPen(settled ? primary : dark ? QColor(0xFF, 0x9C, 0x94) : QColor(0xB0, 0x1E, 0x14));
        painter->setFont(subFont);
        // The 24 taken from the elision width are the two side margins of 12; the arrow is part of
        // the elided text, so a long line ends in an ellipsis instead.
        painter->drawText(box.adjusted(12, 0, -12, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          sm.elidedText(breaches + QStringLiteral("  \u203A"), Qt::ElideRight, box.width() - 24));
    }
    QColor line = option.palette.color(QPalette::Text);
    line.setAlphaF(0.1);
    painter->setPen(line);
    painter->drawLine(rect.left() + pad, rect.bottom(), rect.right() - pad, rect.bottom());
    painter->restore();
}

// ---- remove-login confirmation

RemoveLoginTexts removeLoginTexts(const std::optional<QString>& login, const QString& domain) {
    // A missing login and an empty one get the same title, without a name. They differ below: a
    // missing login brings the e-mail warning by itself, while an empty one goes through
    // isMaskedEmail like other text.
    RemoveLoginTexts texts;
    const QString name = login.value_or(QString());
    if (name.isEmpty()) {
        texts.title = domain.isEmpty() ? QStringLiteral("Delete this login?") : QStringLiteral("Delete the login for %1?").arg(domain);
    } else {
        // For the login user1 at example.com this gives: Delete the login “user1” for example.com?
        // The form of arg with two values replaces both in one pass, so a login that itself
        // contains %2 is not filled in with the domain.
        texts.title = domain.isEmpty() ? QStringLiteral("Delete the login \u201C%1\u201D?").arg(name)
                                       : QStringLiteral("Delete the login \u201C%1\u201D for %2?").arg(name, domain);
    }
    texts.message = QStringLiteral("Note, that this entry will be removed from the application, but not from ") + domain;
    texts.autofillWarning = QStringLiteral("- autofill of login and password on ") + domain;
    // The warning about e-mails is left unset for an ordinary login, and removeLoginAlert then
    // leaves out its line.
    if (!login || isMaskedEmail(*login)) texts.receiveEmailsWarning = QStringLiteral("- receive new emails from ") + domain;
    return texts;
}

ui::Alert removeLoginAlert(const std::optional<QString>& login, const QString& domain) {
    const RemoveLoginTexts texts = removeLoginTexts(login, domain);
    ui::Alert alert;
    alert.messageText = texts.title;
    // The empty string makes a blank line between the message and the list of what is lost.
    QStringList lines{texts.message, QString(), QStringLiteral("You will no longer get:"), texts.autofillWarning};
    if (texts.receiveEmailsWarning) lines << *texts.receiveEmailsWarning;
    alert.informativeText = lines.join(u'\n');
    // Delete has to be added first: confirmRemoveLogin recognises consent by the first button's
    // return value, so swapping the two would turn Cancel into a deletion.
    alert.addButton(QStringLiteral("Delete"));
    alert.addButton(QStringLiteral("Cancel"));
    alert.closesAtSignOut = true;
    return alert;
}

bool confirmRemoveLogin(const std::optional<QString>& login, const QString& domain, QWidget* parent) {
    // Any result other than the first button counts as a refusal, including an alert that was
    // closed without a choice.
    return removeLoginAlert(login, domain).runModal(parent) == ui::Alert::firstButtonReturn;
}

// ---- pane

SavedLoginsPane::SavedLoginsPane(Dependencies dependencies, QObject* parent)
    : ui::ViewController(parent), deps_(std::move(dependencies)) {
    // Missing dependencies are filled in here, so the rest of the class calls sendEvent and
    // openUrl without checking them.
    if (!deps_.sendEvent) deps_.sendEvent = [](const StatisticEvent& event) { Statistic::shared().sendEvent(event); };
    if (!deps_.openUrl) {
        deps_.openUrl = [this](const QUrl& url) {
            const auto inBrowserWithExtension = [](const QUrl& address) {
                return CWBrowserExtensionWorkspace().openURLInBrowserWithExtension(address.toString(QUrl::FullyEncoded));
            };
            // The window is asked for when a link is opened, not at construction, when there is no
            // view yet; without a loaded view the call gets no parent window.
            ui::openInBrowser(url, inBrowserWithExtension, isViewLoaded() ? view()->window() : nullptr);
        };
    }
}

SavedLoginsPane::~SavedLoginsPane() = default;

// Made on first use and kept afterwards. The delegate methods compare against this one object, so
// calls from another manager are ignored.
SortingMenuManager<SavedLoginsSortType>& SavedLoginsPane::sortingManager() {
    if (!sortingManager_) {
        sortingManager_ = std::make_unique<SortingMenuManager<SavedLoginsSortType>>(
            QString::fromLatin1(sortIdentifier),
            std::vector<SavedLoginsSortType>{{SavedLoginsSort::byDomain}, {SavedLoginsSort::byName}});
        sortingManager_->setDelegate(this);
    }
    return *sortingManager_;
}

// Setting the same view model again does nothing. On a change the old one and its sorted model are
// both disconnected, since showModel connects to the latter separately. The new one takes over the
// stored sort type and direction, or sorting by name if no type is stored. Before the view is
// loaded there is no list to fill, and viewDidLoad does that later.
void SavedLoginsPane::setViewModel(SavedLoginsViewModel* viewModel) {
    if (viewModel_ == viewModel) return;
    if (viewModel_) {
        disconnect(viewModel_, nullptr, this, nullptr);
        disconnect(viewModel_->sortedModel(), nullptr, this, nullptr);
    }
    viewModel_ = viewModel;
    if (viewModel_) {
        // Every change of the logins or their order hides every password; new icons do not.
        connect(viewModel_, &SavedLoginsViewModel::itemsChanged, this, [this] {
            viewModel_->hideAll();
            showState();
        });
        connect(viewModel_, &SavedLoginsViewModel::readFailed, this, &SavedLoginsPane::showState);
        const auto stored = sortingManager().sortType();
        viewModel_->setSortType(stored ? stored->value : SavedLoginsSort::byName);
        viewModel_->setAscending(sortingManager().isAscending());
    }
    if (list_) showModel();
}

QAbstractItemModel* SavedLoginsPane::model() const { return viewModel_ ? viewModel_->sortedModel() : nullptr; }

void SavedLoginsPane::showModel() {
    list_->setModel(model());
    if (QAbstractItemModel* rows = model()) {
        // The introduction or the list, whatever changed the rows.
        for (auto change : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
            connect(rows, change, this, &SavedLoginsPane::showState, Qt::UniqueConnection);
        // The unique connections keep a repeated showModel for the same rows from making showState
        // run twice per change.
        connect(rows, &QAbstractItemModel::modelReset, this, &SavedLoginsPane::showState, Qt::UniqueConnection);
        // A Qt item view gets a new selection model together with a new model, so this connection
        // is made here, after setModel, and not once in loadView.
        connect(list_->listView()->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
            status_->hide();  // "copied" was about the row before
            updateActions();
        });
    }
    // The rows may already be there without any signal to come, so the state is worked out once
    // right away.
    showState();
}

// Builds the header with the sort button and a stack of two pages, the introduction and the list
// with its actions. Nothing here depends on the view model; the rows are attached afterwards in
// viewDidLoad.
QWidget* SavedLoginsPane::loadView() {
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("SavedLoginsPane"));
    auto* layout = ui::makePaneLayout(root);

    ui::PaneHeader* header = ui::addPaneHeader(layout, QStringLiteral("Safe Logins"), root);
    sortButton_ = new ui::SortButton(root);
    connect(sortButton_, &CWButton::clicked, this, [this] { sortingManager().popUpMenu(sortButton_); });
    header->addButton(sortButton_);

    stack_ = new QStackedWidget(root);
    auto* intro = new QWidget(stack_);
    auto* introLayout = new QVBoxLayout(intro);
    introLayout->addStretch();
    ui::addPaneIntroduction(
        introLayout, QStringLiteral("No saved logins yet"),
        QStringLiteral("Logins you save in your browser with the Quillon extension appear here, ready to fill in on every device."),
        intro);
    introLayout->addStretch();
    // The introduction has to be the first page: showState and isShowingIntroduction refer to it
    // as index 0 and to the list as index 1.
    stack_->addWidget(intro);

    auto* listPage = new QWidget(stack_);
    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    list_ = new ui::ListPane(listPage);
    auto* view = list_->listView();
    view->setItemDelegate(new SavedLoginRowDelegate(view));
    // Rows with a breach line are taller than the others, so the view has to ask the delegate for
    // each row's size.
    view->setUniformItemSizes(false);
    view->setAccessibleName(QStringLiteral("Saved logins"));
    listLayout->addWidget(list_, 1);
    // The row's actions, then Delete and More at the right; in a narrow pane those two take a line
    // of their own under the others.
    auto* actionBar = new ui::WrappingBarLayout;
    auto* actions = new QHBoxLayout;
    actions->setContentsMargins(0, 0, 0, 0);
    auto* endActions = new QHBoxLayout;
    endActions->setContentsMargins(0, 0, 0, 0);
    actionBar->addLayout(actions);
    actionBar->addLayout(endActions);
    QHBoxLayout* buttonRow = actions;
    // Makes a button whose slot gets the id of the row that is current at the click, not at
    // creation; without a current row the click does nothing. The lambda holds buttonRow by
    // reference, so the button goes into whichever layout that names at the time.
    auto button = [&](const QString& text, const QString& name, auto slot) {
        CWButton* b = makeBevelButton(text, bevel::borderedGray, listPage, bevel::fontSize, bevel::rowHeight);
        b->setObjectName(name);
        connect(b, &CWButton::clicked, this, [this, slot] {
            const QString id = currentId();
            if (!id.isEmpty()) (this->*slot)(id);
        });
        buttonRow->addWidget(b);
        return b;
    };
    revealButton_ = button(QStringLiteral("Show Password"), QStringLiteral("revealButton"), &SavedLoginsPane::toggleReveal);
    copyButton_ = button(QStringLiteral("Copy Password"), QStringLiteral("copyButton"), &SavedLoginsPane::copyPassword);
    openButton_ = button(QStringLiteral("Go to Website"), QStringLiteral("openButton"), &SavedLoginsPane::openSite);
    detailsButton_ = button(QStringLiteral("Breach Details"), QStringLiteral("detailsButton"), &SavedLoginsPane::showDetails);
    // From here on the helper adds to the right-hand group.
    buttonRow = endActions;
    deleteButton_ = button(QStringLiteral("Delete"), QStringLiteral("deleteButton"), &SavedLoginsPane::deleteLogin);
    settingsButton_ = makeBevelButton(QStringLiteral("More\u2026"), bevel::borderedGray, listPage, bevel::fontSize, bevel::rowHeight);
    settingsButton_->setObjectName(QStringLiteral("settingsButton"));
    settingsButton_->setAccessibleName(QStringLiteral("Login actions"));
    settingsMenu_ = new QMenu(settingsButton_);
    settingsMenu_->setFont(corvaneFontOfSize(14));
    // The menu entries work like the buttons: the id is read when the entry is chosen, so the menu
    // need not be rebuilt for another row.
    auto menuItem = [&](const QString& text, void (SavedLoginsPane::*slot)(const QString&)) {
        connect(settingsMenu_->addAction(text), &QAction::triggered, this, [this, slot] {
            const QString id = currentId();
            if (!id.isEmpty()) (this->*slot)(id);
        });
    };
    menuItem(QStringLiteral("Copy Password"), &SavedLoginsPane::copyPassword);
    menuItem(QStringLiteral("Go to Website"), &SavedLoginsPane::openSite);
    menuItem(QStringLiteral("Delete"), &SavedLoginsPane::deleteLogin);
    connect(settingsButton_, &CWButton::clicked, this, [this] {
        // Under the button, its right edge level with the button's (the button ends the bar, and a
        // menu running rightwards from it would leave the window), without waiting for a choice;
        // the click counts either way.
        settingsMenu_->popup(
            settingsButton_->mapToGlobal(QPoint(settingsButton_->width() - settingsMenu_->sizeHint().width(), settingsButton_->height())));
        deps_.sendEvent(Events::AccountManager::settingsClick());
    });
    endActions->addWidget(settingsButton_);
    listLayout->addLayout(actionBar);
    // Its line is kept while it is hidden, so that the message does not push the buttons up.
    status_ = new QLabel(QStringLiteral("Password copied to the clipboard."), listPage);
    status_->setFont(corvaneFontOfSize(11));
    QSizePolicy keepLine = status_->sizePolicy();
    keepLine.setRetainSizeWhenHidden(true);
    status_->setSizePolicy(keepLine);
    status_->hide();
    listLayout->addWidget(status_);
    stack_->addWidget(listPage);
    layout->addWidget(stack_, 1);

    // Activating a row shows or hides its password, the same as the first button.
    connect(list_, &ui::ListPane::rowActivated, this, &SavedLoginsPane::toggleReveal);
    auto shortcut = [&](QKeySequence keys, void (SavedLoginsPane::*slot)(const QString&)) {
        // The shortcuts belong to the list and work while it has the focus, so Copy and Delete
        // keep their usual meaning in other widgets.
        auto* s = new QShortcut(keys, view, nullptr, nullptr, Qt::WidgetShortcut);
        connect(s, &QShortcut::activated, this, [this, slot] {
            const QString id = currentId();
            if (!id.isEmpty()) (this->*slot)(id);
        });
    };
    shortcut(QKeySequence::Copy, &SavedLoginsPane::copyPassword);
    shortcut(QKeySequence::Delete, &SavedLoginsPane::deleteLogin);
    setInitialFocusWidget(view);

    return root;
}

// Before the view is loaded there is no stack, which counts as showing the introduction.
bool SavedLoginsPane::isShowingIntroduction() const { return !stack_ || stack_->currentIndex() == 0; }

QListView* SavedLoginsPane::listView() const { return list_ ? list_->listView() : nullptr; }

// Gives nullptr for an empty id, without a view model, or when the view model does not know the
// id. A non-null result therefore also means that viewModel_ is set, which the callers rely on.
const SavedLogin* SavedLoginsPane::rowFor(const QString& id) const {
    if (id.isEmpty()) return nullptr;
    return viewModel_ ? viewModel_->item(id) : nullptr;
}

// An invalid index yields an empty string, so an empty id stands for no current row.
QString SavedLoginsPane::currentId() const {
    if (!list_) return {};
    return list_->listView()->currentIndex().data(SavedLoginsViewModel::idRole).toString();
}

// Brings page, error text, sort button and actions in line with the rows. It can be called at any
// time, and does nothing until the view is loaded.
void SavedLoginsPane::showState() {
    if (!stack_) return;
    QAbstractItemModel* rows = model();
    const bool empty = !rows || rows->rowCount() == 0;
    // Logins that could not be read are not "no saved logins": the list says so instead.
    const bool failed = viewModel_ && viewModel_->hasReadFailed();
    // No rows give the introduction, but no rows after a failed read give the list page, where the
    // error is shown.
    stack_->setCurrentIndex(empty && !failed ? 0 : 1);
    if (failed) list_->showError(saved_logins_texts::unreadable());
    else list_->clearError();
    sortButton_->setVisible(!empty);
    updateSortTitle();
    auto* view = list_->listView();
    // Makes the first row current if none is, so that the buttons and shortcuts have something to
    // act on. An existing choice is left alone.
    if (!empty && !view->currentIndex().isValid()) view->setCurrentIndex(rows->index(0, 0));
    // Needed even when the current row stays the same, because its contents, such as breaches or a
    // revealed password, may have changed.
    updateActions();
}

// The title follows the view model's sort type and not the menu's, so it has to be updated after
// setSortType.
void SavedLoginsPane::updateSortTitle() {
    if (!sortButton_) return;
    const SavedLoginsSortType type{viewModel_ ? viewModel_->sortType() : SavedLoginsSort::byDomain};
    sortButton_->setTitle(QStringLiteral("Sort By: ") + type.description());
}

void SavedLoginsPane::updateActions() {
    if (!stack_) return;
    const QString id = currentId();
    const SavedLogin* row = rowFor(id);
    // A null row switches all of these off; the menu needs no state of its own, as its button is
    // among them.
    for (auto* b : {revealButton_, copyButton_, openButton_, deleteButton_, settingsButton_}) b->setEnabled(row);
    revealButton_->setTitle(row && viewModel_->isRevealed(id) ? QStringLiteral("Hide Password") : QStringLiteral("Show Password"));
    // Has to follow the loop, which has just enabled this button for any row: it stays on only if
    // the domain gives a web address.
    openButton_->setEnabled(row && siteUrl(row->domain).has_value());
    detailsButton_->setVisible(row && row->hasBreaches());
}

void SavedLoginsPane::toggleReveal(const QString& id) {
    if (!rowFor(id)) return;
    // The old state is read before it is changed, since an event is sent for showing a password
    // but not for hiding it.
    const bool reveal = !viewModel_->isRevealed(id);
    viewModel_->setRevealed(id, reveal);
    if (reveal) deps_.sendEvent(Events::AccountManager::showPasswordClick());
    updateActions();
}

void SavedLoginsPane::copyPassword(const QString& id) {
    const SavedLogin* row = rowFor(id);
    if (!row) return;
    ui::copySecretToClipboard(row->password.value_or(QString()));
    deps_.sendEvent(Events::AccountManager::copyPasswordMenuClick());
    // The message stays until another row becomes current. The password is copied without being
    // revealed in the list.
    if (status_) status_->show();
}

void SavedLoginsPane::openSite(const QString& id) {
    const SavedLogin* row = rowFor(id);
    if (!row) return;
    deps_.sendEvent(Events::AccountManager::goToWebSiteMenuClick());
    // The button is disabled for a domain that gives no address, but the menu entry is not, so the
    // case can still arrive here and is logged.
    if (auto url = siteUrl(row->domain)) deps_.openUrl(*url);
    else platform::log("Not a web site: " + row->domain.toStdString());
}

void SavedLoginsPane::showDetails(const QString& id) {
    const SavedLogin* row = rowFor(id);
    if (!row) return;
    // A login without a monitored entry sends nullopt, so the receiver has to cope with a missing
    // address.
    emit wantsShowBreachDetails(row->monitored ? std::optional<QString>(row->monitored->email()) : std::nullopt);
}

// The click is reported before the question is asked, so cancelled deletions are counted as well.
void SavedLoginsPane::deleteLogin(const QString& id) {
    const SavedLogin* row = rowFor(id);
    if (!row) return;
    deps_.sendEvent(Events::AccountManager::deleteMenuClick());
    // Copied because the logins may change while the confirmation is open; row is not used after
    // it. For the same reason the view model is checked again before the deletion.
    const std::optional<QString> login = row->login;
    const QString domain = row->domain;
    if (!confirmRemoveLogin(login, domain, isViewLoaded() ? view() : nullptr)) return;
    if (!viewModel_) return;
    // The list changes when the store reports the deletion.
    viewModel_->deleteLogin(id);
}

// Attaches a view model that was set before the view existed.
void SavedLoginsPane::viewDidLoad() { showModel(); }

void SavedLoginsPane::viewDidAppear() {
    // Logins that could not be read are read again each time the pane comes back.
    if (viewModel_) viewModel_->retryFailedRead();
    deps_.sendEvent(Events::AccountManager::screenShow());
}

void SavedLoginsPane::viewDidDisappear() {
    // Leaving the pane hides every password, so none is still readable on return; updateActions
    // then resets the title of the reveal button.
    if (viewModel_) viewModel_->hideAll();
    updateActions();
    deps_.sendEvent(Events::AccountManager::left());
}

void SavedLoginsPane::sortingMenuManagerDidChangeAscending(SortingMenuManager<SavedLoginsSortType>& manager, bool ascending) {
    if (&manager != sortingManager_.get() || !viewModel_) return;
    // The title does not mention the direction, so it needs no update here.
    viewModel_->setAscending(ascending);
}

void SavedLoginsPane::sortingMenuManagerDidChangeSortType(SortingMenuManager<SavedLoginsSortType>& manager,
                                                          const SavedLoginsSortType& sortType) {
    if (&manager != sortingManager_.get() || !viewModel_) return;
    // The view model comes first, because updateSortTitle reads the type back from it.
    viewModel_->setSortType(sortType.value);
    updateSortTitle();
}

}  // namespace app
