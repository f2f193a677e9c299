/*
 * Builds the popover of the browser extension: a status page and a tracker page in a tab
 * container, held by a root view in a popup window. The container hands the domain and the access
 * object to both pages. Each page caches the site's statistic and whitelist flag in
 * updateDataAndView and derives its texts, colours and heights from them, so that call must come
 * before a repaint. Model signals start the same refresh. Switching pages combines a slide with a
 * height animation, whose order depends on which page is taller.
 */
#include "app/anti_tracking/browser_extension_popover.h"

#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

#include "app/anti_tracking/anti_tracking_texts.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/images.h"
#include "app/ui/controls/pane_layout.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/run_on.h"

namespace app::anti_tracking {

namespace {

// Shared by both pages and the container, so a slide never changes the width.
constexpr int kPopoverWidth = 320;

// Colours the text through the palette. Without a colour it goes back to the application's own
// text colour, so the colour of an earlier status does not stay behind.
void setLabelColour(QLabel* label, const std::optional<DynamicColor>& color) {
    if (!label) return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color ? color->resolved(label) : QApplication::palette().color(QPalette::WindowText));
    label->setPalette(palette);
}

// The status picture: a shield in the status colour, with a tick when protected and an
// exclamation mark otherwise.
QPixmap statusPicture(const std::optional<DynamicColor>& color, std::optional<int> status, const QWidget* widget) {
    const qreal ratio = widget ? widget->devicePixelRatioF() : 1.0;
    // The pixmap is sized in device pixels but drawn in logical ones: at a ratio of 2 it holds 112
    // x 112 pixels, while the coordinates below still run from 0 to 56.
    QPixmap pixmap(QSize(56, 56) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    // An unknown status gives a transparent picture of the full size.
    if (!color) return pixmap;
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The points cover only the half from x = 28, the middle of the 56 wide picture, to the right.
    const QPainterPath shield = mirroredShield(QPointF(28, 4), QPointF(48, 11), QPointF(48, 32), QPointF(40, 44), QPointF(28, 52));
    painter.fillPath(shield, color->resolved(widget));
    painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // An empty optional never equals 2, so a missing status cannot draw the tick.
    if (status == 2) {
        painter.drawPolyline(QPolygonF({QPointF(19, 28), QPointF(25, 34), QPointF(37, 21)}));
    } else {
        painter.drawLine(QPointF(28, 17), QPointF(28, 31));
        painter.drawPoint(QPointF(28, 39));
    }
    return pixmap;
}

// A tracker row: its address on one line, elided in the middle, in rows of a fixed height.
class TrackerRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The width comes from the base class, the height is fixed. trackerListHeight multiplies the
    // same constant by the row count, and setUniformItemSizes relies on equal rows, so a height
    // that varied here would break both.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QSize(QStyledItemDelegate::sizeHint(option, index).width(),
                     CWBrowserExtensionAntiTrackingViewController::kTrackerRowHeight);
    }
};

}  // namespace

// ---- Activities page

CWBrowserExtensionActivitiesViewController::CWBrowserExtensionActivitiesViewController(QObject* parent)
    : ui::ViewController(parent), model_(std::make_unique<AntiTrackingModel>()) {
    // A change of the switch can alter the title, style and count of the button, so the data are
    // read again; a status change only needs the label and picture redrawn.
    connect(model_.get(), &AntiTrackingModel::antiTrackingEnabledChanged, this, [this] { updateDataAndView(); });
    connect(model_.get(), &AntiTrackingModel::privacyStatusChanged, this, [this] { refreshStatus(); });
}

// The model goes first: nothing it announces reaches the page while the page is being destroyed.
CWBrowserExtensionActivitiesViewController::~CWBrowserExtensionActivitiesViewController() { model_.reset(); }

void CWBrowserExtensionActivitiesViewController::setDomain(const QString& domain) {
    domain_ = domain;
    // Before the view is loaded only the name is kept; loadView makes the same call at its end.
    if (isViewLoaded()) updateDataAndView();
}

void CWBrowserExtensionActivitiesViewController::setAntiTrackingAccessObject(std::weak_ptr<CWAntiTrackingBrowserExtention> access) {
    QUILLON_ASSERT_MAIN_THREAD();
    // Setting the same object again does nothing. An expired pointer and an empty one both lock to
    // null, so they count as equal too.
    if (access_.lock() == access.lock()) return;
    access_ = std::move(access);
    model_->setAccess(access_.lock());
    updateDataAndView();
}

void CWBrowserExtensionActivitiesViewController::setPrivacyStateProvider(std::weak_ptr<KeyValueObservable> provider) {
    provider_ = std::move(provider);
    model_->setPrivacyStateProvider(provider_.lock());
    // Has no effect until loadView has made the labels, and loadView calls it again itself.
    refreshStatus();
}

// Answers for this site, not for the whole feature: with the switch on and the site whitelisted
// the result is false. The switch is read live, while the whitelist flag is the one cached by the
// last updateDataAndView. Without an access object the answer is false.
bool CWBrowserExtensionActivitiesViewController::antiTrackingEnabled() const {
    auto access = access_.lock();
    return access && access->antiTrackingEnabled() && !domainWhitelisted_;
}

std::optional<int> CWBrowserExtensionActivitiesViewController::privacyStatus() const {
    auto provider = provider_.lock();
    if (!provider) return std::nullopt;
    const QVariant value = provider->valueForKeyPath(QString::fromLatin1(kPrivacyStatusKeyPath));
    // toInt returns 0 for a value it cannot convert, and 0 is a real status here; only the flag
    // tells the two apart.
    bool ok = false;
    const int status = value.toInt(&ok);
    if (!value.isValid() || !ok) return std::nullopt;
    return status;
}

QString CWBrowserExtensionActivitiesViewController::privacyStatusTitle() const {
    const auto status = privacyStatus();
    return status ? texts::privacyStatusTitle(*status) : QString();
}

QString CWBrowserExtensionActivitiesViewController::privacyStatusImageName() const {
    // The fallback of -1 sends a missing status to the default branch, together with numbers
    // outside 0 to 2: a status of 7 gives an empty name.
    switch (privacyStatus().value_or(-1)) {
    case 0: return QStringLiteral("UnprotectedBrowserExtensionIcon");
    case 1: return QStringLiteral("VulnerableBrowserExtensionIcon");
    case 2: return QStringLiteral("ProtectedBrowserExtensionIcon");
    default: return {};
    }
}

// Uses the same three cases as the image name. With no colour, the title falls back to the normal
// text colour and statusPicture stays transparent.
std::optional<DynamicColor> CWBrowserExtensionActivitiesViewController::privacyStatusColor() const {
    switch (privacyStatus().value_or(-1)) {
    case 0: return Color::PrivacyStatus::unprotected();
    case 1: return Color::PrivacyStatus::vulnerable();
    case 2: return Color::PrivacyStatus::protected_();
    default: return std::nullopt;
    }
}

std::uint64_t CWBrowserExtensionActivitiesViewController::antiTrackingButtonStyle() const { return antiTrackingEnabled() ? 2 : 4; }

QString CWBrowserExtensionActivitiesViewController::antiTrackingButtonTitle() const {
    const bool enabled = antiTrackingEnabled();
    // The count follows the state: with 12 blocked and 3 permitted trackers the title is built
    // from 12 while the site is protected, and from 3 once it is whitelisted or the switch is off.
    return texts::activitiesButtonTitle(enabled, enabled ? statistic_.blockedTrackers.size() : statistic_.permittedTrackers.size());
}

QWidget* CWBrowserExtensionActivitiesViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("ActivitiesViewController"));
    view->setFixedWidth(kPopoverWidth);
    auto* layout = new QVBoxLayout(view);  // owned by the view
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(8);

    statusIcon_ = new QLabel(view);  // owned by the view
    statusIcon_->setFixedSize(56, 56);
    layout->addWidget(statusIcon_, 0, Qt::AlignHCenter);
    statusTitle_ = new QLabel(view);  // owned by the view
    statusTitle_->setFont(boldCorvaneFontOfSize(16));
    statusTitle_->setAlignment(Qt::AlignHCenter);
    layout->addWidget(statusTitle_);

    layout->addSpacing(6);
    domainLabel_ = new QLabel(view);  // owned by the view
    domainLabel_->setFont(corvaneFontOfSize(13));
    domainLabel_->setAlignment(Qt::AlignHCenter);
    // By default a QLabel guesses the format, and a name that looks like markup would be shown as
    // rich text.
    domainLabel_->setTextFormat(Qt::PlainText);
    layout->addWidget(domainLabel_);

    antiTrackingButton_ = makeBevelButton(QString(), bevel::filledBlue, view, bevel::fontSize, bevel::actionHeight);
    // Goes through the presenter that the tab container installs; the page itself knows nothing of
    // the other page.
    connect(antiTrackingButton_, &QAbstractButton::clicked, this, [this] { presentAntiTracking(); });
    layout->addWidget(antiTrackingButton_);

    openAppButton_ = makeBevelButton(tr("Open Quillon"), bevel::borderedGray, view, bevel::fontSize, bevel::actionHeight);
    connect(openAppButton_, &QAbstractButton::clicked, this, [this] {
        // The action may not be set yet; the click then does nothing.
        if (openAppAction_) openAppAction_();
    });
    layout->addWidget(openAppButton_);
    setInitialFocusWidget(antiTrackingButton_);
    // refreshStatus tests the label pointer, not isViewLoaded, so it can already work inside
    // loadView once the labels exist.
    refreshStatus();
    updateDataAndView();
    return view;
}

void CWBrowserExtensionActivitiesViewController::updateDataAndView() {
    auto access = access_.lock();
    // Without an access object the page falls back to an empty statistic and a site that is not
    // whitelisted, so numbers from an earlier object do not linger.
    statistic_ = access ? access->statisticForDomain(domain_) : CWAntiTrackingDomainStatistic();
    domainWhitelisted_ = access && access->isDomainWhitelisted(domain_);
    // The lambda captures no values: it reads the fields when it runs and so shows their latest
    // state.
    if (isViewLoaded()) platform::runOn(this, [this] { setUpAntiTrackingButtonStyle(); });
}

// Brings the button and the domain label in line with the cached data. It reads nothing from the
// access object's statistic itself, so updateDataAndView has to run first.
void CWBrowserExtensionActivitiesViewController::setUpAntiTrackingButtonStyle() {
    if (!antiTrackingButton_) return;
    antiTrackingButton_->cellAs<CWBevelButtonCell>()->setStyle(antiTrackingButtonStyle());
    antiTrackingButton_->setTitle(antiTrackingButtonTitle());
    antiTrackingButton_->setAccessibleName(antiTrackingButtonTitle());
    antiTrackingButton_->update();
    domainLabel_->setText(texts::domainDescription(domain_));
}

void CWBrowserExtensionActivitiesViewController::refreshStatus() {
    if (!statusTitle_) return;
    statusTitle_->setText(privacyStatusTitle());
    setLabelColour(statusTitle_, privacyStatusColor());
    statusIcon_->setPixmap(statusPicture(privacyStatusColor(), privacyStatus(), statusIcon_));
    // The picture carries no text of its own, so a screen reader is given the status title.
    statusIcon_->setAccessibleName(privacyStatusTitle());
}

void CWBrowserExtensionActivitiesViewController::presentAntiTracking() {
    if (presenter_) presenter_();
}

// ---- Anti-tracking page

CWBrowserExtensionAntiTrackingViewController::CWBrowserExtensionAntiTrackingViewController(QObject* parent)
    : ui::ViewController(parent),
      model_(std::make_unique<AntiTrackingModel>()) {
    // The title and the list follow the switch.
    connect(model_.get(), &AntiTrackingModel::antiTrackingEnabledChanged, this, [this] { updateDataAndView(); });
}

CWBrowserExtensionAntiTrackingViewController::~CWBrowserExtensionAntiTrackingViewController() { model_.reset(); }

void CWBrowserExtensionAntiTrackingViewController::setDomain(const QString& domain) {
    domain_ = domain;
    if (isViewLoaded()) updateDataAndView();
}

void CWBrowserExtensionAntiTrackingViewController::setAntiTrackingAccessObject(std::weak_ptr<CWAntiTrackingBrowserExtention> access) {
    access_ = std::move(access);
    model_->setAccess(access_.lock());
    // Unlike the first page, this one does not compare the old and new objects: each call reads
    // the data again once the view is loaded.
    if (isViewLoaded()) updateDataAndView();
}

// The tracker list, its height, the information text and its colour all depend on this one answer,
// which keeps them consistent with each other.
bool CWBrowserExtensionAntiTrackingViewController::enabled() const {
    auto access = access_.lock();
    return access && access->antiTrackingEnabled() && !domainWhitelisted_;
}

QString CWBrowserExtensionAntiTrackingViewController::buttonTitle() const {
    auto access = access_.lock();
    // Passes the switch and the whitelist flag separately instead of enabled(), because a click
    // has different effects when the feature is off and when only this site is excepted; see
    // enableAntiTracking.
    return texts::popoverButtonTitle(access && access->antiTrackingEnabled(), domainWhitelisted_, domain_);
}

std::vector<CWTracker> CWBrowserExtensionAntiTrackingViewController::displayingTrackers() const {
    // Returns a copy of the list that matches the state: blocked trackers while protection works
    // on this site, otherwise those let through.
    return enabled() ? statistic_.blockedTrackers : statistic_.permittedTrackers;
}

QString CWBrowserExtensionAntiTrackingViewController::informationText() const {
    return texts::informationText(enabled(), displayingTrackers().size());
}

std::optional<DynamicColor> CWBrowserExtensionAntiTrackingViewController::informationTextColor() const {
    return enabled() ? Color::Text::success() : Color::Text::alert();
}

QString CWBrowserExtensionAntiTrackingViewController::domainDescription() const { return texts::domainDescription(domain_); }

int CWBrowserExtensionAntiTrackingViewController::trackerListHeight() const {
    // At most nine and a half rows are visible: 3 trackers take 3 rows, 20 take 9.5, and the rest
    // is reached by scrolling. The half row can give a fraction of a pixel, hence the rounding
    // below.
    const double rows = std::min<double>(double(displayingTrackers().size()), 9.5);
    return int(std::lround(rows * kTrackerRowHeight));
}

QSize CWBrowserExtensionAntiTrackingViewController::contentSizeForView() {
    // Called for its effect: it loads the page, and container_ and footer_ are used right after.
    view();
    // The page without its list (the header box and the switch below the list), plus the list.
    const int chrome = container_->sizeHint().height() + footer_->sizeHint().height();
    return QSize(view()->width(), std::max(container_->sizeHint().height(), chrome + trackerListHeight()));
}

QWidget* CWBrowserExtensionAntiTrackingViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("AntiTrackingViewController"));
    view->setFixedWidth(kPopoverWidth);
    auto* outer = new QVBoxLayout(view);  // owned by the view
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    container_ = new QWidget(view);  // owned by the view
    outer->addWidget(container_);
    auto* layout = new QVBoxLayout(container_);  // owned by the container
    layout->setContentsMargins(20, 12, 20, 18);
    layout->setSpacing(8);

    backButton_ = makeBevelButton(QStringLiteral("\u2039 ") + tr("Back"), bevel::borderless, container_, bevel::fontSize, bevel::actionHeight);
    // Leaves out the arrow of the visible title, which a screen reader might otherwise read aloud.
    backButton_->setAccessibleName(tr("Back"));
    backButton_->setFixedWidth(64);
    connect(backButton_, &QAbstractButton::clicked, this, [this] {
        // The tab container sets this action; without one the button does nothing.
        if (back_) back_();
    });
    setBackButton(backButton_);
    layout->addWidget(backButton_, 0, Qt::AlignLeft);

    domainLabel_ = new QLabel(container_);  // owned by the container
    domainLabel_->setFont(mediumCorvaneFontOfSize(15));
    domainLabel_->setTextFormat(Qt::PlainText);
    layout->addWidget(domainLabel_);
    information_ = new QLabel(container_);  // owned by the container
    information_->setFont(boldCorvaneFontOfSize(14));
    layout->addWidget(information_);

    auto* listBox = new QWidget(view);  // owned by the view
    auto* listLayout = new QVBoxLayout(listBox);  // owned by the box
    listLayout->setContentsMargins(20, 0, 20, 0);
    trackerList_ = new QListView(listBox);  // owned by the box
    listLayout->addWidget(trackerList_);
    // setModel takes no ownership: the rows stay with model_, and reloadTrackers is what updates
    // them.
    trackerList_->setModel(&model_->trackers());
    trackerList_->setItemDelegate(new TrackerRowDelegate(trackerList_));  // owned by the list
    trackerList_->setSelectionMode(QAbstractItemView::NoSelection);
    trackerList_->setTextElideMode(Qt::ElideMiddle);
    trackerList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    trackerList_->setUniformItemSizes(true);
    trackerList_->setFrameShape(QFrame::NoFrame);
    trackerList_->setAccessibleName(tr("Trackers on this site"));
    trackerList_->setFont(corvaneFontOfSize(12));
    // The list takes no room until updateView sets its height from the number of trackers.
    trackerList_->setFixedHeight(0);
    outer->addWidget(listBox);

    auto* footer = new QWidget(view);  // owned by the view
    footer_ = footer;
    auto* footerLayout = new QVBoxLayout(footer);  // owned by the footer
    footerLayout->setContentsMargins(20, 10, 20, 18);
    switchButton_ = makeBevelButton(QString(), bevel::filledBlue, footer, bevel::fontSize, bevel::actionHeight);
    connect(switchButton_, &QAbstractButton::clicked, this, [this] { enableAntiTracking(); });
    footerLayout->addWidget(switchButton_);
    outer->addWidget(footer);
    setPrimaryButton(switchButton_);
    updateDataAndView();
    return view;
}

void CWBrowserExtensionAntiTrackingViewController::updateDataAndView() {
    auto access = access_.lock();
    statistic_ = access ? access->statisticForDomain(domain_) : CWAntiTrackingDomainStatistic();
    domainWhitelisted_ = access && access->isDomainWhitelisted(domain_);
    // The rows come from the model but the list's height from statistic_. Both are refreshed for
    // the same domain in this one method, so that the height fits the rows.
    if (isViewLoaded()) model_->reloadTrackers(domain_);
    updateView();
}

// Writes the cached state into the widgets. Texts, colour and list height are computed inside the
// lambda, so they reflect the fields at the moment it runs.
void CWBrowserExtensionAntiTrackingViewController::updateView() {
    if (!isViewLoaded()) return;
    platform::runOn(this, [this] {
        // The widgets are made together in loadView, so this one test stands for the others.
        if (!trackerList_) return;
        trackerList_->setFixedHeight(trackerListHeight());
        domainLabel_->setText(domainDescription());
        information_->setText(informationText());
        setLabelColour(information_, informationTextColor());
        switchButton_->cellAs<CWBevelButtonCell>()->setStyle(actionButtonStyle());
        switchButton_->setTitle(buttonTitle());
        switchButton_->setAccessibleName(buttonTitle());
        switchButton_->update();
    });
}

// Handles the page's single button, which has three meanings. With the feature off, a click turns
// it on and leaves the site's whitelist entry alone. With it on, a click adds the site to the
// whitelist, or takes it off if it is there. Without an access object nothing happens.
void CWBrowserExtensionAntiTrackingViewController::enableAntiTracking() {
    auto access = access_.lock();
    if (!access) return;
    // The flag is the cached one, so the click reverses the state the page last read.
    if (access->antiTrackingEnabled()) access->setDomainWhitelisted(domain_, !domainWhitelisted_);
    else access->enableAntiTracking();
    updateDataAndView();
    // Must follow updateDataAndView, because the size depends on the tracker count just read:
    // going from 5 displayed trackers to 2 makes the page three rows shorter.
    platform::runOn(this, [this] { emit preferredContentSizeChanged(contentSizeForView()); });
}

// ---- Tab container

CWBrowserExtensionTabViewController::CWBrowserExtensionTabViewController(QWidget* parent) : CWTabViewController(parent) {
    activities_ = new CWBrowserExtensionActivitiesViewController(this);  // owned by this container
    antiTracking_ = new CWBrowserExtensionAntiTrackingViewController(this);  // owned by this container
    // The order matters: showFirstPage relies on the activities page having index 0. Calling
    // view() here also loads both pages at once.
    addTab(QString::fromLatin1(kActivitiesItem), activities_->view());
    addTab(QString::fromLatin1(kAntiTrackingItem), antiTracking_->view());
    activities_->setPresenter([this] { activitiesViewControllerWantsPresentAntiTracking(); });
    antiTracking_->setBackAction([this] { antiTrackingViewControllerBackButtonClicked(); });
    connect(antiTracking_, &CWBrowserExtensionAntiTrackingViewController::preferredContentSizeChanged, this, [this](QSize size) {
        // Ignored while the other page is selected, since the popover must keep the height of the
        // page on show.
        if (selectedWidget() == antiTracking_->view()) resizeTo(size.height(), {});
    });
    setFixedWidth(kPopoverWidth);
    setFixedHeight(activities_->view()->sizeHint().height());
    // The first page is there from the start, so its appearance calls are made by hand; for later
    // switches transitionFromViewController makes them.
    activities_->beginAppearance(true);
    activities_->endAppearance();
}

CWBrowserExtensionTabViewController::~CWBrowserExtensionTabViewController() = default;

void CWBrowserExtensionTabViewController::setDomain(const QString& domain) {
    // Both pages get the domain, also the hidden one, so that a slide never brings in the data of
    // another site.
    activities_->setDomain(domain);
    antiTracking_->setDomain(domain);
}
QString CWBrowserExtensionTabViewController::domain() const { return activities_->domain(); }

void CWBrowserExtensionTabViewController::setAntiTrackingAccessObject(std::weak_ptr<CWAntiTrackingBrowserExtention> access) {
    activities_->setAntiTrackingAccessObject(access);
    antiTracking_->setAntiTrackingAccessObject(std::move(access));
}
std::shared_ptr<CWAntiTrackingBrowserExtention> CWBrowserExtensionTabViewController::antiTrackingAccessObject() const {
    // The setter gives both pages the same object, so asking one of them is enough.
    return activities_->antiTrackingAccessObject();
}
void CWBrowserExtensionTabViewController::setPrivacyStateProvider(std::weak_ptr<KeyValueObservable> provider) {
    // Only the activities page shows the privacy status, so the tracker page gets no provider.
    activities_->setPrivacyStateProvider(std::move(provider));
}
std::shared_ptr<KeyValueObservable> CWBrowserExtensionTabViewController::privacyStateProvider() const {
    return activities_->privacyStateProvider();
}
void CWBrowserExtensionTabViewController::setUpOpenAppAction(std::function<void()> action) {
    activities_->setUpOpenAppAction(std::move(action));
}

void CWBrowserExtensionTabViewController::activitiesViewControllerWantsPresentAntiTracking() {
    // Set before the selection, so that the switch it starts uses this direction; the way back
    // slides right.
    setTransitionOptions(TransitionOption::slideLeft);
    selectTabWithIdentifier(QString::fromLatin1(kAntiTrackingItem));
}

void CWBrowserExtensionTabViewController::antiTrackingViewControllerBackButtonClicked() {
    setTransitionOptions(TransitionOption::slideRight);
    selectTabWithIdentifier(QString::fromLatin1(kActivitiesItem));
}

void CWBrowserExtensionTabViewController::showFirstPage() {
    // Lets callers ask for the first page freely: hiding, closing and showing all do so, and
    // repeated calls cost nothing.
    if (selectedIndex() == 0) return;
    setTransitionOptions(TransitionOption::none);
    setSelectedIndex(0);
}

// Animates the container's fixed height and lets the window around it follow. The optional
// callback runs after the final height is set and resized has been emitted.
void CWBrowserExtensionTabViewController::resizeTo(int height, std::function<void()> done) {
    // Two running animations would both set the height and pull it in different directions.
    if (resize_) resize_->stop();
    auto* animation = new QVariantAnimation(this);  // owned by this container; deletes itself
    // The constant is in seconds and Qt wants milliseconds: 0.25 would become 250.
    animation->setDuration(int(kResizeDuration * 1000));
    animation->setStartValue(this->height());
    animation->setEndValue(height);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        setFixedHeight(value.toInt());
        // Only the height of this widget is animated, so the enclosing window must be fitted at
        // each step. Without a parent, window() returns this widget itself, which needs no
        // fitting.
        if (QWidget* top = window(); top && top != this) top->adjustSize();
    });
    connect(animation, &QVariantAnimation::finished, this, [this, height, done = std::move(done)] {
        // Sets the exact target once more, so that the result does not depend on the last animated
        // value.
        setFixedHeight(height);
        if (QWidget* top = window(); top && top != this) top->adjustSize();
        emit resized(height);
        if (done) done();
    });
    resize_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Changes pages in four steps: appearance calls, measuring the new page, then slide and resize in
// an order that keeps the taller page from being cut off. From 300 to 420 the container grows
// first and slides at 420; from 420 to 300 it slides at 420 and shrinks afterwards.
void CWBrowserExtensionTabViewController::transitionFromViewController(QWidget* from, QWidget* to, unsigned options,
                                                                       std::function<void()> completion) {
    // Appearance calls of the pages, so that each refreshes as it comes in.
    for (ui::ViewController* page : {static_cast<ui::ViewController*>(activities_), static_cast<ui::ViewController*>(antiTracking_)}) {
        if (page->view() == from) page->beginAppearance(false), page->endAppearance();
        if (page->view() == to) page->beginAppearance(true), page->endAppearance();
    }
    // Measured after the appearance calls, because a page that refreshes as it comes in may need
    // another height.
    targetHeight_ = to == antiTracking_->view() ? antiTracking_->preferredHeight() : to->sizeHint().height();
    const int target = targetHeight_;
    // The slide and the animation end later, when the container may already be destroyed; the
    // callbacks test this pointer before they use it.
    QPointer<CWBrowserExtensionTabViewController> self(this);
    if (target > height()) {
        // Grow first, then slide.
        resizeTo(target, [self, from, to, options, completion = std::move(completion)]() mutable {
            if (!self) return;
            emit self->slideStarted(self->height());
            self->CWTabViewController::transitionFromViewController(from, to, options, std::move(completion));
        });
        return;
    }
    // Slide first, then shrink; the caller hears of the end of the slide.
    emit slideStarted(height());
    CWTabViewController::transitionFromViewController(from, to, options, [self, target, completion = std::move(completion)] {
        if (self) self->resizeTo(target, {});
        if (completion) completion();
    });
}

// ---- Root and window

CWBrowserExtensionMainViewController::CWBrowserExtensionMainViewController(QObject* parent) : ui::ViewController(parent) {}

CWBrowserExtensionTabViewController* CWBrowserExtensionMainViewController::tabViewController() {
    // Loads the view if needed, since tabs_ is only set in loadView.
    view();
    return tabs_;
}

QWidget* CWBrowserExtensionMainViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("CWBrowserExtensionMainViewController"));
    view->setAutoFillBackground(true);
    QVBoxLayout* layout = ui::makeFittingLayout(view);
    tabs_ = new CWBrowserExtensionTabViewController(view);  // owned by the view
    layout->addWidget(tabs_);
    return view;
}

void CWBrowserExtensionMainViewController::viewDidDisappear() {
    // Tests the pointer instead of calling tabViewController(), which would load the view just to
    // reset it. After this the popover opens on the first page next time.
    if (tabs_) tabs_->showFirstPage();
}

CWBrowserExtensionWindowController::CWBrowserExtensionWindowController(QObject* parent) : ui::WindowController(parent) {
    setContentViewController(new CWBrowserExtensionMainViewController(this));  // owned by this controller
}

CWBrowserExtensionMainViewController* CWBrowserExtensionWindowController::mainViewController() const {
    // Null when the content is of another type or not set.
    return qobject_cast<CWBrowserExtensionMainViewController*>(contentViewController());
}

QWidget* CWBrowserExtensionWindowController::makeWindow() {
    // Qt closes a window of type Popup when the user clicks outside it, so no close button is
    // needed.
    auto* window = new QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint);  // owned by this controller
    window->setObjectName(QStringLiteral("BrowserExtensionWindow"));
    window->setWindowTitle(tr("Quillon"));
    ui::makeFittingLayout(window);
    return window;
}

void CWBrowserExtensionWindowController::windowWillClose() {
    if (auto* root = mainViewController()) root->tabViewController()->showFirstPage();
}

// Prepares the content, then sizes, places and shows the window. The domain and the page are set
// first, so that adjustSize measures what is about to be shown; the position in turn needs the
// width found by adjustSize.
void CWBrowserExtensionWindowController::showForDomain(const QString& domain) {
    QUILLON_ASSERT_MAIN_THREAD();
    auto* root = mainViewController();
    root->setDomain(domain);
    root->tabViewController()->showFirstPage();
    QWidget* popup = window();
    popup->adjustSize();
    // Under the pointer, kept on its screen.
    const QPoint pointer = QCursor::pos();
    // Centred below the pointer with a gap of 8: a 320 wide popup for a pointer at (500, 20) gets
    // its corner at (340, 28).
    QRect frame(QPoint(pointer.x() - popup->width() / 2, pointer.y() + 8), popup->size());
    // screenAt returns null for a point on no screen; the popup then keeps the unadjusted
    // position.
    if (QScreen* screen = QGuiApplication::screenAt(pointer)) {
        const QRect available = screen->availableGeometry();
        // On a screen from 0 to 1279 a 320 wide popup can start at 959 at most, so a wanted left
        // edge of 1110 becomes 959. The inner max keeps the upper bound from falling below the
        // lower one, which std::clamp does not allow; a popup wider than the screen is aligned to
        // its left edge.
        frame.moveLeft(std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - frame.width())));
        frame.moveTop(std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() - frame.height())));
    }
    popup->move(frame.topLeft());
    showWindow();
}

}  // namespace app::anti_tracking
