/*
 * Runs the pane of monitored e-mail addresses: it shows them in two lists, takes new ones through
 * a form that slides open, and reports what the scans find. The view model holds the accounts;
 * setRepresentedObject connects its signals, whose handlers set the list's height, the badge and
 * newBreachesFound_. Scans of single addresses pass through scanEmail, and their answers lead to
 * the details screen, an error sheet or the panel's result. modelGeneration_ ties an answer to the
 * model it was asked of. A model may be set before the view is loaded, so much of the code keeps
 * its state apart from the widgets and tests these for null.
 */
#include "app/dark_web/dark_web_main_view_controller.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStackedWidget>
#include <QTimer>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "app/dark_web/dark_web_account_row.h"
#include "app/dark_web/dark_web_accounts_view_controller.h"
#include "app/dark_web/dark_web_hints.h"
#include "app/dark_web/email_confirmation_view_controllers.h"
#include "app/services/icons/email_icon.h"
#include "app/services/settings.h"
#include "app/services/statistics/events.h"
#include "app/services/statistics/statistic.h"
#include "app/services/string_extensions.h"
#include "app/services/user_notifications_controller.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/pane_layout.h"
#include "app/ui/controls/popover.h"
#include "app/ui/controls/spinner.h"
#include "app/ui/controls/text_fields.h"
#include "app/ui/controls/windows.h"
#include "app/ui/controls/wrapping_bar_layout.h"
#include "app/ui/list_pane.h"
#include "app/ui/pane_header.h"
#include "platform/qt/run_on.h"

namespace app::dark_web {

namespace {

// The open panel's height, where its opening animation ends; a closed panel has height 0.
constexpr int kAddEmailPanelHeight = 118;
// How long the add panel takes to open or close.
constexpr int kAddEmailPanelAnimationMilliseconds = 100;
// The page numbers of loadingTab_, in the order in which loadView adds the pages: form, scanning,
// finished. loadingState() lists its names in the same order, so a page that is moved or inserted
// has to change in all three places.
constexpr int kAddEmailIndex = 0;
constexpr int kLoadingIndex = 1;
constexpr int kLoadFinishedIndex = 2;

// The text buttons of the bar, the form and the hints come from here, so that they share one font
// size and one height and differ only in style.
CWButton* mainScreenButton(const QString& title, std::uint64_t style, QWidget* parent) {
    return makeBevelButton(title, style, parent, bevel::fontSize, bevel::rowHeight);
}

// The row of the add panel's scanning and finished pages, laid out in page: a square image of
// imageSize, then a text that takes the room left; the caller may add more after them.
QHBoxLayout* addImageAndText(QWidget* page, int imageSize, QLabel*& image, QLabel*& text) {
    auto* row = new QHBoxLayout(page);  // owned by page
    image = new QLabel(page);
    image->setFixedSize(imageSize, imageSize);
    text = new QLabel(page);
    text->setFont(mediumCorvaneFontOfSize(14));
    row->addWidget(image);
    // The stretch of 1 gives the text the spare width, so what the caller adds afterwards (the
    // spinner and its label on the scanning page) ends up at the right.
    row->addWidget(text, 1);
    return row;
}

// The pixmap of the new-breaches result: a filled circle with "!" (found) or a tick (none).
QPixmap resultImage(bool found) {
    constexpr int size = 28;
    // Twice the pixels at a ratio of 2 keep the picture sharp on dense screens: the pixmap has 56
    // by 56 pixels but is drawn, here and on the label, in coordinates from 0 to 28.
    QPixmap pixmap(size * 2, size * 2);
    pixmap.setDevicePixelRatio(2.0);
    // A new QPixmap has undefined contents, so the corners outside the circle have to be cleared
    // first.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(found ? QColor(0xe0, 0x4f, 0x4f) : QColor(0x2e, 0xa0, 0x6b));
    painter.drawEllipse(QRectF(0, 0, size, size));
    // With round caps, the single point of the "!" comes out as a dot as wide as the pen, 2.4.
    painter.setPen(QPen(Qt::white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (found) {
        // At size 28 the stroke runs from y 7 to y 16.24 and the dot sits at y 20.72, all at x 14.
        painter.drawLine(QPointF(size / 2.0, size * 0.25), QPointF(size / 2.0, size * 0.58));
        painter.drawPoint(QPointF(size / 2.0, size * 0.74));
    } else {
        // At size 28 the tick goes from (7.84, 14.56) down to (12.32, 19.04) and up to (20.16,
        // 9.52).
        painter.drawPolyline(QPolygonF({QPointF(size * 0.28, size * 0.52), QPointF(size * 0.44, size * 0.68), QPointF(size * 0.72, size * 0.34)}));
    }
    return pixmap;
}

// Builds a hint's content once, to be shown as often as needed: the hints controller borrows it
// while it shows and gives it back, hidden, to its earlier parent, which owns it in between.
// onClose serves both the Close button and the Escape key.
CWPopoverView* makeHint(const QString& text, const QString& action, QWidget* parent, const std::function<void()>& onAction,
                        const std::function<void()>& onClose) {
    auto* hint = new CWPopoverView(parent);  // owned by parent
    hint->setEdge(1);
    hint->setBorderRadius(8);
    hint->setTriangleSize(8);
    hint->setBackgroundColor(Color::Common::background());
    hint->setFixedWidth(280);
    // A child that is not hidden explicitly would appear together with its parent; this one has to
    // wait for the hints controller.
    hint->hide();
    auto* layout = new QVBoxLayout(hint);  // owned by the hint
    layout->setContentsMargins(20, 18, 20, 16);
    auto* label = new QLabel(text, hint);  // owned by the hint
    label->setWordWrap(true);
    label->setFont(corvaneFontOfSize(13));
    layout->addWidget(label);
    auto* buttons = new QHBoxLayout;  // owned by the layout
    auto* close = mainScreenButton(QObject::tr("Close"), bevel::borderless, hint);
    auto* act = mainScreenButton(action, bevel::filledBlue, hint);
    // With the hint as context object, both connections end when the hint is destroyed.
    QObject::connect(close, &QAbstractButton::clicked, hint, onClose);
    QObject::connect(act, &QAbstractButton::clicked, hint, onAction);
    setUpHintKeys(hint, onClose);
    buttons->addStretch(1);
    buttons->addWidget(close);
    buttons->addWidget(act);
    layout->addLayout(buttons);
    return hint;
}

}  // namespace

// The name that follows "Sort By: " on the sort button. The switch has no default, so that a
// compiler can warn of a sort type added without a name; a value outside the enumeration gives an
// empty string.
QString DarkWebAccountSortChoice::description() const {
    switch (type) {
    case DarkWebAccountSortType::byEmail: return QStringLiteral("Name");
    case DarkWebAccountSortType::byLastScan: return QStringLiteral("Newest Breach");
    case DarkWebAccountSortType::byAddedDate: return QStringLiteral("Date Added");
    case DarkWebAccountSortType::byBreachCount: return QStringLiteral("Leaks");
    }
    return {};
}

// Names the ascending direction in words that fit the sort type. The two date sorts, byLastScan
// and byAddedDate, share the default, since ascending by date puts the oldest first.
QString DarkWebAccountSortChoice::ascendingTitle() const {
    switch (type) {
    case DarkWebAccountSortType::byEmail: return QStringLiteral("A to Z");
    case DarkWebAccountSortType::byBreachCount: return QStringLiteral("Less to More");
    default: return QStringLiteral("Oldest on Top");
    }
}

// The counterpart of ascendingTitle(): both have to treat the same sort types apart from the
// default, or a menu could pair "A to Z" with "Newest on Top".
QString DarkWebAccountSortChoice::descendingTitle() const {
    switch (type) {
    case DarkWebAccountSortType::byEmail: return QStringLiteral("Z to A");
    case DarkWebAccountSortType::byBreachCount: return QStringLiteral("More to Less");
    default: return QStringLiteral("Newest on Top");
    }
}

// Starts from empty Dependencies, so that the constructor below puts in the standard settings and
// the shared notifications.
DarkWebMainViewController::DarkWebMainViewController(QObject* parent) : DarkWebMainViewController(Dependencies{}, parent) {}

// Fills in what the caller left empty, so that the other methods can use the settings and both
// notification functions without testing them. The settings are only pointed at and have to
// outlive this controller, as its hints controller is built on a reference to them.
DarkWebMainViewController::DarkWebMainViewController(Dependencies dependencies, QObject* parent)
    : ui::ViewController(parent), deps_(std::move(dependencies)) {
    if (!deps_.settings) deps_.settings = &Settings::standard();
    if (!deps_.postDataBreachNotification) {
        deps_.postDataBreachNotification = [](long count) { CWUserNotificationsController::shared().postDataBreachNotification(count); };
    }
    if (!deps_.postEmailsSafeNotification) {
        deps_.postEmailsSafeNotification = [](long count) { CWUserNotificationsController::shared().postEmailsSafeNotification(count); };
    }
}

// The connections are cut here, while the members still exist: QObject's own destructor would cut
// them only after the members are gone, and the shared model may live on and send signals. A hint
// still on show is closed as well, since it sits in the window and not in this controller's view.
DarkWebMainViewController::~DarkWebMainViewController() {
    for (auto& connection : observations_) QObject::disconnect(connection);
    if (hintsController_) hintsController_->closeHint();
}

// Null is allowed: without a presenter no hint appears and no details screen opens, as each use
// tests it first.
void DarkWebMainViewController::setPresenter(DarkWebPresenter* presenter) { presenter_ = presenter; }

// Replaces the model, or takes it away with null. The old one is let go completely (panel,
// connections, lists) before the new one is set up, and the lists get the new one last, when its
// sort order is set and its signals are connected. Passing the same model again connects it anew
// but leaves the panel and its running scan alone.
void DarkWebMainViewController::setRepresentedObject(std::shared_ptr<DarkWebViewModel> viewModel) {
    if (viewModel != viewModel_) resetPanel();
    if (viewModel_) {
        // Without this, a model passed a second time would have each signal handled twice, and a
        // replaced one that is still shared elsewhere would go on driving this screen.
        for (auto& connection : observations_) QObject::disconnect(connection);
        observations_.clear();
        if (accountsViewController_) accountsViewController_->setViewModel(nullptr);
        if (compromisedViewController_) compromisedViewController_->setViewModel(nullptr);
    }
    viewModel_ = std::move(viewModel);
    if (viewModel_) {
        // The list is ordered as the sort menu shows it: the choice the user stored, from the start.
        if (const auto sortType = sortingManager().sortType()) viewModel_->setSortType(sortType->type);
        // A stored sort type may be missing, which leaves the model's own in place; the direction
        // is set in any case.
        viewModel_->setAscending(sortingManager().isAscending());
        auto* model = viewModel_.get();
        observations_.push_back(connect(model, &DarkWebViewModel::accountAdded, this, [this](const DarkWebAccount& account) { didAddAccount(account); }));
        observations_.push_back(connect(model, &DarkWebViewModel::accountRemoved, this, [this] { didRemoveAccount(); }));
        observations_.push_back(connect(model, &DarkWebViewModel::accountChanged, this,
                                        [this](const DarkWebAccount&, const DarkWebAccountAttribute& attribute) { didChangeAccount(attribute); }));
        observations_.push_back(connect(model, &DarkWebViewModel::attributeChanged, this,
                                        [this](const DarkWebAttribute& attribute) { didChangeAttribute(attribute); }));
        observations_.push_back(connect(model, &DarkWebViewModel::weeklyScanFinished, this, [this] { didFinishWeeklyScan(); }));
        // Later, not inside the details screen's confirmation, which goes back here first.
        observations_.push_back(connect(model, &DarkWebViewModel::addressConfirmed, this,
                                        [this](const QString& email) { emailWasConfirmed(email); }, Qt::QueuedConnection));
        // The lists exist only once the view is loaded; if that comes later, loadView hands them
        // the model itself.
        if (accountsViewController_) accountsViewController_->setViewModel(viewModel_);
        if (compromisedViewController_) compromisedViewController_->setViewModel(viewModel_);
    }
    // Done with a null model too: the layout and the badge depend on the accounts, and those of
    // the old model must not stay on show.
    setupAccountsTableHeight();
    updateCompromisedBox();
    // The title names the model's sort type, which may have changed with the model.
    if (isViewLoaded()) sortButton_->setTitle(sortButtonTitle());
}

// Called only when the model really changes, and before viewModel_ is replaced. It clears the
// panel's contents but does not open or close the panel.
void DarkWebMainViewController::resetPanel() {
    // The scans of the model being replaced end with it (their answers are ignored, below): the
    // panel starts over, its buttons on and nothing of the previous user in it.
    ++modelGeneration_;
    // The answer that would have turned the buttons on again is dropped once the generation
    // differs, so a model replaced during a scan would leave them off without this line.
    setProcessing(false);
    setLoadingState(kAddEmailIndex);
    clearError();
    // Cleared directly as well as through the field's textChanged below, because there is no field
    // before the view is loaded.
    email_.clear();
    newBreachesFound_ = false;
    if (addEmailTextField_) addEmailTextField_->clear();
    if (loadingEmailImage_) loadingEmailImage_->clear();
    if (loadingEmailText_) loadingEmailText_->clear();
}

// Searches the accounts afresh on each call and returns a copy of the first one marked as main;
// nullopt without a model or when none is marked.
std::optional<DarkWebAccount> DarkWebMainViewController::mainAccount() const {
    if (!viewModel_) return std::nullopt;
    for (const auto& account : viewModel_->accounts()) {
        if (account.isMainAccount()) return account;
    }
    return std::nullopt;
}

// True for 0 or 1 addresses while the add panel is closed. A second address or the open panel ends
// the introduction, and without a model it is not active either.
bool DarkWebMainViewController::isIntroScreenActive() const {
    return !addEmailViewOpen_ && viewModel_ && viewModel_->accounts().size() < 2;
}

// Before the view is loaded the form counts as the current page. An index outside 0 to 2, such as
// the -1 of a stacked widget without pages, also gives "AddEmail".
QString DarkWebMainViewController::loadingState() const {
    static const char* const names[] = {"AddEmail", "Loading", "LoadFinished"};
    const int index = loadingTab_ ? loadingTab_->currentIndex() : kAddEmailIndex;
    return QString::fromLatin1(names[index < 0 || index > 2 ? 0 : index]);
}

// These read the flags kept by setupAccountsTableHeight(), not the widgets, so they answer before
// the view is loaded and while its window is hidden.
bool DarkWebMainViewController::isAccountsListVisible() const { return !tabViewHidden_; }
bool DarkWebMainViewController::isIntroVisible() const { return !introHidden_; }
QString DarkWebMainViewController::badgeText() const { return compromisedBox_ ? compromisedBox_->alertMessage() : QString(); }

// Without a model the title falls back to the sort by e-mail, "Sort By: Name", which loadView
// shows if it runs before a model is set.
QString DarkWebMainViewController::sortButtonTitle() const {
    const DarkWebAccountSortChoice choice{viewModel_ ? viewModel_->sortType() : DarkWebAccountSortType::byEmail};
    return QStringLiteral("Sort By: ") + choice.description();
}

// Made on first use, which may be in setRepresentedObject, long before the menu is opened. As its
// delegate, this controller hears of the user's choices through the two
// sortingMenuManagerDidChange methods.
SortingMenuManager<DarkWebAccountSortChoice>& DarkWebMainViewController::sortingManager() {
    if (!sortingManager_) {
        sortingManager_ = std::make_unique<SortingMenuManager<DarkWebAccountSortChoice>>(
            QString::fromLatin1(sortIdentifier),
            std::vector<DarkWebAccountSortChoice>{{DarkWebAccountSortType::byLastScan},
                                                  {DarkWebAccountSortType::byEmail},
                                                  {DarkWebAccountSortType::byBreachCount},
                                                  {DarkWebAccountSortType::byAddedDate}});
        sortingManager_->setDelegate(this);
    }
    return *sortingManager_;
}

// Made on first use; the constructor has made sure that deps_.settings is not null.
DarkWebHintsController& DarkWebMainViewController::hintsController() {
    if (!hintsController_) hintsController_ = std::make_unique<DarkWebHintsController>(*deps_.settings);
    return *hintsController_;
}

// Builds the widgets from top to bottom: header, bar, add panel, lists, introduction. What of them
// shows is not settled here but in viewDidLoad, through selectTab and setupAccountsTableHeight().
// The two hints are children of the view outside its layout.
QWidget* DarkWebMainViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("DarkWebMainViewController"));
    view->setAutoFillBackground(true);
    QVBoxLayout* layout = ui::makePaneLayout(view);
    // The accounts' list runs to the pane's bottom edge.
    const QMargins margins = layout->contentsMargins();
    // This bottom margin is only the start: setupAccountsTableHeight() sets it to 20 with the
    // introduction and to 0 without.
    layout->setContentsMargins(margins.left(), margins.top(), margins.right(), 0);

    // Named as its row in the sidebar.
    ui::addPaneHeader(layout, tr("Exposed Data Scan"), view);
    auto* subtitle = new QLabel(tr("We check whether your e-mail addresses appear in known data breaches."), view);
    subtitle->setFont(corvaneFontOfSize(13));
    subtitle->setWordWrap(true);
    layout->addWidget(subtitle);

    // Tab buttons with the badge, then sort, rescan all and add; in a narrow pane the tabs take a
    // line of their own above the others.
    auto* bar = new ui::WrappingBarLayout;  // owned by the layout
    bar->setSpacing(8);
    auto* tabs = new QHBoxLayout;  // owned by the bar
    tabs->setSpacing(8);
    auto* actions = new QHBoxLayout;  // owned by the bar
    actions->setSpacing(8);
    accountButton_ = mainScreenButton(tr("All Accounts"), bevel::borderless, view);
    // A checkable button toggles on each click, so a click on the tab already selected would
    // unmark it; selectTab sets both buttons' states explicitly and puts that right.
    accountButton_->setCheckable(true);
    connect(accountButton_, &QAbstractButton::clicked, this, [this] { accountButtonClicked(); });
    compromisedButton_ = mainScreenButton(tr("Compromised"), bevel::borderless, view);
    compromisedButton_->setCheckable(true);
    connect(compromisedButton_, &QAbstractButton::clicked, this, [this] { compromisedButtonClicked(); });
    compromisedBox_ = new CWAlertBox(view);  // owned by the view
    // The sidebar badge's colours, which read at 4.5:1 in both looks.
    compromisedBox_->setFillColor(Color::PrivacyStatus::unprotected());
    compromisedBox_->setTextColor(Color::PrivacyStatus::badgeText());
    // Half of the height set below, which gives the badge round ends.
    compromisedBox_->setCornerRadius(10);
    compromisedBox_->setTitleFont(boldCorvaneFontOfSize(11));
    compromisedBox_->setFixedHeight(20);
    // Tells a screen reader what the bare number counts.
    compromisedBox_->setAccessibleName(tr("Compromised addresses not yet handled"));
    tabs->addWidget(accountButton_);
    tabs->addWidget(compromisedButton_);
    tabs->addWidget(compromisedBox_, 0, Qt::AlignVCenter);
    sortButton_ = new ui::SortButton(view);  // owned by the view
    sortButton_->setTitle(sortButtonTitle());
    connect(sortButton_, &QAbstractButton::clicked, this, [this] { sortBy(); });
    rescanAllButton_ = mainScreenButton(tr("Rescan All"), bevel::borderless, view);
    connect(rescanAllButton_, &QAbstractButton::clicked, this, [this] { rescanAll(); });
    addEmailButton_ = mainScreenButton(tr("Add E-mail"), bevel::filledBlue, view);
    connect(addEmailButton_, &QAbstractButton::clicked, this, [this] { addAccount(); });
    actions->addWidget(sortButton_);
    actions->addWidget(rescanAllButton_);
    actions->addWidget(addEmailButton_);
    bar->addLayout(tabs);
    bar->addLayout(actions);
    layout->addLayout(bar);

    // The add panel: form, scanning, result.
    addEmailBox_ = new QFrame(view);  // owned by the view
    addEmailBox_->setObjectName(QStringLiteral("addEmailBox"));
    // eventFilter draws the panel's border when the box is painted.
    addEmailBox_->installEventFilter(this);
    // Height 0 is where the first opening animation starts. The box is hidden too, since at height
    // 0 alone its fields would still be reached with Tab and the layout would still keep its
    // spacing around it.
    addEmailBox_->setFixedHeight(0);
    addEmailBox_->hide();
    auto* boxLayout = new QVBoxLayout(addEmailBox_);  // owned by the box
    boxLayout->setContentsMargins(16, 12, 16, 12);
    loadingTab_ = new QStackedWidget(addEmailBox_);  // owned by the box
    boxLayout->addWidget(loadingTab_);

    auto* form = new QWidget(loadingTab_);
    auto* formLayout = new QVBoxLayout(form);  // owned by form
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(6);
    auto* formTitle = new QLabel(tr("Add an e-mail address to monitor"), form);
    formTitle->setFont(mediumCorvaneFontOfSize(13));
    formLayout->addWidget(formTitle);
    auto* fieldRow = new QHBoxLayout;  // owned by the layout
    addEmailTextField_ = new CWTextField(form);  // owned by form
    // The fields' box and border, which turns to the focus ring while the field has the keyboard.
    addEmailTextField_->setUpCorvaneDefaultStyle();
    addEmailTextField_->setPlaceholderText(tr("name@example.com"));
    addEmailTextField_->setAccessibleName(tr("E-mail address"));
    addEmailTextField_->setFixedHeight(32);
    // For Escape in the field, which eventFilter turns into cancel().
    addEmailTextField_->installEventFilter(this);
    // A refused address's message and red border go as soon as the text changes.
    connect(addEmailTextField_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // email_ follows every change of the field, clear() included; scan() and didAddAccount
        // read it instead of the widget.
        email_ = text;
        if (!error_.isEmpty()) clearError();
    });
    connect(addEmailTextField_, &QLineEdit::returnPressed, this, [this] { scan(); });
    cancelButton_ = mainScreenButton(tr("Cancel"), bevel::borderless, form);
    connect(cancelButton_, &QAbstractButton::clicked, this, [this] { cancel(); });
    scanButton_ = mainScreenButton(tr("Scan"), bevel::filledBlue, form);
    connect(scanButton_, &QAbstractButton::clicked, this, [this] { scan(); });
    fieldRow->addWidget(addEmailTextField_, 1);
    fieldRow->addWidget(cancelButton_);
    fieldRow->addWidget(scanButton_);
    formLayout->addLayout(fieldRow);
    errorTextField_ = new QLabel(form);  // owned by form
    errorTextField_->setObjectName(QStringLiteral("errorrTextField"));
    errorTextField_->setFont(corvaneFontOfSize(12));
    {
        QPalette palette = errorTextField_->palette();
        palette.setColor(QPalette::WindowText, colorOr(Color::Text::alert(), errorTextField_, QColor(0xb9, 0x1c, 0x1c)));
        errorTextField_->setPalette(palette);
    }
    formLayout->addWidget(errorTextField_);
    loadingTab_->addWidget(form);

    auto* loading = new QWidget(loadingTab_);
    QHBoxLayout* loadingLayout = addImageAndText(loading, 32, loadingEmailImage_, loadingEmailText_);
    spinner_ = new CWUndeterminedSpinner(loading);  // owned by loading
    spinner_->setUpExposedDataScannerStyle();
    spinner_->setFixedSize(26, 26);
    auto* scanning = new QLabel(tr("Scanning…"), loading);
    scanning->setFont(corvaneFontOfSize(13));
    loadingLayout->addWidget(spinner_);
    loadingLayout->addWidget(scanning);
    loadingTab_->addWidget(loading);

    auto* finished = new QWidget(loadingTab_);
    // The page stays empty until panelScanFinished fills in the image and the text.
    addImageAndText(finished, 28, breachFoundImage_, breachFoundLabel_);
    loadingTab_->addWidget(finished);
    layout->addWidget(addEmailBox_);
    // The look without an error, the same as clearError() sets. The box has to exist by now, as
    // the colour is looked up for it.
    setAddEmailBorder("commonBackground", QColor(Qt::white));

    // The two lists.
    tabView_ = new QStackedWidget(view);  // owned by the view
    // Two lists over one model, the second limited to compromised accounts. Their views go into
    // tabView_ in this order, and selectTab counts on it: 0 is all accounts, 1 is compromised.
    accountsViewController_ = new DarkWebAccountsViewController(this);
    compromisedViewController_ = new DarkWebAccountsViewController(this);
    compromisedViewController_->setOnlyCompromised(true);
    for (auto* list : {accountsViewController_.data(), compromisedViewController_.data()}) {
        connect(list, &DarkWebAccountsViewController::scheduleAccountRescan, this, [this](const DarkWebAccount& account) {
            if (!viewModel_) return;  // nothing would end the processing state
            // Turned off again by scanEmail when the answer arrives.
            setProcessing(true);
            // A finding left over from an earlier scan must not count for this one;
            // didChangeAccount sets the flag again if this scan brings new breaches.
            newBreachesFound_ = false;
            // Only a failure needs a message here: what a successful scan changes reaches the
            // screen through the model's signals.
            scanEmail(account.email(), [this](std::optional<QString> error, std::optional<DarkWebAccount>) {
                if (error) showError(*error);
            });
        });
        connect(list, &DarkWebAccountsViewController::scheduleAccountDeletion, this, [this](const DarkWebAccount& account) {
            if (viewModel_) viewModel_->removeAccount(account.email());
        });
        connect(list, &DarkWebAccountsViewController::didFinishScanAccount, this, [this] {
            if (hintsController().shouldShowBreachesHint()) showHint();
        });
        connect(list, &DarkWebAccountsViewController::wantsToShowDetails, this, [this](const std::optional<DarkWebAccount>& account) {
            // Asking for details counts as having seen a due hint: it is closed and marked before
            // the screen changes, even if no account comes with the signal.
            if (hintsController().shouldShowBreachesHint()) onCloseHint();
            if (account && presenter_) presenter_->presentDarkWebDetailsView(*account);
        });
        // The model may still be null; setRepresentedObject then hands it over later.
        list->setViewModel(viewModel_);
        tabView_->addWidget(list->view());
    }
    layout->addWidget(tabView_, 1);

    introScreen_ = new QWidget(view);  // owned by the view
    auto* introLayout = new QVBoxLayout(introScreen_);  // owned by the intro
    introLayout->setContentsMargins(0, 8, 0, 0);
    auto* introTitle = new QLabel(tr("Monitor all your e-mail addresses"), introScreen_);
    introTitle->setFont(boldCorvaneFontOfSize(16));
    auto* introText = new QLabel(tr("Add the addresses you use for shopping, work or newsletters. We scan each one and tell you "
                                    "when it turns up in a new data breach."),
                                 introScreen_);
    introText->setFont(corvaneFontOfSize(13));
    introText->setWordWrap(true);
    introLayout->addWidget(introTitle);
    introLayout->addWidget(introText);
    introLayout->addStretch(1);
    // The list has a stretch of 1 too, but while the introduction shows the list is held at a
    // fixed height, so the spare room goes to the introduction.
    layout->addWidget(introScreen_, 1);
    // Below a list that ends before the pane does.
    layout->addStretch(0);

    // showHint chooses between the two: this one is for a main account without breaches, or when
    // there is none. Both share their handlers, and onHintAction tells them apart by currentHint_.
    noBreachesHint_ = makeHint(tr("Add the other addresses you use and we will watch them too."), tr("Add E-mail"), view,
                               [this] { onHintAction(); }, [this] { onCloseHint(); });
    breachesHint_ = makeHint(tr("Your address was found in data breaches. See what leaked and what to do."), tr("Show Details"), view,
                             [this] { onHintAction(); }, [this] { onCloseHint(); });
    setInitialFocusWidget(addEmailButton_);
    return view;
}

// Brings the new widgets in line with the state gathered so far. selectTab also does the first
// layout, and the badge takes its count from a model that was set before the view existed.
void DarkWebMainViewController::viewDidLoad() {
    selectTab(TabIdentifier::allAccounts);
    setProcessing(false);
    updateCompromisedBox();
}

// Turns Rescan All and Add E-mail off for a scan and on again after it. It keeps a flag, not a
// count, so calls with true need no equal number of calls with false. Before the view is loaded
// only the flag changes.
void DarkWebMainViewController::setProcessing(bool processing) {
    isProcessing_ = processing;
    if (!rescanAllButton_ || !addEmailButton_) return;
    // A focused button that turns off would hand the keyboard on to the next control (the hint's
    // Close, say), where the next Enter is not meant to go: the pane holds it meanwhile, and the
    // button gets it back when it turns on again.
    QWidget* focus = QApplication::focusWidget();
    // The focus has to be looked at before setEnabled below: a button that is turned off loses the
    // keyboard, and it could no longer be told which of the two to give it back to.
    if (processing && (focus == rescanAllButton_ || focus == addEmailButton_)) {
        keyboardWhileProcessing_ = focus == rescanAllButton_ ? rescanAllButton_ : addEmailButton_;
        view()->setFocus(Qt::OtherFocusReason);
    }
    rescanAllButton_->setEnabled(!processing);
    addEmailButton_->setEnabled(!processing);
    if (!processing) {
        // Only if the pane still holds the keyboard, so that a user who has moved to another
        // control meanwhile stays there. It also has to follow setEnabled, as a disabled widget
        // does not take the focus.
        if (keyboardWhileProcessing_ && QApplication::focusWidget() == view()) keyboardWhileProcessing_->setFocus(Qt::OtherFocusReason);
        keyboardWhileProcessing_ = nullptr;
    }
}

// error_ is kept beside the label, so that the message exists without a view and the field's
// textChanged handler can tell whether there is one to clear.
void DarkWebMainViewController::setError(const QString& error) {
    error_ = error;
    if (errorTextField_) errorTextField_->setText(error);
}

// Takes back the three things scan() does for a refused address: the message, the red border and
// the field's accent.
void DarkWebMainViewController::clearError() {
    setError(QString());
    setAddEmailBorder("commonBackground", QColor(Qt::white));
    if (addEmailTextField_) addEmailTextField_->setAccentuated(false);
}

// Looks the colour up once and keeps it for the next painting of the box. resetPanel may come here
// before the box exists; then only the colour is kept.
void DarkWebMainViewController::setAddEmailBorder(const char* colorName, const QColor& fallback) {
    addEmailBorder_ = namedColorOr(colorName, addEmailBox_, fallback);
    // Painted by eventFilter, not by a style sheet: a sheet here would reach the field inside,
    // whose line edit would then paint its plain panel over the field's own box and focus ring.
    if (addEmailBox_) addEmailBox_->update();
}

// Goes through the model when there is one, else straight to the shared Statistic, so that what is
// pressed without a model is reported too.
void DarkWebMainViewController::sendEvent(const StatisticEvent& event) {
    if (viewModel_) viewModel_->sendEvent(event);
    else Statistic::shared().sendEvent(event);
}

// isVisible() is false as soon as the window or a parent is hidden, so this says whether the pane
// is really on show. The cast is needed only to call view() from a const method.
bool DarkWebMainViewController::isInWindow() const {
    return isViewLoaded() && const_cast<DarkWebMainViewController*>(this)->view()->isVisible();
}

// ---- Layout ----

void DarkWebMainViewController::setupAccountsTableHeight() {
    // Decides what shows below the bar and how high it is. First it works out the flags from the
    // accounts and addEmailViewOpen_, which needs no view, then it applies them to the widgets. It
    // has to run after each change of the accounts, their breaches, the selected tab or the panel;
    // running it again gives the same result.
    tabViewHidden_ = false;
    if (!isIntroScreenActive()) {
        accountsHeight_.reset();
        stackViewBottom_ = 0;
        introHidden_ = true;
    } else {
        // The case of a single address without breaches; one with breaches has a higher row,
        // below.
        int height = accountRowHeight;
        const auto accounts = viewModel_ ? viewModel_->accounts() : std::vector<DarkWebAccount>{};
        // One address without breaches keeps the list on the Compromised tab too: its row's room
        // then says that none of the monitored addresses is compromised.
        if (accounts.size() == 1 && accounts.front().hasBreaches()) {
            height = compromisedAccountRowHeight;
        } else if (accounts.size() != 1) {
            // The introduction is active only with fewer than 2 accounts, so this is the empty
            // list: there is no row to show, and the introduction stands alone.
            tabViewHidden_ = true;
        }
        accountsHeight_ = height;
        stackViewBottom_ = 20;
        introHidden_ = false;
    }
    // Without a view the flags are all there is to set; viewDidLoad comes here again through
    // selectTab and applies them.
    if (!isViewLoaded()) return;
    tabView_->setVisible(!tabViewHidden_);
    if (accountsHeight_) {
        // The 2 extra pixels leave room for the list's frame around the row.
        tabView_->setFixedHeight(*accountsHeight_ + 2);
    } else {
        // The list ends below its last row: under the open add panel a newcomer's one address
        // must not read as a box down to the window's bottom. Many rows fill the pane and scroll.
        const DarkWebAccountsViewController* list =
            selectedTab_ == TabIdentifier::compromisedAccounts ? compromisedViewController_.data() : accountsViewController_.data();
        // setFixedHeight in the other branch pins the minimum as well as the maximum, so both have
        // to be set anew when the introduction goes.
        tabView_->setMinimumHeight(0);
        // A maximum, not a fixed height: rows of 300 pixels together let the list grow to 302,
        // while in a lower pane it shrinks and scrolls.
        tabView_->setMaximumHeight(list ? list->contentHeight() + 2 : QWIDGETSIZE_MAX);
    }
    // The one-row list shows its row whole: no scroll bar for the pixels of the list's frame.
    for (auto* list : {accountsViewController_.data(), compromisedViewController_.data()}) {
        if (list && list->pane() && list->pane()->listView()) {
            list->pane()->listView()->setVerticalScrollBarPolicy(accountsHeight_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
        }
    }
    introScreen_->setVisible(!introHidden_);
    QMargins margins = view()->layout()->contentsMargins();
    margins.setBottom(stackViewBottom_);
    view()->layout()->setContentsMargins(margins);
}

// Before the view is loaded this only notes the tab and updates the flags.
void DarkWebMainViewController::selectTab(TabIdentifier identifier) {
    selectedTab_ = identifier;
    if (isViewLoaded()) {
        const bool compromised = identifier == TabIdentifier::compromisedAccounts;
        tabView_->setCurrentIndex(compromised ? 1 : 0);
        compromisedButton_->setChecked(compromised);
        accountButton_->setChecked(!compromised);
        // The selected tab reads in bold.
        compromisedButton_->setFont(compromised ? boldCorvaneFontOfSize(bevel::fontSize) : mediumCorvaneFontOfSize(bevel::fontSize));
        accountButton_->setFont(compromised ? mediumCorvaneFontOfSize(bevel::fontSize) : boldCorvaneFontOfSize(bevel::fontSize));
    }
    // Comes after selectedTab_ has changed, because without the introduction the height follows
    // the rows of the selected list.
    setupAccountsTableHeight();
}

// With 3 accounts still to be handled the badge reads "3"; at 0, or without a model, it is hidden.
// Its text is emptied as well, since badgeText() reads the text and not the visibility.
void DarkWebMainViewController::updateCompromisedBox() {
    if (!compromisedBox_) return;
    const int count = viewModel_ ? viewModel_->uncompletedAccountsCount() : 0;
    compromisedBox_->setAlertMessage(count > 0 ? QString::number(count) : QString());
    compromisedBox_->setVisible(count > 0);
}

void DarkWebMainViewController::accountButtonClicked() {
    sendEvent(Events::DarkWebScanner::accountsButtonClick());
    selectTab(TabIdentifier::allAccounts);
}

void DarkWebMainViewController::compromisedButtonClicked() {
    sendEvent(Events::DarkWebScanner::compromisedButtonClick());
    selectTab(TabIdentifier::compromisedAccounts);
}

// The menu opens at the sort button; what the user picks comes back through the two methods below.
void DarkWebMainViewController::sortBy() { sortingManager().popUpMenu(sortButton_); }

// Listens only to this screen's own manager. The button's title stays as it is, since it names the
// sort type and not the direction.
void DarkWebMainViewController::sortingMenuManagerDidChangeAscending(SortingMenuManager<DarkWebAccountSortChoice>& manager, bool ascending) {
    if (&manager == sortingManager_.get() && viewModel_) viewModel_->setAscending(ascending);
}

void DarkWebMainViewController::sortingMenuManagerDidChangeSortType(SortingMenuManager<DarkWebAccountSortChoice>& manager,
                                                                    const DarkWebAccountSortChoice& sortType) {
    if (&manager != sortingManager_.get()) return;
    if (viewModel_) viewModel_->setSortType(sortType.type);
    // The choice is captured by value, because the referenced argument may no longer exist when
    // this runs.
    platform::runOn(this, [this, sortType] {
        if (sortButton_) sortButton_->setTitle(QStringLiteral("Sort By: ") + sortType.description());
    });
}

// ---- Hints ----

void DarkWebMainViewController::viewDidAppear() {
    sendEvent(Events::DarkWebScanner::screenShow());
    // Not earlier than here, because showHint needs the widget it points at to be visible.
    showHint();
}

void DarkWebMainViewController::viewWillDisappear() {
    sendEvent(Events::DarkWebScanner::left());
    // The hint is a child of the window, not of this view, so it would stay over the next pane. It
    // remains due and comes back on the next visit, as only onCloseHint marks it as seen.
    hintsController().closeHint();
    currentHint_ = nullptr;
}

// Shows the hint that fits the main account: with breaches, the one beside the list that leads to
// the details; otherwise the one beside Add E-mail. It does nothing when the presenter allows no
// hints, when the hint is no longer due or when one is on show, so it can be called after each
// scan as well as when the screen appears.
void DarkWebMainViewController::showHint() {
    if (!presenter_ || !presenter_->allowsHints()) return;
    auto& hints = hintsController();
    if (!hints.shouldShowBreachesHint() || hints.hintVisible()) return;
    const auto main = mainAccount();
    currentHint_ = main && main->hasBreaches() ? breachesHint_ : noBreachesHint_;
    QWidget* relative = main && main->hasBreaches() ? static_cast<QWidget*>(tabView_) : static_cast<QWidget*>(addEmailButton_);
    // A hidden widget cannot be pointed at; the hint then stays due for a later call.
    if (currentHint_ && relative && relative->isVisible()) hints.showHint(currentHint_, relative);
}

// Ends the hint for good, whether through Close, Escape, its action button, Add E-mail or the
// opening of the details: besides closing it, this stores that it is no longer due.
void DarkWebMainViewController::onCloseHint() {
    auto& hints = hintsController();
    hints.closeHint();
    currentHint_ = nullptr;
    hints.setShouldShowBreachesHint(false);
}

void DarkWebMainViewController::onHintAction() {
    // Read first, because onCloseHint() sets currentHint_ to null and the choice below depends on
    // it.
    CWPopoverView* hint = currentHint_;
    onCloseHint();
    // With no current hint the add panel is the fallback. For the breaches hint the main account
    // is looked up again, as the list may have changed while the hint was on show.
    if (hint == noBreachesHint_ || !hint) {
        showAddEmailView();
    } else if (const auto main = mainAccount(); main && presenter_) {
        presenter_->presentDarkWebDetailsView(*main);
    }
}

// ---- Add panel ----

void DarkWebMainViewController::showAddEmailView() {
    // Set first, since the layout reads it through isIntroScreenActive(). The layout then runs
    // twice: at once, so that the introduction makes room for the panel, and again when the
    // animation has ended.
    addEmailViewOpen_ = true;
    if (isViewLoaded()) {
        addEmailBox_->show();
        if (view()->isVisible()) addEmailTextField_->setFocus(Qt::OtherFocusReason);
        animateAddEmailBox(kAddEmailPanelHeight, [this] { setupAccountsTableHeight(); });
    }
    setupAccountsTableHeight();
}

void DarkWebMainViewController::hideAddEmailView() {
    addEmailViewOpen_ = false;
    if (isViewLoaded()) {
        // Asked while the box still shows: hiding it would take the keyboard from the field
        // inside. Add E-mail gets it instead, unless a scan has that button turned off.
        const bool hadFocus = addEmailBox_->isAncestorOf(QApplication::focusWidget());
        if (hadFocus && addEmailButton_->isEnabled()) addEmailButton_->setFocus(Qt::OtherFocusReason);
        // The box is hidden only when the animation has ended, so that it can be seen shrinking.
        animateAddEmailBox(0, [this] {
            addEmailBox_->hide();
            setupAccountsTableHeight();
        });
    }
    // The list and the introduction do not wait for the animation: with the panel marked as
    // closed, the introduction may be due again at once.
    setupAccountsTableHeight();
}

// Moves the panel's fixed height from its present value to the given one and then runs completion.
// If closing begins when the panel has opened to 60 of its 118 pixels, the new animation goes from
// 60 to 0, still over the full duration.
void DarkWebMainViewController::animateAddEmailBox(int height, std::function<void()> completion) {
    // A change of direction takes over from where the running animation left the panel; the
    // replaced animation's completion does not run.
    if (addEmailAnimation_) {
        // From here on the old animation can neither change the height nor run the completion
        // meant for the other direction, such as hiding a box that is opening again.
        addEmailAnimation_->disconnect(this);
        addEmailAnimation_->stop();
        addEmailAnimation_->deleteLater();
    }
    auto* animation = new QVariantAnimation(this);  // deletes itself when it ends
    addEmailAnimation_ = animation;
    animation->setDuration(kAddEmailPanelAnimationMilliseconds);
    animation->setStartValue(addEmailBox_->height());
    animation->setEndValue(height);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { addEmailBox_->setFixedHeight(value.toInt()); });
    connect(animation, &QVariantAnimation::finished, this, std::move(completion));
    // Holds the box at its present height until the first valueChanged, so that the layout cannot
    // give it another one meanwhile.
    addEmailBox_->setFixedHeight(addEmailBox_->height());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void DarkWebMainViewController::addAccount() {
    sendEvent(Events::DarkWebScanner::addEmailButtonClick());
    if (hintsController().shouldShowBreachesHint()) onCloseHint();
    showAddEmailView();
}

// Turns to a page of the panel and keeps the spinner running only on the scanning page. The tests
// let resetPanel call this before there is a view.
void DarkWebMainViewController::setLoadingState(int index) {
    if (loadingTab_) loadingTab_->setCurrentIndex(index);
    if (!spinner_) return;
    if (index == kLoadingIndex) spinner_->animate();
    else spinner_->stop();
}

// Runs for the Scan button and for Return in the field. It refuses an address that does not look
// like one, otherwise turns to the scanning page and starts the scan, which panelScanFinished
// ends.
void DarkWebMainViewController::scan() {
    sendEvent(Events::DarkWebScanner::addEmailAddButtonClick());
    // Outer spaces and capital letters are dropped only from what is scanned; the field keeps the
    // address as typed, for another try after a failure.
    const QString email = email_.trimmed();
    if (email.isEmpty() || !isEmail(email)) {
        setError(QStringLiteral("Enter valid e-mail."));
        setAddEmailBorder("textAlert", QColor(Qt::red));
        if (addEmailTextField_) addEmailTextField_->setAccentuated(true);
        return;
    }
    clearError();
    // Without a model nothing would end the scan: the panel stays on its form.
    if (!viewModel_) return;
    const QImage icon = iconForEmail(email);
    if (loadingEmailImage_) {
        // Without an icon for the address, the general mail icon takes its place at the same 32
        // pixels.
        loadingEmailImage_->setPixmap(icon.isNull() ? darkWebProviderIcon(QStringLiteral("OtherMail"), 32)
                                                    : QPixmap::fromImage(icon.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        loadingEmailText_->setText(email.toLower());
    }
    setLoadingState(kLoadingIndex);
    // Before scanEmail, whose answer turns processing off: the other way round, an answer that
    // came at once would leave the buttons off.
    setProcessing(true);
    newBreachesFound_ = false;
    // The address goes along by value, because email_ may have changed by the time a failure has
    // to name it.
    scanEmail(email.toLower(), [this, email = email.toLower()](std::optional<QString> error, std::optional<DarkWebAccount> account) {
        platform::runOn(this, [this, email, error = std::move(error), account = std::move(account)] {
            panelScanFinished(email, error, account);
        });
    });
}

// The shared way to the model for the panel, a row's rescan and a confirmed address. Processing
// ends before completion runs, so that whatever completion opens finds the buttons on. The callers
// turn processing on themselves and test viewModel_ first, because without a model completion does
// not run and nothing would turn it off.
void DarkWebMainViewController::scanEmail(const QString& email, DarkWebViewModel::ScanCompletion completion) {
    if (!viewModel_) return;
    viewModel_->scan(email, platform::callbackOn(this, [this, generation = modelGeneration_, completion](std::optional<QString> error,
                                                                                                        std::optional<DarkWebAccount> account) {
                         // The generation was noted when the scan began. If that was 3 and the
                         // model has been replaced since, modelGeneration_ is 4 and the answer is
                         // ignored; resetPanel has already turned the buttons on.
                         if (generation != modelGeneration_) return;
                         setProcessing(false);
                         if (completion) completion(std::move(error), std::move(account));
                     }));
}

// Ends a scan started from the panel. A failure goes back to the open form and shows a sheet; a
// success closes the panel, opens the details if there are new breaches, and empties the form for
// the next address.
void DarkWebMainViewController::panelScanFinished(const QString& email, std::optional<QString> error, std::optional<DarkWebAccount> account) {
    if (error) {
        // The user may have gone to another pane while the address was being added: the sheet
        // then comes over that pane, and says which address it is about.
        const bool here = isInWindow();
        // A failed scan found nothing: the panel says no result behind the failure's sheet, and
        // stays open with the address as typed, for another try once the sheet is closed.
        breachFoundString_.clear();
        if (breachFoundLabel_) breachFoundLabel_->clear();
        if (loadingEmailImage_) loadingEmailImage_->clear();
        setLoadingState(kAddEmailIndex);
        newBreachesFound_ = false;
        showError(here ? *error : tr("%1 could not be added to the monitored addresses. %2").arg(email, *error));
        return;
    }
    // Relies on the model sending accountAdded or accountChanged before it answers the scan, since
    // didAddAccount and didChangeAccount set newBreachesFound_.
    breachFoundString_ = newBreachesFound_ ? QStringLiteral("Found in the new data Breaches") : QStringLiteral("Not found in the new data Breaches");
    if (breachFoundLabel_) {
        breachFoundLabel_->setText(breachFoundString_);
        breachFoundImage_->setPixmap(resultImage(newBreachesFound_));
    }
    setLoadingState(kLoadFinishedIndex);
    hideAddEmailView();
    // Only while this pane is on show, so that a user who has gone to another one is not pulled
    // away to the details.
    if (account && newBreachesFound_ && isInWindow()) {
        if (presenter_) presenter_->presentDarkWebDetailsView(*account);
    }
    if (addEmailTextField_) addEmailTextField_->clear();
    email_.clear();
    if (loadingEmailImage_) loadingEmailImage_->clear();
    setLoadingState(kAddEmailIndex);
    // Cleared last, as the text and the details above depend on it, and cleared at all so that the
    // next scheduled rescan is judged by its own findings.
    newBreachesFound_ = false;
}

// Runs for the Cancel button and for Escape in the field. It forgets the typed address and closes
// the panel, but does not stop a scan already handed to the model.
void DarkWebMainViewController::cancel() {
    sendEvent(Events::DarkWebScanner::addEmailCancelButtonClick());
    clearError();
    if (addEmailTextField_) addEmailTextField_->clear();
    email_.clear();
    hideAddEmailView();
}

void DarkWebMainViewController::rescanAll() {
    sendEvent(Events::DarkWebScanner::rescanAllButtonClick());
    if (!viewModel_) return;  // nothing would end the processing state
    setProcessing(true);
    // The model may answer after this controller is gone, so the callback holds a QPointer and
    // tests it twice: before it is used as runOn's target and again when the inner function runs.
    // The generation drops the answer of a replaced model, as in scanEmail.
    viewModel_->rescanAll([self = QPointer<DarkWebMainViewController>(this), generation = modelGeneration_](std::optional<QString> error) {
        if (self) platform::runOn(self.data(), [self, generation, error = std::move(error)] {
                if (!self || self->modelGeneration_ != generation) return;
                self->setProcessing(false);
                if (error) self->showError(*error);
            });
    });
}

// Scans an address the user has just confirmed and then leads to its details, or shows why the
// scan failed.
void DarkWebMainViewController::emailWasConfirmed(const QString& email) {
    if (!viewModel_) return;
    setProcessing(true);
    newBreachesFound_ = false;
    scanEmail(email, [this](std::optional<QString> error, std::optional<DarkWebAccount> account) {
        // isInWindow() is asked after the delay, not before it: a user who leaves during the scan
        // or the delay gets neither the details nor a sheet. With this controller as its context,
        // the timer does not fire once the controller is gone.
        QTimer::singleShot(deps_.confirmedScanDelayMilliseconds, this, [this, error, account] {
            if (!isInWindow()) return;
            if (account) {
                if (presenter_) presenter_->presentDarkWebDetailsView(*account);
            } else if (error) {
                showError(*error);
            }
        });
    });
}

// The signal goes out first and in any case, whether or not the sheet can be shown.
void DarkWebMainViewController::showError(const QString& message) {
    emit errorShown(message);
    auto* sheet = new EmailConfirmationFailedViewController(message, this);
    // A sheet that could not be presented would otherwise stay until this controller, its parent,
    // is destroyed.
    if (!presentAsSheet(sheet)) sheet->deleteLater();
}

// ---- Model observation ----

void DarkWebMainViewController::didAddAccount(const DarkWebAccount& account) {
    // The second address ends the introduction, so the layout has to follow each added account.
    setupAccountsTableHeight();
    // Recognises the address being added through the panel by comparing it with the typed one,
    // trimmed and in lower case as scan() sent it; this counts on account.email() being in lower
    // case. Other added accounts leave the flag alone.
    if (!email_.isEmpty() && email_.trimmed().toLower() == account.email()) newBreachesFound_ = account.hasBreaches();
}

// Going from 2 addresses to 1 brings the introduction back if the panel is closed.
void DarkWebMainViewController::didRemoveAccount() { setupAccountsTableHeight(); }

void DarkWebMainViewController::didChangeAccount(const DarkWebAccountAttribute& attribute) {
    if (attribute.kind == DarkWebAccountAttribute::Kind::breaches) {
        // Only a growing number is a finding: 2 to 3 sets the flag, while 3 to 3 or 3 to 2 clears
        // it.
        newBreachesFound_ = attribute.oldCount < attribute.newCount;
        // A row's height follows its breaches.
        setupAccountsTableHeight();
    }
}

void DarkWebMainViewController::didChangeAttribute(const DarkWebAttribute& attribute) {
    switch (attribute.kind) {
    case DarkWebAttribute::Kind::uncompletedAccountsCount: updateCompromisedBox(); break;
    case DarkWebAttribute::Kind::state:
        // The notification needs all three: the state was rescanningBySchedule, it is now idle,
        // and new breaches were found. Other changes of state post nothing.
        if (attribute.oldState == DarkWebState::rescanningBySchedule && attribute.newState == DarkWebState::idle && newBreachesFound_) {
            platform::runOn(this, [this] {
                // The model is tested again and the count read only now, since the model may have
                // been taken away before this runs.
                if (viewModel_) deps_.postDataBreachNotification(viewModel_->uncompletedAccountsCount());
            });
        }
        break;
    default: break;
    }
}

// Reports good news after a weekly scan, and only if no compromised account is left to handle. The
// number passed on is that of all monitored addresses: with 4 of them and none to handle, it is 4.
void DarkWebMainViewController::didFinishWeeklyScan() {
    if (!viewModel_ || viewModel_->uncompletedAccountsCount() != 0) return;
    platform::runOn(this, [this] {
        if (viewModel_) deps_.postEmailsSafeNotification(long(viewModel_->accounts().size()));
    });
}

// Does two jobs for loadView's widgets: it draws the border of the add panel and catches Escape in
// its field. The paint event is passed on afterwards, so the box still gets its own painting.
bool DarkWebMainViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == addEmailBox_ && event->type() == QEvent::Paint) {
        QPainter painter(addEmailBox_);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(addEmailBorder_, 1.0));
        painter.setBrush(Qt::NoBrush);
        // Drawn half a pixel inside the edge, so that the 1-pixel line fills whole pixels and is
        // not cut off: in a box 400 wide it runs from 0.5 to 399.5.
        painter.drawRoundedRect(QRectF(addEmailBox_->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8.0, 8.0);
    }
    if (watched == addEmailTextField_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && addEmailViewOpen_) {
        cancel();
        // Keeps the key from going further, so that one press of Escape closes the panel and
        // nothing else. With the panel closed the key takes its usual way.
        return true;
    }
    return ui::ViewController::eventFilter(watched, event);
}

}  // namespace app::dark_web
