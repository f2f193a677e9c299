/*
 * Runs the anti-tracking pane: it builds the widgets, fills them from the access object and passes
 * the user's actions back to it. Clicks and keys ask the access object for a change; the feature
 * model then signals what changed, and the handlers read the access object again to refresh the
 * texts. The sort menu takes a separate path, through the sort setters into the model's row order.
 * The model exists from construction on, but it receives the access object only once the view is
 * loaded, so signal handlers and setters must cope with widgets that do not exist yet.
 */
#include "app/anti_tracking/anti_tracking_view_controller.h"

#include <QDesktopServices>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

#include <algorithm>

#include "app/anti_tracking/anti_tracking_texts.h"
#include "app/services/statistics/statistic.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/pane_layout.h"
#include "app/ui/controls/sorting_menus.h"
#include "app/ui/list_pane.h"
#include "app/ui/pane_header.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app::anti_tracking {

namespace {

// QColor::name() gives the "#rrggbb" form, which the inline style in mainTitle() needs.
QString colourName(const std::optional<DynamicColor>& color, const QWidget* widget, const QColor& fallback) {
    return colorOr(color, widget, fallback).name();
}

// Without a colour the label keeps its present palette. Otherwise the colour is resolved against
// the label at this moment, so it has to be set again whenever another one should show, as
// refreshTexts() does for the info label.
void setTextColour(QLabel* label, const std::optional<DynamicColor>& color) {
    if (!label || !color) return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color->resolved(label));
    label->setPalette(palette);
}

}  // namespace

// Passes empty callbacks on; the other constructor fills in the defaults.
CWAntiTrackingViewController::CWAntiTrackingViewController(std::shared_ptr<CWAntiTrackingAccess> access, QObject* parent)
    : CWAntiTrackingViewController(std::move(access), Options(), parent) {}

CWAntiTrackingViewController::CWAntiTrackingViewController(std::shared_ptr<CWAntiTrackingAccess> access, Options options,
                                                           QObject* parent)
    : ui::ViewController(parent), access_(std::move(access)), options_(std::move(options)) {
    // Each callback left empty gets its default here, so the rest of the class can call all three
    // unchecked; calling an empty std::function would throw.
    if (!options_.sendEvent) options_.sendEvent = [](const StatisticEvent& event) { Statistic::shared().sendEvent(event); };
    if (!options_.loadIcon) options_.loadIcon = [](CWAntiTrackingWebsiteDetails& details) { details.loadIcon(); };
    if (!options_.openUrl) options_.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    accessModel_ = std::make_unique<AntiTrackingModel>();
    // Icon loader and order are set before the model gets any access object, so they already apply
    // when the first whitelist rows are listed.
    accessModel_->setIconLoader(options_.loadIcon);
    accessModel_->setWebsiteOrder(sortType_, ascending_);
    // The look follows the switch a moment later, after the change is complete.
    connect(accessModel_.get(), &AntiTrackingModel::antiTrackingEnabledChanged, this, [this](bool changed) {
        // The texts are refreshed on every signal, the button style only when the signal reports a
        // change.
        refreshTexts();
        if (changed) platform::runOn(this, [this] { updateAntiTrackingView(); });
    });
    // The three counter and date signals serve just as triggers: refreshTexts() reads the current
    // values from the access object itself.
    connect(accessModel_.get(), &AntiTrackingModel::permittedTrackersNumberChanged, this, [this] { refreshTexts(); });
    connect(accessModel_.get(), &AntiTrackingModel::blockedTrackersNumberChanged, this, [this] { refreshTexts(); });
    connect(accessModel_.get(), &AntiTrackingModel::startDateChanged, this, [this] { refreshTexts(); });
}

CWAntiTrackingViewController::~CWAntiTrackingViewController() {
    // The model's signals reach this controller: end them before its members go.
    accessModel_.reset();
}

// Before the view is loaded the object is only stored; viewDidLoad() hands it to the model later.
// Afterwards the model and the pane switch over at once. A null object is accepted and makes the
// pane show the off state.
void CWAntiTrackingViewController::setAntitrackingAccessObject(std::shared_ptr<CWAntiTrackingAccess> access) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (access == access_) return;
    access_ = std::move(access);
    if (isViewLoaded()) observeAccess();
}

bool CWAntiTrackingViewController::antiTrackingEnabled() const { return access_ && access_->antiTrackingEnabled(); }

// Until the view is loaded there is no widget to resolve colours against, so a null one is passed
// on. The texts are escaped because a translation containing "<" or "&" would otherwise be read as
// markup. All four values go into a single arg() call, which does not search inserted text for
// further place markers.
QString CWAntiTrackingViewController::mainTitle() const {
    const QWidget* widget = isViewLoaded() ? const_cast<CWAntiTrackingViewController*>(this)->view() : nullptr;
    const bool enabled = antiTrackingEnabled();
    const QString prefixColour = colourName(Color::Text::primary(), widget, QColor(Qt::black));
    const QString stateColour = enabled ? colourName(Color::Text::success(), widget, QColor(Qt::darkGreen))
                                        : colourName(Color::Text::alert(), widget, QColor(Qt::red));
    return QStringLiteral("<span style=\"color:%1\">%2</span><span style=\"color:%3\">%4</span>")
        .arg(prefixColour, texts::mainTitlePrefix().toHtmlEscaped(), stateColour, texts::mainTitleState(enabled).toHtmlEscaped());
}

QString CWAntiTrackingViewController::actionButtonTitle() const { return texts::actionButtonTitle(antiTrackingEnabled()); }

// The switch selects the counter as well as the sentence. With 5 blocked and 3 permitted trackers,
// the on state reports the 5 as blocked and the off state reports the 3 as gathering info.
QString CWAntiTrackingViewController::additionalInfo() const {
    const bool enabled = antiTrackingEnabled();
    std::uint64_t count = 0;
    if (access_) count = enabled ? access_->blockedTrackersNumber() : access_->permittedTrackersNumber();
    return texts::additionalInfo(enabled, count);
}

// A default QDateTime is invalid, which the text function turns into "Since: Never".
QString CWAntiTrackingViewController::lastDateInfo() const {
    return texts::lastDateInfo(access_ ? access_->startDate() : QDateTime());
}

QString CWAntiTrackingViewController::currentTabItem() const {
    return QString::fromLatin1(antiTrackingEnabled() ? kEnabledTabItem : kDisabledTabItem);
}

// Decided by the model's list, not by the access object, so it reports the empty tab until
// observeAccess() has given the model its access object.
QString CWAntiTrackingViewController::whiteListTabIdentifier() const {
    return QString::fromLatin1(accessModel_->websiteDetails().empty() ? kWhiteListEmptyTab : kWhiteListNotEmptyTab);
}

QString CWAntiTrackingViewController::sortButtonTitle() const { return texts::sortButtonTitle(sortType_); }

std::vector<CWAntiTrackingWebsiteDetails*> CWAntiTrackingViewController::websiteDetailsList() const {
    return accessModel_->websiteDetails();
}

QAbstractButton* CWAntiTrackingViewController::openButton() const { return openButton_; }
QAbstractButton* CWAntiTrackingViewController::removeButton() const { return removeButton_; }

// Creates the widgets and their connections but leaves the title, info and date labels empty;
// refreshTexts() fills them from viewDidLoad(). The members are QPointers, so they become null
// when the view deletes its children, and the null checks elsewhere rely on that.
QWidget* CWAntiTrackingViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("CWAntiTrackingViewController"));
    view->setAutoFillBackground(true);
    QVBoxLayout* layout = ui::makePaneLayout(view);
    layout->setSpacing(8);

    title_ = ui::addPaneHeader(layout, QString(), view)->titleLabel();
    // mainTitle() delivers coloured spans, so the label must treat its text as rich text.
    title_->setTextFormat(Qt::RichText);

    info_ = new QLabel(view);  // owned by the view
    info_->setFont(corvaneFontOfSize(14));
    info_->setWordWrap(true);
    layout->addWidget(info_);

    date_ = new QLabel(view);  // owned by the view
    date_->setFont(corvaneFontOfSize(12));
    setTextColour(date_, Color::Text::secondary());
    layout->addWidget(date_);

    layout->addSpacing(6);
    actionButton_ = makeBevelButton(actionButtonTitle(), bevel::filledBlue, view, bevel::fontSize, bevel::actionHeight);
    actionButton_->setFixedWidth(220);
    connect(actionButton_, &QAbstractButton::clicked, this, [this] { actionButtonClicked(); });
    setPrimaryButton(actionButton_);
    layout->addWidget(actionButton_, 0, Qt::AlignLeft);

    layout->addSpacing(14);
    auto* separator = new QFrame(view);  // owned by the view
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Plain);
    if (const auto& colour = Color::Common::separator()) {
        QPalette palette = separator->palette();
        palette.setColor(QPalette::WindowText, colour->resolved(separator));
        separator->setPalette(palette);
    }
    layout->addWidget(separator);

    auto* listHeader = new QHBoxLayout;  // owned by the layout
    auto* listTitle = new QLabel(texts::whiteListTitle(), view);  // owned by the view
    listTitle->setFont(mediumCorvaneFontOfSize(15));
    listHeader->addWidget(listTitle);
    listHeader->addStretch(1);
    sortButton_ = new ui::SortButton(view);  // owned by the view
    // The first title has to be set here: setSortType() returns early when the stored choice
    // equals the initial 0 and would leave the button without one.
    updateSortButton();
    connect(sortButton_, &QAbstractButton::clicked, this, [this] {
        // The menu manager is created in viewDidLoad(), after this connection is made, hence the
        // check at click time.
        if (sortingManager_) sortingManager_->popUpMenuInView(sortButton_);
    });
    listHeader->addWidget(sortButton_);
    layout->addLayout(listHeader);

    listPane_ = new ui::ListPane(view);  // owned by the view
    listPane_->setEmptyText(texts::whiteListEmpty());
    listPane_->setModel(&accessModel_->websites());
    listPane_->listView()->setAccessibleName(texts::whiteListTitle());
    // Lets eventFilter() see the list's key presses before the list handles them.
    listPane_->listView()->installEventFilter(this);
    connect(listPane_, &ui::ListPane::rowActivated, this, [this](const QString& id) { openWebsite(id); });
    layout->addWidget(listPane_, 1);

    auto* rowActions = new QHBoxLayout;  // owned by the layout
    rowActions->addStretch(1);
    openButton_ = makeBevelButton(tr("Open Site"), bevel::borderedGray, view, bevel::fontSize, bevel::actionHeight);
    openButton_->setFixedWidth(120);
    connect(openButton_, &QAbstractButton::clicked, this, [this] { openWebsite(currentRowDomain()); });
    rowActions->addWidget(openButton_);
    removeButton_ = makeBevelButton(tr("Remove Site"), bevel::borderedGray, view, bevel::fontSize, bevel::actionHeight);
    removeButton_->setFixedWidth(120);
    connect(removeButton_, &QAbstractButton::clicked, this, [this] { removeWebsite(currentRowDomain()); });
    rowActions->addWidget(removeButton_);
    layout->addLayout(rowActions);

    // A Qt item view gets a new selection model when its model is set, so this connection must
    // come after the setModel() call above.
    connect(listPane_->listView()->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { updateRowButtons(); });
    const QAbstractItemModel* rows = &accessModel_->websites();
    // Changes to the rows are watched as well, because a model reset clears the current row
    // without a currentChanged signal, and the buttons would stay enabled for a row that is gone.
    connect(rows, &QAbstractItemModel::modelReset, this, [this] { updateRowButtons(); });
    connect(rows, &QAbstractItemModel::rowsRemoved, this, [this] { updateRowButtons(); });
    connect(rows, &QAbstractItemModel::rowsInserted, this, [this] { updateRowButtons(); });
    return view;
}

// The order matters: the sort choice is applied before observeAccess() lists the whitelist, so the
// rows are ordered correctly from the start. The menu values 0 and 1 are the sort types that the
// button title and the model's order receive.
void CWAntiTrackingViewController::viewDidLoad() {
    sortingManager_ = CWSortingMenuManager::create(
        QString::fromLatin1(kSortIdentifier),
        {*couple(texts::sortTypeDomain(), QVariant::fromValue<qulonglong>(0)),
         *couple(texts::sortTypeTrackersCount(), QVariant::fromValue<qulonglong>(1))},
        {});
    // The stored choice reaches the list as soon as it loads, and every later choice too.
    connect(sortingManager_.get(), &CWSortingMenuManager::sortTypeChanged, this,
            [this](const QVariant& value) { setSortType(value.toULongLong()); });
    connect(sortingManager_.get(), &CWSortingMenuManager::sortAscendingChanged, this,
            [this](bool value) { setAscending(value); });
    // Read once directly, since a choice that was already there before the connections were made
    // sends no signal. A value that cannot be converted becomes 0, the domain order.
    setSortType(sortingManager_->sortType().toULongLong());
    setAscending(sortingManager_->sortAscending());
    observeAccess();
    updateRowButtons();
}

void CWAntiTrackingViewController::viewDidAppear() { options_.sendEvent(Statistic::antiTrackingScreenShow()); }
void CWAntiTrackingViewController::viewDidDisappear() { options_.sendEvent(Statistic::antiTrackingLeft()); }

bool CWAntiTrackingViewController::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses: other events (focus) still come while the pane is being destroyed.
    if (event->type() == QEvent::KeyPress && listPane_ && watched == listPane_->listView()) {
        // The cast is valid because the event type was checked above.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            // With no current row the domain is empty and nothing is removed, but the key still
            // counts as handled and goes no further.
            removeWebsite(currentRowDomain());
            return true;
        }
        // The list keeps Enter: the view would let it travel on to the pane's primary button.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            openWebsite(currentRowDomain());
            return true;
        }
    }
    return ui::ViewController::eventFilter(watched, event);
}

// Runs when the view has loaded and again whenever the access object is replaced after that. The
// button style is set directly here because the model's signal restyles it only when it reports a
// change.
void CWAntiTrackingViewController::observeAccess() {
    // Lists the whitelist too.
    accessModel_->setAccess(access_);
    // The initial values.
    refreshTexts();
    updateAntiTrackingView();
}

// The title label stands for all the widgets used here: loadView() creates them together, so if it
// is missing there is nothing to refresh. This covers calls that arrive before the view exists.
void CWAntiTrackingViewController::refreshTexts() {
    if (!title_) return;
    title_->setText(mainTitle());
    // Assistive tools get the plain wording, since the label's own text contains markup.
    title_->setAccessibleName(texts::mainTitlePrefix() + texts::mainTitleState(antiTrackingEnabled()));
    info_->setText(additionalInfo());
    setTextColour(info_, antiTrackingEnabled() ? Color::Text::primary() : Color::Text::alert());
    date_->setText(lastDateInfo());
    actionButton_->setTitle(actionButtonTitle());
    actionButton_->setAccessibleName(actionButtonTitle());
}

// Sets just the look of the button: filled blue while enabling is on offer, bordered grey once
// anti-tracking is on. Its title comes from refreshTexts().
void CWAntiTrackingViewController::updateAntiTrackingView() {
    if (!actionButton_) return;
    actionButton_->cellAs<CWBevelButtonCell>()->setStyle(antiTrackingEnabled() ? bevel::borderedGray : bevel::filledBlue);
    actionButton_->update();
}

// Reached from the stored choice, the menu and outside callers. An unchanged value returns early
// and saves another ordering of the list. The number is not checked: 2, for example, would leave
// the sort button with an empty title.
void CWAntiTrackingViewController::setSortType(std::uint64_t sortType) {
    if (sortType == sortType_) return;
    sortType_ = sortType;
    updateSortButton();
    accessModel_->setWebsiteOrder(sortType_, ascending_);
}

void CWAntiTrackingViewController::updateSortButton() {
    if (!sortButton_) return;
    sortButton_->setTitle(sortButtonTitle());
    sortButton_->setAccessibleName(sortButtonTitle());
}

// The sort button is left alone because its title names the sort type and not the direction.
void CWAntiTrackingViewController::setAscending(bool ascending) {
    if (ascending == ascending_) return;
    ascending_ = ascending;
    accessModel_->setWebsiteOrder(sortType_, ascending_);
}

// Without an access object it returns before any event is sent, so a click that can change nothing
// is not counted. Otherwise the switch is read at click time, and the event goes out before the
// change is requested.
void CWAntiTrackingViewController::actionButtonClicked() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!access_) return;
    // The pane changes nothing itself: the switch's observer updates it.
    if (access_->antiTrackingEnabled()) {
        options_.sendEvent(Statistic::antiTrackingDisableButtonClick());
        access_->disableAntiTracking();
    } else {
        options_.sendEvent(Statistic::antiTrackingEnableButtonClick());
        access_->enableAntiTracking();
    }
}

// An empty text is what currentRowDomain() returns when no row is current, so buttons and keys can
// pass its result on unchecked. The event is sent even when there is no access object to ask.
void CWAntiTrackingViewController::removeWebsite(const QString& url) {
    if (url.isEmpty()) return;
    options_.sendEvent(Statistic::antiTrackingExceptionDomainRemoveButtonClick());
    if (access_) access_->removeDomainFromWhiteList(url);
}

// updateRowButtons() uses the same websiteLink() test to enable the open button, so the button and
// this action agree on which sites can be opened.
void CWAntiTrackingViewController::openWebsite(const QString& url) {
    if (auto link = websiteLink(url)) options_.openUrl(*link);
}

// Returns the id of the current row, which the callers use as the site's domain. A missing list,
// an invalid index and a row unknown to the model all give an empty string, meaning that there is
// nothing to act on.
QString CWAntiTrackingViewController::currentRowDomain() const {
    if (!listPane_) return {};
    const QModelIndex current = listPane_->listView()->currentIndex();
    const WebsiteRow* row = current.isValid() ? accessModel_->websites().rowAt(current.row()) : nullptr;
    return row ? row->id : QString();
}

// Opening needs a usable link, removing just a row: an entry that is not a host name leaves the
// open button disabled but can still be removed.
void CWAntiTrackingViewController::updateRowButtons() {
    const bool hasRow = !currentRowDomain().isEmpty();
    if (openButton_) openButton_->setEnabled(hasRow && websiteLink(currentRowDomain()).has_value());
    if (removeButton_) removeButton_->setEnabled(hasRow);
}

}  // namespace app::anti_tracking
