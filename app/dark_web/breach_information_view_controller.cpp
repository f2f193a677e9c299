/*
 * Shows one monitored address as a row: icon, address, scan date, an area that switches between a
 * rescan button, a spinner and a result, and a strip with the breach count. Data comes in through
 * setAccount(), which fills the controls, and through the view model's accountChanged, which leads
 * by way of a deferred scanStateDidChange() to a switch of page. The date kept in
 * scanDateAtScanStart_ links the start of a scan to its end and decides whether the result is
 * shown. Clicks are reported to statistics and go out as signals; the row itself neither scans nor
 * deletes. Account and view model may be set before the view exists, as viewDidLoad() catches up.
 */
#include "app/dark_web/breach_information_view_controller.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/dark_web/dark_web_hints.h"
#include "app/dark_web/dark_web_view_model.h"
#include "app/services/statistics/events.h"
#include "app/services/statistics/statistic.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/elided_label.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/spinner.h"
#include "platform/dispatch/thread_check.h"

namespace app::dark_web {

namespace {

// The heights include the lines around the parts: loadView() gives the top 66 - 2 = 64 pixels, the
// separator 1 and the strip 32 - 1 = 31. That makes 96 of 98, which leaves one pixel each for the
// border above and below.
constexpr int kTopHeight = 66;
constexpr int kBottomHeight = 32;

// The named colour in the widget's appearance.
QColor rowColor(const QWidget* widget, const char* name, const QColor& fallback) {
    // The fallback counts only when the catalogue does not know the name; a known colour is
    // resolved for this widget, so the same name can give different colours in different
    // appearances.
    auto color = ColorCatalogue::main().color(QString::fromLatin1(name));
    return color ? color->resolved(widget) : fallback;
}

// The match is exact, including case, so "gmail" gets the grey of unknown providers and "Gmail"
// its red.
QColor providerColor(const QString& name) {
    static const std::pair<const char*, QColor> colors[] = {
        {"Gmail", QColor(0xd9, 0x3f, 0x36)},   {"Yahoo", QColor(0x61, 0x1f, 0xa8)},     {"AOL", QColor(0x1f, 0x5f, 0xd1)},
        {"Comcast", QColor(0x1b, 0x1b, 0x1b)}, {"LiveHotmail", QColor(0x00, 0x78, 0xd4)}, {"Icloud", QColor(0x3a, 0x8d, 0xf5)},
        {"Outlook", QColor(0x0a, 0x64, 0xad)},
    };
    for (const auto& [provider, color] : colors) {
        if (name == QLatin1String(provider)) return color;
    }
    return QColor(0x7a, 0x86, 0x99);
}

// A filled circle with a glyph in its middle. The pixmap has twice the pixels but a device pixel
// ratio of 2, so the painter works in logical units: size 16 makes 32 x 32 pixels, drawn on as 0
// to 16.
QPixmap badgeIcon(const QColor& fill, const QString& glyph, int size) {
    QPixmap pixmap(size * 2, size * 2);
    // Must come before the painter is made, which takes its scale from the pixmap; otherwise the
    // circle would fill only a quarter of it.
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(0, 0, size, size));
    // The glyph is dark on light fills and white on others. The fallback alert colour d63b3b has a
    // lightness of about (214 + 59) / 2 = 136, not above 170, so its "!" is white.
    painter.setPen(fill.lightness() > 170 ? QColor(0x1d, 0x24, 0x33) : QColor(Qt::white));
    QFont font = boldCorvaneFontOfSize(size * 0.5);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, glyph);
    return pixmap;
}

}  // namespace

// Tries three sources in turn: a picture from the resources, a drawn envelope for the two general
// names, and last a badge with the name's first letter. It therefore returns an icon for unknown
// names too; an empty name gives a grey circle without a letter.
QPixmap darkWebProviderIcon(const QString& name, int size) {
    const QImage provider(QStringLiteral(":/utils/images/%1.png").arg(name));
    if (!provider.isNull()) {
        // Keeping the aspect ratio means that a picture that is not square comes out smaller than
        // size in one direction, so callers must not count on a square pixmap.
        QPixmap pixmap = QPixmap::fromImage(provider.scaled(size * 2, size * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        pixmap.setDevicePixelRatio(2.0);
        return pixmap;
    }
    if (name == QLatin1String("OtherMail") || name == QLatin1String("OtherMailWhite")) {
        QPixmap pixmap(size * 2, size * 2);
        pixmap.setDevicePixelRatio(2.0);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = name == QLatin1String("OtherMailWhite") ? QColor(Qt::white) : QColor(0x7a, 0x86, 0x99);
        painter.setPen(QPen(ink, 1.6));
        // The envelope is given in fractions of the size: at 32 it starts at (3.84, 8) and is
        // 24.32 wide and 16 high. The flap's tip then lies at 16 + 1.28 = 17.28, just below the
        // middle.
        const QRectF envelope(size * 0.12, size * 0.25, size * 0.76, size * 0.5);
        painter.drawRoundedRect(envelope, 2, 2);
        QPainterPath flap;
        flap.moveTo(envelope.topLeft());
        flap.lineTo(envelope.center().x(), envelope.center().y() + size * 0.04);
        flap.lineTo(envelope.topRight());
        painter.drawPath(flap);
        return pixmap;
    }
    return badgeIcon(providerColor(name), name.left(1).toUpper(), size);
}

BreachInformationViewController::BreachInformationViewController(QObject* parent) : ui::ViewController(parent) {}

// The connection's lambda uses this object's members, so it is cut here, before they are
// destroyed, and not only later in the QObject base's destructor.
BreachInformationViewController::~BreachInformationViewController() { QObject::disconnect(observation_); }

// Only a count of 1 takes the singular; 0 reads "0 data breaches", though updateLook() hides the
// strip in that case.
QString BreachInformationViewController::breachCountText(std::size_t count) {
    return QStringLiteral("This email was found in ") + QString::number(count) + QStringLiteral(" data ") +
           (count == 1 ? QStringLiteral("breach") : QStringLiteral("breaches"));
}

// Builds the controls without reading the account; viewDidLoad() fills them in. The order in which
// the three state pages are added is their index, on which selectState() and selectedState() rely.
QWidget* BreachInformationViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("BreachInformationViewController"));
    auto* outer = new QVBoxLayout(view);  // owned by the view
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    mainBox_ = new QFrame(view);  // owned by the view
    mainBox_->setObjectName(QStringLiteral("mainBox"));
    // Without this attribute Qt sends the box no HoverEnter and HoverLeave, and eventFilter()
    // would never switch the hover look.
    mainBox_->setAttribute(Qt::WA_Hover);
    mainBox_->installEventFilter(this);
    auto* boxLayout = new QVBoxLayout(mainBox_);  // owned by the box
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(0);

    auto* top = new QWidget(mainBox_);  // owned by the box
    top->setFixedHeight(kTopHeight - 2);
    auto* topLayout = new QHBoxLayout(top);  // owned by top
    topLayout->setContentsMargins(16, 8, 12, 8);
    topLayout->setSpacing(12);
    emailImageView_ = new QLabel(top);  // owned by top
    emailImageView_->setFixedSize(32, 32);
    topLayout->addWidget(emailImageView_);
    auto* texts = new QVBoxLayout;  // owned by the layout
    texts->setSpacing(2);
    // updateControls() casts this field to CWElidedLabel without a check, so it has to stay one.
    emailTextField_ = new CWElidedLabel(top);  // owned by top
    emailTextField_->setObjectName(QStringLiteral("emailTextField"));
    emailTextField_->setFont(mediumCorvaneFontOfSize(14));
    emailTextField_->setTextInteractionFlags(Qt::NoTextInteraction);
    scanDateTextField_ = new QLabel(top);  // owned by top
    scanDateTextField_->setObjectName(QStringLiteral("scanDateTextField"));
    scanDateTextField_->setFont(corvaneFontOfSize(12));
    // Whatever scanDateLabel() returns is read as markup, so a plain "<" in it would not show as
    // such.
    scanDateTextField_->setTextFormat(Qt::RichText);
    texts->addStretch(1);
    texts->addWidget(emailTextField_);
    texts->addWidget(scanDateTextField_);
    texts->addStretch(1);
    topLayout->addLayout(texts, 1);

    stateTabView_ = new QStackedWidget(top);  // owned by top
    // A fixed width keeps the address from being elided anew, and the buttons from moving,
    // whenever the page changes.
    stateTabView_->setFixedWidth(190);
    // "DefaultState": the rescan button.
    auto* idle = new QWidget(stateTabView_);
    auto* idleLayout = new QHBoxLayout(idle);
    idleLayout->setContentsMargins(0, 0, 0, 0);
    idleLayout->addStretch(1);
    rescanButton_ = new CWButton(std::make_unique<CWBevelButtonCell>(), idle);  // owned by idle
    rescanButton_->cellAs<CWBevelButtonCell>()->setStyle(1);
    rescanButton_->setFont(mediumCorvaneFontOfSize(12));
    rescanButton_->setTitle(tr("Rescan"));
    rescanButton_->setAccessibleName(tr("Rescan"));
    rescanButton_->setObjectName(QStringLiteral("rescanButton"));
    rescanButton_->setFixedSize(90, 30);
    rescanButton_->setFocusPolicy(Qt::StrongFocus);
    connect(rescanButton_, &QAbstractButton::clicked, this, [this] { rescan(); });
    idleLayout->addWidget(rescanButton_);
    stateTabView_->addWidget(idle);
    // "LoadingState": the spinner.
    auto* loading = new QWidget(stateTabView_);
    auto* loadingLayout = new QHBoxLayout(loading);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loadingLayout->addStretch(1);
    spinner_ = new CWUndeterminedSpinner(loading);  // owned by loading
    spinner_->setUpExposedDataScannerStyle();
    spinner_->setFixedSize(26, 26);
    auto* scanning = new QLabel(tr("Scanning…"), loading);
    scanning->setFont(corvaneFontOfSize(12));
    loadingLayout->addWidget(spinner_);
    loadingLayout->addWidget(scanning);
    stateTabView_->addWidget(loading);
    // "LoadFinishedState": image and message.
    auto* finished = new QWidget(stateTabView_);
    auto* finishedLayout = new QHBoxLayout(finished);
    finishedLayout->setContentsMargins(0, 0, 0, 0);
    finishedLayout->setSpacing(6);
    loadFinishedImage_ = new QLabel(finished);
    loadFinishedImage_->setFixedSize(18, 18);
    loadFinishedLabel_ = new QLabel(finished);
    loadFinishedLabel_->setObjectName(QStringLiteral("loadFinishedLabel"));
    loadFinishedLabel_->setFont(corvaneFontOfSize(11));
    // The message has 190 - 18 - 6 = 166 pixels beside the image, so longer texts need more than
    // one line.
    loadFinishedLabel_->setWordWrap(true);
    finishedLayout->addWidget(loadFinishedImage_);
    finishedLayout->addWidget(loadFinishedLabel_, 1);
    stateTabView_->addWidget(finished);
    topLayout->addWidget(stateTabView_);

    showDetailsButton_ = new CWButton(std::make_unique<CWBevelButtonCell>(), top);  // owned by top
    showDetailsButton_->cellAs<CWBevelButtonCell>()->setStyle(2);
    showDetailsButton_->setFont(mediumCorvaneFontOfSize(12));
    showDetailsButton_->setTitle(tr("Details"));
    showDetailsButton_->setAccessibleName(tr("Show details"));
    showDetailsButton_->setObjectName(QStringLiteral("showDetailsButton"));
    showDetailsButton_->setFixedSize(80, 30);
    showDetailsButton_->setFocusPolicy(Qt::StrongFocus);
    connect(showDetailsButton_, &QAbstractButton::clicked, this, [this] { showDetails(); });
    topLayout->addWidget(showDetailsButton_);

    menuButton_ = new QToolButton(top);  // owned by top
    menuButton_->setObjectName(QStringLiteral("menuButton"));
    menuButton_->setText(QStringLiteral("⋯"));
    menuButton_->setAccessibleName(tr("More actions"));
    menuButton_->setAutoRaise(true);
    menuButton_->setFixedSize(30, 30);
    menuButton_->setFocusPolicy(Qt::StrongFocus);
    menuButton_->setPopupMode(QToolButton::InstantPopup);
    // Removes the arrow Qt draws on a button with a menu; the three dots already stand for it.
    menuButton_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    menu_ = new QMenu(menuButton_);  // owned by the button
    deleteMenuItem_ = menu_->addAction(tr("Delete"));
    connect(deleteMenuItem_, &QAction::triggered, this, [this] { deleteItem(); });
    // The Delete item is enabled or disabled just before the menu opens, so a change of account
    // needs no update of the menu.
    connect(menu_, &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(); });
    menuButton_->setMenu(menu_);
    topLayout->addWidget(menuButton_);
    boxLayout->addWidget(top);

    separator_ = new QFrame(mainBox_);  // owned by the box
    separator_->setFixedHeight(1);
    boxLayout->addWidget(separator_);

    bottomBox_ = new QFrame(mainBox_);  // owned by the box
    bottomBox_->setObjectName(QStringLiteral("bottomBox"));
    bottomBox_->setFixedHeight(kBottomHeight - 1);
    auto* bottomLayout = new QHBoxLayout(bottomBox_);  // owned by the bottom box
    bottomLayout->setContentsMargins(16, 0, 16, 0);
    bottomLayout->setSpacing(8);
    bottomImageView_ = new QLabel(bottomBox_);
    bottomImageView_->setFixedSize(16, 16);
    bottomTextField_ = new QLabel(bottomBox_);
    bottomTextField_->setObjectName(QStringLiteral("bottomTextField"));
    bottomTextField_->setFont(corvaneFontOfSize(12));
    bottomLayout->addWidget(bottomImageView_);
    bottomLayout->addWidget(bottomTextField_, 1);
    boxLayout->addWidget(bottomBox_);
    // Takes up spare height, so the top part stays at the upper edge when the strip below is
    // hidden.
    boxLayout->addStretch(1);

    outer->addWidget(mainBox_);
    // Gives the box its first border and background and creates the shadow, switched off. It has
    // to follow the assignment of mainBox_, without which setHovered() only stores the flag.
    setHovered(false);
    return view;
}

// The idle page is chosen first because updateControls() may go on to the loading page for an
// account already being scanned; in the other order that page would be lost.
void BreachInformationViewController::viewDidLoad() {
    selectState(defaultState);
    updateControls();
}

// The colours are written into style sheets and pixmaps as fixed values, which do not follow a
// change of appearance, so they are resolved again each time the row appears.
void BreachInformationViewController::viewWillAppear() { updateLook(); }

void BreachInformationViewController::setAccount(std::optional<DarkWebAccount> account) {
    // The start date belongs to one address's scan. It is dropped for another address or none, but
    // kept when the same account is set again in mid-scan, so that the end can still be compared.
    // The check has to precede the move below, which replaces the old account.
    if (!account_ || !account || !account_->isSame(*account)) scanDateAtScanStart_.reset();
    account_ = std::move(account);
    // A row made while its address is being scanned takes that scan up from here, so that its end
    // is judged against the date the scan started with.
    if (account_ && account_->state() == DarkWebAccountScanState::scanning && !scanDateAtScanStart_) {
        scanDateAtScanStart_ = account_->scanDate();
    }
    updateControls();
}

// The old connection is cut first, so a replaced view model can no longer change the row. With
// null the row gets no more scan updates, and sendEvent() turns to the shared statistics.
void BreachInformationViewController::setViewModel(DarkWebViewModel* viewModel) {
    QObject::disconnect(observation_);
    viewModel_ = viewModel;
    if (viewModel) {
        observation_ = connect(viewModel, &DarkWebViewModel::accountChanged, this,
                               [this](const DarkWebAccount& account, const DarkWebAccountAttribute& attribute) {
                                   accountDidChange(account, attribute);
                               });
    }
}

QString BreachInformationViewController::selectedState() const {
    if (!stateTabView_) return QString::fromLatin1(defaultState);
    // Indexed by page, so the names must stand in the order in which loadView() adds the pages:
    // idle 0, loading 1, finished 2.
    static const char* names[] = {defaultState, loadingState, loadFinishedState};
    return QString::fromLatin1(names[stateTabView_->currentIndex()]);
}

QString BreachInformationViewController::bottomText() const { return bottomTextField_ ? bottomTextField_->text() : QString(); }
// Reads the height limit set by updateLook() and not the visibility, since a widget also counts as
// invisible while its window is not shown. Before the view is loaded the strip counts as
// collapsed.
bool BreachInformationViewController::isBottomBoxCollapsed() const { return !bottomBox_ || bottomBox_->maximumHeight() == 0; }

// Can be called at any time: without a view or an account it goes no further than the buttons.
void BreachInformationViewController::updateControls() {
    if (!isViewLoaded() || !account_) {
        updateButtons();
        return;
    }
    emailImageView_->setPixmap(darkWebProviderIcon(account_->accountInfoIcon(), 32));
    static_cast<CWElidedLabel*>(emailTextField_)->setText(account_->email());
    scanDateTextField_->setText(scanDateLabel(account_->scanDate(), rowColor(mainBox_, "TextColorPrimary", QColor(0x1d, 0x24, 0x33))));
    // The date never clips: the address gives way (it elides) instead.
    scanDateTextField_->setMinimumWidth(scanDateTextField_->sizeHint().width());
    bottomTextField_->setText(breachCountText(account_->breachCount()));
    // The check of the current page keeps repeated calls during one scan from starting the
    // animation again.
    if (account_->state() == DarkWebAccountScanState::scanning && selectedState() != QLatin1String(loadingState)) {
        selectState(loadingState);
        spinner_->animate();
    }
    updateButtons();
    updateLook();
}

// Details and the menu are blocked during a scan and free without an account. The rescan button
// needs no such step, as it sits on the idle page, which the loading page covers.
void BreachInformationViewController::updateButtons() {
    if (!isViewLoaded()) return;
    const bool enabled = !account_ || account_->state() != DarkWebAccountScanState::scanning;
    menuButton_->setEnabled(enabled);
    showDetailsButton_->setEnabled(enabled);
}

void BreachInformationViewController::updateLook() {
    if (!isViewLoaded() || !account_) return;
    const QColor primary = rowColor(mainBox_, "TextColorPrimary", QColor(0x1d, 0x24, 0x33));
    const QColor alert = rowColor(mainBox_, "TextColorAlert", QColor(0xd6, 0x3b, 0x3b));
    const QColor separator = rowColor(mainBox_, "Separator", QColor(0xdd, 0xe1, 0xe7));
    const auto breaches = account_->breaches();
    const bool hasBreaches = !breaches.empty();
    // Being completed counts only together with at least one breach; an address without breaches
    // takes the other branch below, where its strip stays hidden.
    handledLook_ = hasBreaches && account_->isCompleted();
    bottomBox_->setMaximumHeight(hasBreaches ? kBottomHeight - 1 : 0);
    // The height limit alone would not close the strip, because setFixedHeight() also gave it a
    // minimum of 31; the layout leaves no room for it once it is hidden.
    bottomBox_->setVisible(hasBreaches);
    separator_->setVisible(hasBreaches);
    if (handledLook_) {
        bottomBox_->setStyleSheet(QStringLiteral("#bottomBox { background: transparent; }"));
        bottomTextField_->setStyleSheet(QStringLiteral("color: %1;").arg(primary.name()));
        bottomImageView_->setPixmap(badgeIcon(primary, QStringLiteral("i"), 16));
        separator_->setStyleSheet(QStringLiteral("background: %1;").arg(separator.name()));
    } else {
        QColor fill = alert;
        fill.setAlphaF(0.10);
        // The channels are written out because QColor::name() gives no alpha by default, which
        // would turn the 10 % tint into a solid fill. The radius of 8 equals that of the main box,
        // so the tint stays within its rounded corners.
        bottomBox_->setStyleSheet(QStringLiteral("#bottomBox { background: rgba(%1,%2,%3,%4); border-bottom-left-radius: 8px; "
                                                 "border-bottom-right-radius: 8px; }")
                                      .arg(fill.red())
                                      .arg(fill.green())
                                      .arg(fill.blue())
                                      .arg(fill.alphaF()));
        bottomTextField_->setStyleSheet(QStringLiteral("color: %1;").arg(alert.name()));
        bottomImageView_->setPixmap(badgeIcon(alert, QStringLiteral("!"), 16));
        QColor line = alert;
        line.setAlphaF(0.35);
        separator_->setStyleSheet(
            QStringLiteral("background: rgba(%1,%2,%3,%4);").arg(line.red()).arg(line.green()).arg(line.blue()).arg(line.alphaF()));
    }
}

void BreachInformationViewController::accountDidChange(const DarkWebAccount& account, const DarkWebAccountAttribute& attribute) {
    // Only scan state changes of this row's own address pass; other attributes and other addresses
    // are ignored.
    if (attribute.kind != DarkWebAccountAttribute::Kind::scanState) return;
    if (!account_ || !account_->isSame(account)) return;
    // Runs once control is back in the event loop, outside the view model's signal. The handler
    // reads the state account_ has by then, so two quick changes may both be handled as the later
    // one. With this as context, the call is dropped if the row is destroyed first.
    QTimer::singleShot(0, this, [this] { scanStateDidChange(); });
}

void BreachInformationViewController::scanStateDidChange() {
    if (!account_) return;
    updateButtons();
    switch (account_->state()) {
    case DarkWebAccountScanState::scanning:
        // Remembered for the scanFinished case, which needs the date from before the scan to tell
        // whether it was renewed.
        scanDateAtScanStart_ = account_->scanDate();
        selectState(loadingState);
        spinner_->animate();
        break;
    case DarkWebAccountScanState::scanFinished: {
        // A successful scan renews the scan date before it finishes; a failed one puts the earlier
        // state back with the old date. The row then simply returns to idle, as it does after a
        // scan whose start it never saw: only a scan known to have renewed the date says so.
        const auto startDate = std::exchange(scanDateAtScanStart_, std::nullopt);
        // If the scan began with date A and the account now has date B, the message appears; with
        // A still in place, or no start known, the row goes idle without a signal. The exchange
        // above has emptied the stored date, so a second report of the same end cannot show the
        // message again.
        if (!startDate || *startDate == account_->scanDate()) {
            spinner_->stop();
            selectState(defaultState);
            break;
        }
        showFinishedMessage(tr("Not found in the new data breaches!"));
        emit didFinishScan(this);
        break;
    }
    case DarkWebAccountScanState::undefined: selectState(defaultState); break;
    }
}

// Shows the text with a green tick, then returns to the rescan button after
// finishedMessageMilliseconds. Before the view is loaded it does nothing and starts no timer.
void BreachInformationViewController::showFinishedMessage(const QString& text) {
    if (!isViewLoaded()) return;
    loadFinishedLabel_->setText(text);
    loadFinishedImage_->setPixmap(badgeIcon(rowColor(mainBox_, "TextColorSuccess", QColor(0x2e, 0xa0, 0x5b)), QStringLiteral("✓"), 18));
    spinner_->stop();
    selectState(loadFinishedState);
    // Each finished scan brings its own return to the idle page.
    QTimer::singleShot(finishedMessageMilliseconds, this, [this] { selectState(defaultState); });
}

// Compares the names as text; one that is neither loading nor finished, unknown ones included,
// leads to the idle page.
void BreachInformationViewController::selectState(const char* name) {
    if (!stateTabView_) return;
    const QString wanted = QString::fromLatin1(name);
    int index = 0;
    if (wanted == QLatin1String(loadingState)) index = 1;
    else if (wanted == QLatin1String(loadFinishedState)) index = 2;
    stateTabView_->setCurrentIndex(index);
}

void BreachInformationViewController::menuNeedsUpdate() {
    // The main account cannot be removed. Without an account the item stays enabled, and
    // deleteItem() then uses a general wording for the address.
    if (deleteMenuItem_) deleteMenuItem_->setEnabled(!account_ || !account_->isMainAccount());
}

void BreachInformationViewController::sendEvent(const StatisticEvent& event) {
    if (viewModel_) viewModel_->sendEvent(event);
    else Statistic::shared().sendEvent(event);
}

// Does not change the page itself: the spinner appears only when the account's state is reported
// as scanning.
void BreachInformationViewController::rescan() {
    QUILLON_ASSERT_MAIN_THREAD();
    sendEvent(Events::DarkWebScanner::rescanEmailButtonClick());
    emit rescanClicked(this);
}

void BreachInformationViewController::showDetails() {
    QUILLON_ASSERT_MAIN_THREAD();
    sendEvent(Events::DarkWebScanner::showDetailsButtonClick());
    emit showDetailsClicked(this);
}

void BreachInformationViewController::deleteItem() {
    QUILLON_ASSERT_MAIN_THREAD();
    // Checks again here, so that a call that does not come from the menu cannot remove the main
    // account either.
    menuNeedsUpdate();
    if (deleteMenuItem_ && !deleteMenuItem_->isEnabled()) return;
    sendEvent(Events::DarkWebScanner::deleteEmailButtonClick());
    auto* sheet = new RemovalConfirmationViewController(
        tr("Stop monitoring this address?"),
        tr("%1 will no longer be checked for data breaches.").arg(account_ ? account_->email() : tr("This address")),
        tr("Remove"));  // owned by this controller once presented, else deleted below
    connect(sheet, &RemovalConfirmationViewController::confirmed, this, [this] { removalConfirmed(); });
    // A sheet that was not presented has no owner yet and is deleted here; the event for a shown
    // confirmation is then not sent.
    if (!presentAsSheet(sheet)) {
        delete sheet;
        return;
    }
    sendEvent(Events::DarkWebScanner::deleteEmailConfirmationShow());
}

// Runs only after the user has confirmed in the sheet. The signal comes last, so this method
// touches nothing of the row once the receivers have acted on it.
void BreachInformationViewController::removalConfirmed() {
    sendEvent(Events::DarkWebScanner::deleteEmailConfirmationYesClick());
    emit deleteClicked(this);
}

void BreachInformationViewController::setFocusShown(bool shown) {
    if (shown == focusShown_) return;
    focusShown_ = shown;
    // Border and background are built in one place, so the current hover state is applied again to
    // add or remove the ring.
    setHovered(hovered_);
}

// Sets the frame for hover and focus together: 1 pixel at rest, none under the mouse, where the
// shadow marks the edge, and 2 pixels in the ring's colour with focus, whether hovered or not.
// Before the view is loaded only the flag is kept.
void BreachInformationViewController::setHovered(bool hovered) {
    hovered_ = hovered;
    if (!mainBox_) return;
    QColor border = rowColor(mainBox_, "Separator", QColor(0xdd, 0xe1, 0xe7));
    int borderWidth = hovered ? 0 : 1;
    if (focusShown_) {
        // The ring of a focused text field, as focused buttons show it.
        const auto& ring = Color::TextField::Default::focusedBorder();
        // When the colour set has no ring colour, the palette's highlight colour takes its place.
        border = ring ? ring->resolved(mainBox_) : mainBox_->palette().color(QPalette::Highlight);
        borderWidth = 2;
    }
    mainBox_->setStyleSheet(QStringLiteral("#mainBox { background: %1; border: %2px solid %3; border-radius: 8px; }")
                                .arg(rowColor(mainBox_, "Background", QColor(Qt::white)).name())
                                .arg(borderWidth)
                                .arg(border.name()));
    // One shadow for the row's life, switched on and off: hover changes arrive while Qt walks the
    // box's children (hiding them, for one), so they must not delete a child of the box.
    if (!mainBox_->graphicsEffect()) {
        auto* shadow = new QGraphicsDropShadowEffect(mainBox_);  // owned by the box
        shadow->setBlurRadius(14);
        shadow->setOffset(0, 2);
        shadow->setColor(QColor(0, 0, 0, 60));
        mainBox_->setGraphicsEffect(shadow);
    }
    mainBox_->graphicsEffect()->setEnabled(hovered);
}

// Only watches the hover events and passes each event on to the base class, so the box still
// handles them as usual.
bool BreachInformationViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mainBox_ && (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave)) {
        setHovered(event->type() == QEvent::HoverEnter);
    }
    return ui::ViewController::eventFilter(watched, event);
}

}  // namespace app::dark_web
