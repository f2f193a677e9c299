/*
 * Builds the pane that shows and switches the connection, and the consent and error sheets it
 * presents. State comes in from SecureConnectionAccess by queued signals: accessStatusChanged()
 * stores the status number and updateVPNDetailsView() redraws the pane from it. Clicks go the
 * other way: processVPNAction() stops the session, asks for consent or starts the session, and a
 * confirmed consent starts it too. The pane's widgets exist from loadView() on, so code that may
 * run earlier tests isViewLoaded() or root_ first. The info box and the spacer below it share one
 * animation and are resized together.
 */
#include "app/secure_connection/vpn_info_view_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app/secure_connection/secure_connection_access.h"
#include "app/secure_connection/secure_connection_texts.h"
#include "app/services/product_info.h"
#include "app/services/settings.h"
#include "app/services/statistics/events.h"
#include "app/services/statistics/statistic.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/images.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/pane_layout.h"
#include "app/ui/controls/spinner.h"
#include "app/ui/pane_header.h"
#include "platform/dispatch/thread_check.h"

namespace app {
namespace {

// The values are the bevel styles themselves, so a cast gives what makeBevelButton() and the
// cell's setStyle() take.
enum class ButtonLook : std::uint64_t { bordered = bevel::borderedGray, filled = bevel::filledBlue };

// Changes one role in a copy of the label's palette, so the other roles stay as they are. The
// label's present colour is the fallback handed to colorOr().
void setTextColor(QLabel* label, const std::optional<DynamicColor>& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colorOr(color, label, palette.color(QPalette::WindowText)));
    label->setPalette(palette);
}

// Text cannot be selected by default; a caller that wants it copied, such as the error view, turns
// selection on afterwards.
QLabel* makeText(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);  // owned by parent
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// The column of a sheet's root view, with the sheet's title at its top.
QVBoxLayout* sheetColumn(QWidget* root, const QString& titleText) {
    // Wrapped labels can shrink to a narrow column, so the sheet's width needs a lower bound to
    // keep its lines readable.
    root->setMinimumWidth(440);
    QVBoxLayout* column = ui::makeSheetColumn(root);
    QLabel* title = makeText(titleText, boldCorvaneFontOfSize(17), root);
    setTextColor(title, Color::Text::primary());
    column->addWidget(title);
    return column;
}

// The minimum width of 160 is a starting value: callers that need another one set it on the
// returned button, 100 for the error sheet's Close and 280 for the pane's action button.
CWButton* makeButton(const QString& title, ButtonLook look, QWidget* parent) {
    CWButton* button = makeBevelButton(title, std::uint64_t(look), parent, 14, 40);
    button->setMinimumWidth(160);
    return button;
}

// A shield, filled green with a tick while the connection is on, grey with a bar while it is off.
class ShieldBadge final : public QWidget {
public:
    // The state is fixed for the badge's life; the pane has one badge per page and switches pages
    // instead. The size is fixed as well, because the tick and the bar are drawn with pixel
    // offsets that do not scale.
    ShieldBadge(bool enabled, QWidget* parent) : QWidget(parent), enabled_(enabled) { setFixedSize(96, 112); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The margins leave a box of 84 by 104 inside the 96 by 112 widget, from (6, 4) to (90,
        // 108).
        const QRectF box = QRectF(rect()).adjusted(6, 4, -6, -4);
        const QPainterPath shield = shieldOutline(box);
        // Looked up at each paint, not stored, with a fixed colour as the fallback for each state.
        const QColor fill = enabled_ ? colorOr(Color::Text::success(), this, QColor(0x2e, 0xa0, 0x5a))
                                     : colorOr(Color::Text::secondary(), this, QColor(0x9a, 0x9f, 0xa8));
        painter.fillPath(shield, fill);
        QPen pen(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        // The mark sits 4 pixels above the middle of the box, at (48, 52). From there the tick
        // runs through (30, 52), (43, 65) and (67, 39), and the bar from (31, 52) to (65, 52).
        const QPointF c = box.center() + QPointF(0, -4);
        if (enabled_) {
            painter.drawPolyline(QPolygonF{c + QPointF(-18, 0), c + QPointF(-5, 13), c + QPointF(19, -13)});
        } else {
            painter.drawLine(c + QPointF(-17, 0), c + QPointF(17, 0));
        }
    }

private:
    bool enabled_;
};

// Makes the page for one state, with the shield on the left and the sentence beside it. The
// sentence set here is a first value; updateVPNDetailsView() replaces it according to the status.
QWidget* makeTabItem(const QString& name, bool enabled, QWidget* parent) {
    auto* page = new QWidget(parent);  // owned by the tab view once added
    page->setObjectName(name);
    auto* row = new QHBoxLayout(page);  // owned by page
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(24);
    row->addWidget(new ShieldBadge(enabled, page), 0, Qt::AlignTop);  // owned by page
    QLabel* text = makeText(enabled ? SecureConnectionTexts::enabledDescription() : SecureConnectionTexts::disabledDescription(),
                            corvaneFontOfSize(15), page);
    // Both pages use this name. updateVPNDetailsView() searches inside one page at a time, so the
    // two do not clash, but a renamed label would no longer be found and its text would stop
    // changing.
    text->setObjectName(QStringLiteral("vpnDescription"));
    setTextColor(text, Color::Text::secondary());
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    row->addWidget(text, 1);
    return page;
}

}  // namespace

// --- error view ---

CWVPNErrorViewController::CWVPNErrorViewController(QObject* parent) : ui::ViewController(parent) {}

// error_ is read without a test of its own, so isDefaultMessageType() must hold whenever there is
// no error.
QString CWVPNErrorViewController::errorMessage() const {
    return isDefaultMessageType() ? SecureConnectionTexts::defaultErrorMessage() : error_->localizedDescription;
}

// The list of possible reasons goes with the default message; an error with a sentence of its own
// stands alone, and loadView() then adds no second label.
std::optional<QString> CWVPNErrorViewController::detailedErrorMessage() const {
    if (!isDefaultMessageType()) return std::nullopt;
    return SecureConnectionTexts::defaultErrorDetails();
}

// The message is read from the error while the view is built, which is why showError() sets the
// error before it presents the sheet.
QWidget* CWVPNErrorViewController::loadView() {
    auto* root = new QWidget;  // owned by this controller
    root->setObjectName(QStringLiteral("CWVPNErrorView"));
    QVBoxLayout* column = sheetColumn(root, SecureConnectionTexts::errorTitle());
    QLabel* message = makeText(errorMessage(), corvaneFontOfSize(14), root);
    message->setObjectName(QStringLiteral("errorMessage"));
    // Lets the user copy the error's text, for example into a support request.
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(message, isDefaultMessageType() ? Color::Text::primary() : Color::Text::alert());
    column->addWidget(message);
    if (const auto details = detailedErrorMessage()) {
        QLabel* detail = makeText(*details, corvaneFontOfSize(13), root);
        detail->setObjectName(QStringLiteral("detailedErrorMessage"));
        setTextColor(detail, Color::Text::secondary());
        column->addWidget(detail);
    }
    column->addSpacing(8);
    auto* buttons = new QHBoxLayout;  // owned by column
    buttons->setSpacing(12);
    CWButton* closeButton = makeButton(SecureConnectionTexts::closeButton(), ButtonLook::bordered, root);
    closeButton->setMinimumWidth(100);
    CWButton* support = makeButton(SecureConnectionTexts::supportButton(), ButtonLook::bordered, root);
    CWButton* retry = makeButton(SecureConnectionTexts::retryButton(), ButtonLook::filled, root);
    retry->setMinimumWidth(120);
    buttons->addWidget(closeButton);
    buttons->addStretch(1);
    buttons->addWidget(support);
    buttons->addWidget(retry);
    column->addLayout(buttons);
    connect(retry, &CWButton::clicked, this, &CWVPNErrorViewController::onRetryButton);
    connect(support, &CWButton::clicked, this, &CWVPNErrorViewController::onSupportButton);
    connect(closeButton, &CWButton::clicked, this, &CWVPNErrorViewController::close);
    setPrimaryButton(retry);
    setBackButton(closeButton);
    return root;
}

void CWVPNErrorViewController::onRetryButton() {
    // The delegate is told before the sheet is dismissed, as it receives a reference to this
    // controller. Without a delegate the button just closes the sheet.
    if (delegate_) delegate_->retryButtonWasPressedOnErrorViewController(*this);
    close();
}

void CWVPNErrorViewController::onSupportButton() {
    if (delegate_) delegate_->supportButtonWasPressedOnErrorViewController(*this);
    close();
}

void CWVPNErrorViewController::close() { dismiss(); }

// --- consent ---

SecureConnectionConsentViewController::SecureConnectionConsentViewController(QObject* parent) : ui::ViewController(parent) {}

// The sheet stores nothing itself: it reports the answer by signal, and the pane records the
// consent.
QWidget* SecureConnectionConsentViewController::loadView() {
    auto* root = new QWidget;  // owned by this controller
    root->setObjectName(QStringLiteral("SecureConnectionConsent"));
    QVBoxLayout* column = sheetColumn(root, SecureConnectionTexts::consentTitle());
    QLabel* message = makeText(SecureConnectionTexts::consentMessage(), corvaneFontOfSize(14), root);
    setTextColor(message, Color::Text::secondary());
    column->addWidget(message);
    column->addSpacing(8);
    auto* buttons = new QHBoxLayout;  // owned by column
    buttons->addStretch(1);
    CWButton* cancel = makeButton(SecureConnectionTexts::consentCancel(), ButtonLook::bordered, root);
    cancel->setMinimumWidth(110);
    CWButton* confirm = makeButton(SecureConnectionTexts::consentConfirm(), ButtonLook::filled, root);
    confirm->setMinimumWidth(110);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    // The signal goes out before the sheet is dismissed, so the pane has recorded the consent and
    // asked for the start by the time the sheet goes.
    connect(confirm, &CWButton::clicked, this, [this] {
        emit confirmed();
        dismiss();
    });
    // The pane does not listen to declined(), so declining changes no setting and the next attempt
    // to enable asks again.
    connect(cancel, &CWButton::clicked, this, [this] {
        emit declined();
        dismiss();
    });
    setPrimaryButton(confirm);
    setBackButton(cancel);
    return root;
}

// --- pane ---

CWVPNInfoViewController::CWVPNInfoViewController(QObject* parent) : CWVPNInfoViewController(Environment{}, parent) {}

// The environment may be left empty, as the other constructor does: settings(), sendEvent() and
// the support mail then fall back to the program's shared ones.
CWVPNInfoViewController::CWVPNInfoViewController(Environment environment, QObject* parent)
    : ui::ViewController(parent), environment_(std::move(environment)) {
    setIdentifier(QStringLiteral("VPN"));
}

CWVPNInfoViewController::~CWVPNInfoViewController() {
    // Cut here because the QObject base would do it later, after the members that the slots use
    // have been destroyed.
    for (const auto& connection : observations_) disconnect(connection);
}

Settings& CWVPNInfoViewController::settings() const {
    return environment_.settings ? *environment_.settings : Settings::standard();
}

void CWVPNInfoViewController::sendEvent(const StatisticEvent& event) {
    if (environment_.sendEvent) {
        environment_.sendEvent(event);
    } else {
        Statistic::shared().sendEvent(event);
    }
}

// Can be called again with another object, or with nullptr to detach the pane. After detaching,
// the pane keeps the last status it was given, and its action button does nothing.
void CWVPNInfoViewController::setRepresentedObject(SecureConnectionAccess* object) {
    QUILLON_ASSERT_MAIN_THREAD();
    // The old connections must go first: otherwise the former object would still drive the pane,
    // and setting the same object twice would run each update twice.
    for (const auto& connection : observations_) disconnect(connection);
    observations_.clear();
    access_ = object;
    if (!object) return;
    // The access object may signal from the service's thread: every update is queued to this
    // pane's thread and dropped once the pane is gone.
    observations_ << connect(object, &SecureConnectionAccess::connectionStatusChanged, this,
                             &CWVPNInfoViewController::accessStatusChanged, Qt::QueuedConnection);
    observations_ << connect(object, &SecureConnectionAccess::errorChanged, this, &CWVPNInfoViewController::accessErrorChanged,
                             Qt::QueuedConnection);
    // Asked for by the status item's enable command when the user has not consented yet.
    observations_ << connect(object, &SecureConnectionAccess::consentRequested, this, [this] {
        // A request that comes before the view is loaded is dropped, not kept for later.
        if (isViewLoaded()) onShowConsent();
    });
    // The signals tell of changes from now on, so the present status is fetched once by hand.
    accessStatusChanged();
}

void CWVPNInfoViewController::accessStatusChanged() {
    // Disconnecting does not take back a queued call that is already posted, so one may arrive
    // after the object was replaced or cleared. The status is therefore read from the current
    // object; after several quick changes, each queued call shows the newest status.
    if (!access_) return;
    connectionStatus_ = access_->connectionStatus();
    emit connectionStatusChanged(connectionStatus_);
    updateVPNDetailsView();
}

void CWVPNInfoViewController::accessErrorChanged() {
    // An error that arrives while the pane is not on screen opens no sheet, and it is not shown
    // later when the pane appears. A change that leaves no error shows nothing either.
    if (!access_ || !isVisible() || !access_->error()) return;
    showError();
}

// False before loadView(), and also while a parent of the view is hidden, since Qt counts a widget
// as visible when its ancestors are too.
bool CWVPNInfoViewController::isVisible() const { return root_ && root_->isVisible(); }

QString CWVPNInfoViewController::actionButtonTitle() const {
    return isVPNEnabledState() ? SecureConnectionTexts::disableButton() : SecureConnectionTexts::enableButton();
}

// Gives rich text, so that the state word can have a colour of its own: "Secure Connection:
// Enabled" has its last word in the success colour, "Disabled" in the alert colour. The busy
// titles use the primary colour throughout.
QString CWVPNInfoViewController::mainTitle() const {
    const QWidget* widget = title_;
    const QString primary = colorOr(Color::Text::primary(), widget, QColor(0x1f, 0x23, 0x2b)).name();
    // Tested before isConnectingState(), because connecting names its state after the prefix while
    // the other busy states show the bare title.
    if (connectionStatus_ == static_cast<int>(ConnectionStatus::connecting)) {
        return QStringLiteral("<span style=\"color:%1\">%2</span>")
            .arg(primary, (SecureConnectionTexts::mainTitlePrefix() + SecureConnectionTexts::connecting()).toHtmlEscaped());
    }
    if (isConnectingState()) {
        return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(primary, SecureConnectionTexts::mainTitleBusy().toHtmlEscaped());
    }
    const bool enabled = isVPNEnabledState();
    const QString accent = enabled ? colorOr(Color::Text::success(), widget, QColor(0x2e, 0xa0, 0x5a)).name()
                                   : colorOr(Color::Text::alert(), widget, QColor(0xd9, 0x3b, 0x3b)).name();
    // All four values go into one arg() call, which replaces the markers in a single pass, so a
    // percent sign inside a value is not taken for a marker.
    return QStringLiteral("<span style=\"color:%1\">%2</span><span style=\"color:%3\">%4</span>")
        .arg(primary, SecureConnectionTexts::mainTitlePrefix().toHtmlEscaped(), accent,
             enabled ? SecureConnectionTexts::enabled() : SecureConnectionTexts::disabled());
}

// Builds the widgets without regard to the status: the title is empty and the button offers to
// enable. viewDidLoad() then brings them in line with the stored status.
QWidget* CWVPNInfoViewController::loadView() {
    auto* root = new QWidget;  // owned by this controller
    root_ = root;
    root->setObjectName(QStringLiteral("CWVPNInfoView"));
    root->setMinimumSize(480, 380);
    // The header every pane has: the title (here with the connection's state in its colour) at
    // the same place as in the other panes.
    rootLayout_ = ui::makePaneLayout(root);
    // The gaps come from explicit spacers instead, so the distance above the tab view is set by
    // applyInfoBoxGeometry() alone and a closed box leaves no extra gap.
    rootLayout_->setSpacing(0);
    title_ = ui::addPaneHeader(rootLayout_, QString(), root)->titleLabel();
    title_->setTextFormat(Qt::RichText);
    title_->setAccessibleName(QStringLiteral("Secure Connection status"));
    rootLayout_->addSpacing(14);

    infoBox_ = new QFrame(root);  // owned by root
    infoBox_->setObjectName(QStringLiteral("additionalInfoBox"));
    const QColor boxColor = colorOr(Color::Common::infoBox(), root, QColor(0xff, 0xf4, 0xd6));
    // The selector matches the object name set above and limits the fill and the rounded corners
    // to the box, so the label inside does not take them on. The two names must be changed
    // together.
    infoBox_->setStyleSheet(QStringLiteral("#additionalInfoBox { background: %1; border-radius: 8px; }").arg(boxColor.name()));
    auto* boxLayout = new QHBoxLayout(infoBox_);  // owned by the box
    boxLayout->setContentsMargins(16, 10, 16, 10);
    QLabel* info = makeText(SecureConnectionTexts::reconnectingInfo(), corvaneFontOfSize(13), infoBox_);
    setTextColor(info, Color::Text::primary());
    boxLayout->addWidget(info);
    rootLayout_->addWidget(infoBox_);

    // The pointer is kept because the spacer's height is changed at each step of the box's
    // animation.
    topSpacer_ = new QSpacerItem(0, tabViewTop_, QSizePolicy::Minimum, QSizePolicy::Fixed);
    rootLayout_->addSpacerItem(topSpacer_);  // owned by the layout

    tabView_ = new QStackedWidget(root);  // owned by root
    tabView_->setObjectName(QStringLiteral("tabView"));
    // The order is fixed: updateVPNDetailsView() picks the pages by index, 0 for enabled and 1 for
    // disabled.
    tabView_->addWidget(makeTabItem(QStringLiteral("CWVPNEnabledTabItem"), true, tabView_));
    tabView_->addWidget(makeTabItem(QStringLiteral("CWVPNDisabledTabItem"), false, tabView_));
    rootLayout_->addWidget(tabView_);
    rootLayout_->addStretch(1);

    auto* actions = new QHBoxLayout;  // owned by rootLayout_
    actions->setSpacing(16);
    actionButton_ = makeButton(SecureConnectionTexts::enableButton(), ButtonLook::filled, root);
    actionButton_->setObjectName(QStringLiteral("actionButton"));
    actionButton_->setMinimumWidth(280);
    actions->addWidget(actionButton_);
    spinner_ = new CWUndeterminedSpinner(root);  // owned by root
    spinner_->setFixedSize(28, 28);
    spinner_->setStyle(1);
    spinner_->setAccessibleName(QStringLiteral("Secure Connection is changing state"));
    actions->addWidget(spinner_);
    actions->addStretch(1);
    rootLayout_->addLayout(actions);

    connect(actionButton_, &CWButton::clicked, this, &CWVPNInfoViewController::actionButtonClicked);
    setPrimaryButton(actionButton_);
    setInitialFocusWidget(actionButton_);
    return root;
}

void CWVPNInfoViewController::viewDidLoad() {
    updateVPNDetailsView();
    // The size hint depends on the style, which Qt may not have applied to a widget before it is
    // shown, so it is applied now.
    infoBox_->ensurePolished();
    // Measured once; this is the height the box opens to from now on.
    additionalInfoBoxContentHeight_ = infoBox_->sizeHint().height();
    // The first geometry is set directly, without animation, so a pane opened during a
    // reconnection shows the box at once.
    if (connectionStatus_ != static_cast<int>(ConnectionStatus::reconnecting)) {
        applyInfoBoxGeometry(0, kTabViewTopHidden);
    } else {
        applyInfoBoxGeometry(additionalInfoBoxContentHeight_, kTabViewTopShown);
    }
}

void CWVPNInfoViewController::viewDidAppear() { sendEvent(Events::SecureConnection::screenShow()); }

void CWVPNInfoViewController::viewDidDisappear() { sendEvent(Events::SecureConnection::left()); }

void CWVPNInfoViewController::updateVPNDetailsView() {
    // A status may arrive before the view exists. It is already stored by then, and viewDidLoad()
    // calls this method again, so nothing is lost.
    if (!isViewLoaded()) return;
    const bool enabled = isVPNEnabledState();
    tabView_->setCurrentIndex(enabled ? 0 : 1);
    // Each state's sentence says what the connection does now: it carries the traffic, it is
    // being restored, it is being set up, or it is off.
    if (auto* description = tabView_->widget(0)->findChild<QLabel*>(QStringLiteral("vpnDescription"))) {
        const bool reconnecting = connectionStatus_ == static_cast<int>(ConnectionStatus::reconnecting);
        description->setText(reconnecting ? SecureConnectionTexts::reconnectingDescription() : SecureConnectionTexts::enabledDescription());
    }
    const bool connecting = connectionStatus_ == static_cast<int>(ConnectionStatus::connecting);
    if (auto* description = tabView_->widget(1)->findChild<QLabel*>(QStringLiteral("vpnDescription"))) {
        description->setText(connecting ? SecureConnectionTexts::connectingDescription() : SecureConnectionTexts::disabledDescription());
    }
    // Enabling is the filled, prominent action and disabling the plain one; the style is changed
    // on the existing cell, so the button and its connection stay.
    actionButton_->cellAs<CWBevelButtonCell>()->setStyle(std::uint64_t(enabled ? ButtonLook::bordered : ButtonLook::filled));
    actionButton_->setTitle(actionButtonTitle());
    actionButton_->setAccessibleName(actionButtonTitle());
    // While a start waits for the tunnel the button starts nothing more. The keyboard focus it had
    // stays in the pane (Qt would hand it to the next control of the window) and comes back to it.
    if (connecting && actionButton_->hasFocus()) root_->setFocus(Qt::OtherFocusReason);
    // The order around this line matters: focus has to leave before the button is disabled, and
    // can return after it is enabled, because Qt gives no focus to a disabled widget.
    actionButton_->setEnabled(!connecting);
    if (!connecting && root_->hasFocus()) actionButton_->setFocus(Qt::OtherFocusReason);
    actionButton_->update();
    title_->setText(mainTitle());
    // Requested at each update; the call returns early when the box is already at rest in the
    // wanted state.
    animateAdditionalInfoBoxHidden(connectionStatus_ != static_cast<int>(ConnectionStatus::reconnecting));
    if (isConnectingState()) {
        spinner_->animate();
        spinner_->show();
    } else {
        spinner_->stop();
        spinner_->hide();
    }
}

// Stores the values as well as applying them, since an animation that replaces a running one
// starts from them.
void CWVPNInfoViewController::applyInfoBoxGeometry(int height, int top) {
    infoBoxHeight_ = height;
    tabViewTop_ = top;
    infoBox_->setFixedHeight(height);
    // At height 0 the box is hidden outright, not left as an empty strip.
    infoBox_->setVisible(height > 0);
    topSpacer_->changeSize(0, top, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // Changing a spacer's size does not tell the layout, so without this the tab view would keep
    // its old place.
    rootLayout_->invalidate();
}

void CWVPNInfoViewController::animateAdditionalInfoBoxHidden(bool hidden) {
    if (!isVisible()) return;
    // Counts as hidden when the height is 0 and nothing is moving; a box that has just begun to
    // open still has height 0 but is not at rest.
    const bool isHidden = infoBoxHeight_ == 0 && (!infoBoxAnimation_ || infoBoxAnimation_->state() != QAbstractAnimation::Running);
    const int targetHeight = hidden ? 0 : additionalInfoBoxContentHeight_;
    const int targetTop = hidden ? kTabViewTopHidden : kTabViewTopShown;
    // Returns when the box rests in the wanted state. While it moves, a new run begins from where
    // it is: a box of 40 that is closing and has reached 25 when a reconnection starts opens again
    // from 25 to 40.
    if (hidden == isHidden && (!infoBoxAnimation_ || infoBoxAnimation_->state() != QAbstractAnimation::Running)) return;
    if (infoBoxAnimation_) infoBoxAnimation_->stop();
    // A finished animation is kept so that its state can be asked for, and is deleted here when
    // the next one replaces it.
    delete infoBoxAnimation_;
    infoBoxAnimation_ = new QVariantAnimation(this);  // owned by this
    // The start values are copied because the steps overwrite the members; measuring each step
    // from the members would add the movement up more than once.
    const int fromHeight = infoBoxHeight_;
    const int fromTop = tabViewTop_;
    infoBoxAnimation_->setDuration(kInfoBoxAnimationMs);
    infoBoxAnimation_->setStartValue(0.0);
    infoBoxAnimation_->setEndValue(1.0);
    connect(infoBoxAnimation_, &QVariantAnimation::valueChanged, this, [=, this](const QVariant& value) {
        const double t = value.toDouble();
        // Both values use the same progress, so the box and the tab view move together. From 0 to
        // 40, a progress of 0.5 gives a height of 20.
        applyInfoBoxGeometry(fromHeight + qRound((targetHeight - fromHeight) * t), fromTop + qRound((targetTop - fromTop) * t));
    });
    connect(infoBoxAnimation_, &QVariantAnimation::finished, this, [=, this] { applyInfoBoxGeometry(targetHeight, targetTop); });
    infoBoxAnimation_->start();
}

void CWVPNInfoViewController::actionButtonClicked() {
    // Sent from here and not from processVPNAction(), so a retry from the error sheet is not
    // counted as a click on this button.
    sendEvent(isVPNEnabledState() ? Events::SecureConnection::disableButtonClick() : Events::SecureConnection::enableButtonClick());
    processVPNAction();
}

// Stopping is decided first and needs no consent. A start goes through the consent sheet until the
// setting says that consent was given.
void CWVPNInfoViewController::processVPNAction() {
    if (!access_) return;
    if (isVPNEnabledState()) {
        access_->stopUserSession();
    } else if (!settings().vpnConsentGranted()) {
        onShowConsent();
    } else {
        access_->startUserSession();
    }
}

void CWVPNInfoViewController::onShowConsent() {
    auto* consent = new SecureConnectionConsentViewController(this);  // owned by this until presented
    connect(consent, &SecureConnectionConsentViewController::confirmed, this,
            &CWVPNInfoViewController::removalConfirmationControllerDidConfirm);
    // A sheet that could not be presented is deleted at once; it would otherwise stay as a child
    // of the pane until the pane goes.
    if (!presentAsSheet(consent)) delete consent;
}

// Runs when the consent sheet is confirmed. The consent is stored before the start, so later
// starts skip the sheet, and it stays stored even if access_ is gone by now and nothing can be
// started.
void CWVPNInfoViewController::removalConfirmationControllerDidConfirm() {
    sendEvent(Events::SecureConnection::confirmationConnectClick());
    settings().setVpnConsentGranted(true);
    if (access_) access_->startUserSession();
}

// Needs access_ to be set, as accessErrorChanged() has checked before it calls this.
void CWVPNInfoViewController::showError() {
    auto* errorView = new CWVPNErrorViewController(this);  // owned by this until presented
    errorView->setError(access_->error());
    errorView->setDelegate(this);
    if (!presentAsSheet(errorView)) delete errorView;
}

// Takes the same decision as the action button, from the status at the time of the click, so a
// retry without recorded consent leads to the consent sheet.
void CWVPNInfoViewController::retryButtonWasPressedOnErrorViewController(CWVPNErrorViewController&) { processVPNAction(); }

void CWVPNInfoViewController::supportButtonWasPressedOnErrorViewController(CWVPNErrorViewController&) {
    if (environment_.sendSupportEmail) {
        environment_.sendSupportEmail(SecureConnectionTexts::supportSubject(), SecureConnectionTexts::supportBody());
    } else {
        CWProductSupport::sendEmailWithSubject(SecureConnectionTexts::supportSubject(), SecureConnectionTexts::supportBody());
    }
}

}  // namespace app
