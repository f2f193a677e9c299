/*
 * Builds the screen with the feature sidebar and the pane of the selected feature, and keeps its
 * status display current. A click, an arrow key, an opened notification or a select call ends in
 * didSelectRow(), which has featurePane() make the pane if needed and then switches the tab
 * controller to it. Data objects arrive through setters that swap the observation and redraw
 * through refreshStatus() and refreshRows(); both do nothing until the view is loaded, so
 * viewDidLoad() runs them again. The pane user and the presented state are stored as well as
 * passed on, so that a pane made later starts with the current values.
 */
#include "app/shell/screen_main.h"

#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/cards/browser_extension_funding_source_window.h"
#include "app/cards/card_masking_manager.h"
#include "app/cards/card_masking_tab.h"
#include "app/dark_web/dark_web_tab_view_controller.h"
#include "app/passwords/saved_logins_pane.h"
#include "app/services/app_notifications.h"
#include "app/shell/user_session_collaborators.h"
#include "app/services/statistics/statistic.h"
#include "app/services/user_notifications_controller.h"
#include "app/shell/application_notices.h"
#include "app/ui/card_row_painter.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/hover_views.h"
#include "app/ui/controls/popover.h"
#include "platform/dispatch/thread_check.h"
#include "platform/qt/observe.h"
#include "platform/qt/run_on.h"

namespace app {

namespace {

constexpr int kSidebarWidth = kMainSidebarWidth;
constexpr int kRowHeight = 42;
// Both popovers have this width. Their heights are computed from it with totalHeightForWidth(), so
// the fixed width and that argument have to stay the same number.
constexpr int kStatusPopoverWidth = 380;

// The feature glyphs of the sidebar, drawn in one colour.
void drawFeatureGlyph(QPainter& p, const QString& name, const QRectF& r, const QColor& color) {
    // The caller goes on painting with the same painter, so pen, brush and hints are put back by
    // restore() at the end.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The points are offsets from the centre in fractions of the width, so r is expected to be
    // square. For the rectangle (22, 11, 20, 20) of a 42 high row, c is (32, 21) and s is 20: the
    // lens is a circle of radius 5.6 round (30.4, 19.4), and its handle runs from (34.6, 23.6) to
    // (40, 29).
    const QPointF c = r.center();
    const double s = r.width();
    // Tested by prefix because a selected row passes its alternate name, the same name with
    // "Highlighted" added. Both give the same shape, and the colour passed in makes the
    // difference. A name that matches no prefix falls through to the padlock.
    if (name.startsWith(QLatin1String("ExposedDataScanner"))) {
        p.drawEllipse(QPointF(c.x() - s * 0.08, c.y() - s * 0.08), s * 0.28, s * 0.28);
        p.drawLine(QPointF(c.x() + s * 0.13, c.y() + s * 0.13), QPointF(c.x() + s * 0.4, c.y() + s * 0.4));
    } else if (name.startsWith(QLatin1String("AccountManager"))) {
        p.drawEllipse(QPointF(c.x() - s * 0.2, c.y()), s * 0.18, s * 0.18);
        p.drawLine(QPointF(c.x() - s * 0.02, c.y()), QPointF(c.x() + s * 0.42, c.y()));
        p.drawLine(QPointF(c.x() + s * 0.3, c.y()), QPointF(c.x() + s * 0.3, c.y() + s * 0.16));
        p.drawLine(QPointF(c.x() + s * 0.18, c.y()), QPointF(c.x() + s * 0.18, c.y() + s * 0.12));
    } else if (name.startsWith(QLatin1String("AntiTracking"))) {
        QPainterPath eye;
        eye.moveTo(c.x() - s * 0.42, c.y());
        eye.quadTo(c.x(), c.y() - s * 0.42, c.x() + s * 0.42, c.y());
        eye.quadTo(c.x(), c.y() + s * 0.42, c.x() - s * 0.42, c.y());
        p.drawPath(eye);
        p.drawEllipse(c, s * 0.11, s * 0.11);
        p.drawLine(QPointF(c.x() - s * 0.36, c.y() + s * 0.36), QPointF(c.x() + s * 0.36, c.y() - s * 0.36));
    } else if (name.startsWith(QLatin1String("SafeCardsWallet"))) {
        p.drawRoundedRect(QRectF(c.x() - s * 0.4, c.y() - s * 0.26, s * 0.8, s * 0.52), 3, 3);
        p.drawLine(QPointF(c.x() - s * 0.4, c.y() - s * 0.08), QPointF(c.x() + s * 0.4, c.y() - s * 0.08));
    } else {  // SecureConnection: a padlock
        p.drawRoundedRect(QRectF(c.x() - s * 0.3, c.y() - s * 0.04, s * 0.6, s * 0.44), 2.5, 2.5);
        QPainterPath shackle;
        shackle.moveTo(c.x() - s * 0.18, c.y() - s * 0.04);
        shackle.lineTo(c.x() - s * 0.18, c.y() - s * 0.2);
        // The arc starts at 180 degrees, the left end of its circle, and the negative sweep takes
        // it clockwise over the top to the right end. The shackle's left side stops at 0.2 s above
        // the centre and the arc begins at 0.22 s; arcTo() joins the two with a short line.
        shackle.arcTo(QRectF(c.x() - s * 0.18, c.y() - s * 0.4, s * 0.36, s * 0.36), 180, -180);
        shackle.lineTo(c.x() + s * 0.18, c.y() - s * 0.04);
        p.drawPath(shackle);
    }
    p.restore();
}

// The large status image of the header: a filled disc with a check, an exclamation mark or a cross.
QPixmap statusImage(const QString& name, const QColor& color, qreal dpr) {
    const int size = 40;
    // The pixmap is allocated in device pixels, and the ratio set on it lets the drawing below use
    // a 40 by 40 grid at any scale. At a ratio of 1.5 it holds 60 by 60 pixels and still takes up
    // 40 by 40 in the label.
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    // A status that privacyStatusDisplay() does not know has an empty image name; it gets a
    // transparent picture, which also clears the one shown before.
    if (name.isEmpty()) return pixmap;
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawEllipse(QRectF(2, 2, size - 4, size - 4));
    p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (name == QLatin1String("StatusProtectedLarge")) {
        p.drawPolyline(QPolygonF({QPointF(12, 21), QPointF(18, 27), QPointF(29, 14)}));
    } else if (name == QLatin1String("StatusVulnerableLarge")) {
        p.drawLine(QPointF(20, 11), QPointF(20, 22));
        // A point drawn with a round-capped pen becomes a dot as wide as the pen, here the dot of
        // the exclamation mark.
        p.drawPoint(QPointF(20, 29));
    } else {
        p.drawLine(QPointF(14, 14), QPointF(26, 26));
        p.drawLine(QPointF(26, 14), QPointF(14, 26));
    }
    return pixmap;
}

// The information sign beside the install banner's text: a ring with an "i", drawn, since the
// fonts of a desktop need not have the character for it.
QIcon informationIcon(const QColor& color, qreal dpr) {
    // The same size is set as the button's icon size in loadView(), so the sign is shown without
    // scaling. Change both together.
    const int size = 18;
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(1.5, 1.5, size - 3, size - 3));
    p.setPen(QPen(color, 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(size / 2.0, size * 0.45), QPointF(size / 2.0, size * 0.72));
    p.drawPoint(QPointF(size / 2.0, size * 0.28));
    return QIcon(pixmap);
}

// A borderless icon button that shows the keyboard focus with the program's ring round it: the
// stock style's focus line is too faint to find on the banner's tint.
class RingedToolButton final : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    void paintEvent(QPaintEvent* event) override {
        // The button paints first, so that the ring lies on top of its hover and pressed looks.
        QToolButton::paintEvent(event);
        if (!hasFocus()) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half of the shorter side as radius rounds the ends fully: a square button gets a circle.
        ui::paintFocusRing(&painter, this, QRectF(rect()), std::min(width(), height()) / 2.0);
    }
};

// Said in the pane of a feature whose screens are not part of this build.
class FeatureNotAvailablePane final : public ui::ViewController {
public:
    explicit FeatureNotAvailablePane(QString title) : title_(std::move(title)) {}

protected:
    QWidget* loadView() override {
        auto* view = new QWidget;  // owned by this controller
        auto* layout = new QVBoxLayout(view);  // owned by the view
        // One part of the spare height goes above the text and two parts below it, which puts the
        // text about a third of the way down.
        layout->addStretch(1);
        auto* title = new QLabel(title_, view);  // owned by the view
        title->setFont(boldCorvaneFontOfSize(20));
        title->setAlignment(Qt::AlignCenter);
        auto* text = new QLabel(QObject::tr("This feature is not available yet."), view);  // owned by the view
        text->setFont(corvaneFontOfSize(14));
        text->setAlignment(Qt::AlignCenter);
        text->setForegroundRole(QPalette::PlaceholderText);
        layout->addWidget(title);
        layout->addWidget(text);
        layout->addStretch(2);
        view->setAccessibleName(QObject::tr("%1: not available yet").arg(title_));
        return view;
    }

private:
    QString title_;
};

}  // namespace

// Gives the header's words, image name and colour and the popover's title and message for a
// status. The message for the vulnerable status speaks of one feature; showStatusPopover()
// replaces it when more than one is off. An unknown status gives an empty display.
PrivacyStatusDisplay privacyStatusDisplay(unsigned status) {
    switch (status) {
    case CWPrivacyStatusUnprotected:
        return {QStringLiteral("NEEDS ACTION"), QStringLiteral("StatusUnprotectedLarge"), Color::PrivacyStatus::unprotected(),
                QStringLiteral("Why is my privacy status \u2018Needs Action\u2019?"),
                QStringLiteral("You're seeing this because some features are disabled:")};
    case CWPrivacyStatusVulnerable:
        return {QStringLiteral("POTENTIALLY EXPOSED"), QStringLiteral("StatusVulnerableLarge"), Color::PrivacyStatus::vulnerable(),
                QStringLiteral("Why is my privacy status \u2018Potentially Exposed\u2019?"),
                QStringLiteral("You're seeing this because this feature isn't enabled:")};
    case CWPrivacyStatusProtected:
        return {QStringLiteral("PROTECTED"), QStringLiteral("StatusProtectedLarge"), Color::PrivacyStatus::protected_(),
                QStringLiteral("Why is my privacy status \u2018Protected\u2019?"),
                QStringLiteral("All privacy protection features are enabled. Congrats, keep it up!")};
    default: return {};
    }
}

// The order matters: makeFeaturePane() switches on the index in this list, and loadView() makes
// sidebar rows from the first kSidebarFeatureCount entries. An entry that is moved or inserted
// needs the switch changed with it. A null event or notification means that selecting the feature
// reports nothing of that kind. The list is built once, on first use, so references to its entries
// stay valid.
const std::vector<CWFeaturesListItem>& allFeaturesListItems() {
    static const std::vector<CWFeaturesListItem> items = {
        {QString::fromLatin1(FeatureTab::darkWeb), QStringLiteral("Exposed Data Scan"), QStringLiteral("ExposedDataScanner"),
         QStringLiteral("ExposedDataScannerHighlighted"), &Statistic::darkWebScannerFeatureOpenClick(), AppNotifications::userSwitchedToEDS},
        {QString::fromLatin1(FeatureTab::accountManager), QStringLiteral("Safe Logins"), QStringLiteral("AccountManager"),
         QStringLiteral("AccountManagerHighlighted"), &Statistic::accountManagerFeatureOpenClick(),
         AppNotifications::userSwitchedToSafeLogins},
        {QString::fromLatin1(FeatureTab::vpn), QStringLiteral("Secure Connection"), QStringLiteral("SecureConnection"),
         QStringLiteral("SecureConnectionHighlighted"), &Statistic::secureConnectionFeatureOpenClick(),
         AppNotifications::userSwitchedToSecureConnection},
        {QString::fromLatin1(FeatureTab::antiTracking), QStringLiteral("Anti-Tracker"), QStringLiteral("AntiTracking"),
         QStringLiteral("AntiTrackingHighlighted"), &Statistic::antiTrackingFeatureOpenClick(), AppNotifications::userSwitchedToAntiTracker},
        {QString::fromLatin1(FeatureTab::creditCardMasking), QStringLiteral("Masked Cards"), QStringLiteral("SafeCardsWallet"),
         QStringLiteral("SafeCardsWalletHighlighted"), nullptr, AppNotifications::userSwitchedToSafeCards},
        {QString::fromLatin1(FeatureTab::socialMediaAnalyzer), QStringLiteral("Social Media Analyzer"), QStringLiteral("SecureConnection"),
         QStringLiteral("SecureConnectionHighlighted"), nullptr, nullptr},
    };
    return items;
}

CWFeatureTableRowView::CWFeatureTableRowView(const CWFeaturesListItem& item, QWidget* parent) : QAbstractButton(parent), item_(item) {
    // Checked by the main screen, one row at a time; not auto-exclusive, so Tab visits every row.
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setText(item.title);
    setAccessibleName(item.title);
    setFont(mediumCorvaneFontOfSize(14));
    setFixedHeight(kRowHeight);
    setAttribute(Qt::WA_Hover);
}

// refreshRows() calls this after changes that often leave the text as it was, so an equal text
// returns without a repaint. The text doubles as the accessible description, since the painted
// badge is not readable by a screen reader; an empty text removes both.
void CWFeatureTableRowView::setAlertMessage(const QString& message) {
    if (message == alertMessage_) return;
    alertMessage_ = message;
    setAccessibleDescription(message);
    update();
}

void CWFeatureTableRowView::setShowWarningIcon(bool show) {
    if (show == showWarning_) return;
    showWarning_ = show;
    update();
}

QSize CWFeatureTableRowView::sizeHint() const { return QSize(kSidebarWidth, kRowHeight); }

// Return and Enter press the row like a click, and Space is left to the base class. Up and Down
// are taken here because the base class would move the focus along without selecting a feature.
// The row does not know its neighbours, so it only reports the direction and stepFromRow() finds
// the next one.
void CWFeatureTableRowView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        emit stepRequested(event->key() == Qt::Key_Down ? 1 : -1);
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void CWFeatureTableRowView::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CWFeatureTableRowView::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Paints the whole row without the base class, from back to front: fill, focus outline, glyph,
// warning, badge, title. The title comes last because it gets the width that the warning and the
// badge leave over.
void CWFeatureTableRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = appearanceOf(this) == Appearance::dark;
    const QColor accent = palette().color(QPalette::Highlight);
    const QRectF fill = QRectF(rect()).adjusted(10, 1, -10, -1);
    // Stays invalid, and so unpainted, for a row that is neither selected nor under the pointer.
    // Selection is tested first, so hovering does not change a selected row.
    QColor background;
    if (isChecked()) {
        background = accent;
    } else if (hovered_) {
        background = dark ? QColor(255, 255, 255, 24) : QColor(0, 0, 0, 16);
    }
    if (background.isValid()) {
        p.setPen(Qt::NoPen);
        p.setBrush(background);
        p.drawRoundedRect(fill, 6, 6);
    }
    if (hasFocus()) {
        // The keyboard's place: an outline in the accent, or inside the accent fill a light one.
        QColor ring = isChecked() ? palette().color(QPalette::HighlightedText) : accent;
        if (isChecked()) ring.setAlpha(200);
        p.setPen(QPen(ring, 1.5, isChecked() ? Qt::DotLine : Qt::SolidLine));
        p.setBrush(Qt::NoBrush);
        // The outline is moved in by half of its 1.5 pen width, which keeps the stroke inside the
        // fill instead of straddling its edge.
        p.drawRoundedRect(fill.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    }
    const QColor ink = isChecked() ? palette().color(QPalette::HighlightedText) : palette().color(QPalette::WindowText);
    drawFeatureGlyph(p, isChecked() ? item_.alternateImageName : item_.imageName, QRectF(22, (height() - 20) / 2.0, 20, 20), ink);
    p.setPen(ink);
    p.setFont(font());
    // The right limit of the free space, moved left by whatever is drawn there. In a row 240 wide
    // it starts at 220; a warning takes 202 to 220 and leaves 196; a badge 22 wide then takes 174
    // to 196 and leaves 168. The title gets 54 to 168, which is 114.
    double right = width() - 20;
    if (showWarning_) {
        const QRectF box(right - 18, (height() - 18) / 2.0, 18, 18);
        QPainterPath triangle;
        triangle.moveTo(box.center().x(), box.top() + 1);
        triangle.lineTo(box.right(), box.bottom() - 1);
        triangle.lineTo(box.left(), box.bottom() - 1);
        triangle.closeSubpath();
        // On the selected row's accent the amber is nearly the same brightness: a rim in the
        // selection's text colour keeps the warning's outline visible.
        p.setPen(isChecked() ? QPen(palette().color(QPalette::HighlightedText), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin) : QPen(Qt::NoPen));
        p.setBrush(colorOr(Color::PrivacyStatus::vulnerable(), this, QColor(240, 160, 40)));
        p.drawPath(triangle);
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(box.center().x(), box.top() + 6), QPointF(box.center().x(), box.bottom() - 7));
        p.drawPoint(QPointF(box.center().x(), box.bottom() - 4));
        right = box.left() - 6;
    }
    if (!alertMessage_.isEmpty()) {
        QFont badgeFont = boldCorvaneFontOfSize(11);
        const QFontMetrics metrics(badgeFont);
        // The badge grows with its text but keeps at least 22, so that a single digit sits in a
        // near circle. A text 7 wide would need 19 and gets 22; one 21 wide gets 33. The corner
        // radius of 10 is half the height, which rounds the ends fully.
        const double w = std::max<double>(22, metrics.horizontalAdvance(alertMessage_) + 12);
        const QRectF badge(right - w, (height() - 20) / 2.0, w, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(colorOr(Color::PrivacyStatus::unprotected(), this, QColor(220, 60, 60)));
        p.drawRoundedRect(badge, 10, 10);
        p.setPen(colorOr(Color::PrivacyStatus::badgeText(), this, QColor(Qt::white)));
        p.setFont(badgeFont);
        p.drawText(badge, Qt::AlignCenter, alertMessage_);
        right = badge.left() - 6;
    }
    p.setPen(ink);
    p.setFont(font());
    // The glyph ends at 42, so the title starts 12 after it. A title too long for the rest is cut
    // with an ellipsis.
    const QRectF titleRect(54, 0, right - 54, height());
    p.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(text(), Qt::ElideRight, int(titleRect.width())));
}

CWMainViewController::CWMainViewController(Environment environment, QObject* parent)
    : CWMainScreen(parent), env_(std::move(environment)) {}

CWMainViewController::~CWMainViewController() = default;

// Makes the widgets in dependency order and leaves the popover views, the banner and the overlay
// hidden. The popover views and the overlay are children of the view but not in its layout: the
// popover places the first, and the overlay's geometry is set by hand. The status texts and the
// banner's words stay empty here; viewDidLoad() and the show methods fill them in.
QWidget* CWMainViewController::loadView() {
    auto* view = new QWidget;  // owned by this controller
    view->setObjectName(QStringLiteral("MainViewController"));
    view->setAutoFillBackground(true);
    auto* root = new QHBoxLayout(view);  // owned by the view
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The sidebar: the header with the privacy status above the feature rows.
    sidebar_ = new QWidget(view);  // owned by the view
    sidebar_->setObjectName(QStringLiteral("sidebar"));
    sidebar_->setFixedWidth(kSidebarWidth);
    sidebar_->setAutoFillBackground(true);
    sidebar_->setBackgroundRole(QPalette::Base);
    auto* side = new QVBoxLayout(sidebar_);  // owned by the sidebar
    side->setContentsMargins(0, 18, 0, 12);
    side->setSpacing(2);

    header_ = new CWHoverStackView(Qt::Horizontal, sidebar_);  // owned by the sidebar
    header_->setObjectName(QStringLiteral("statusHeader"));
    // Reached by Tab but not focused by a click, so a click on the header does not bring up the
    // keyboard's tint and ring.
    header_->setFocusPolicy(Qt::TabFocus);
    header_->setMinimumHeight(72);
    // The header's keys, its focus tint and the closing of its popover on loss of focus are
    // handled in eventFilter().
    header_->installEventFilter(this);
    QBoxLayout* headerLayout = header_->stack();
    headerLayout->setContentsMargins(20, 4, 8, 14);
    headerLayout->setSpacing(10);
    statusImage_ = new QLabel(header_);  // owned by the header
    statusImage_->setFixedSize(40, 40);
    auto* statusColumn = new QVBoxLayout;  // owned by the header layout
    statusColumn->setSpacing(0);
    auto* caption = new QLabel(tr("Privacy status"), header_);  // owned by the header
    caption->setFont(corvaneFontOfSize(11));
    // Small grey text: the secondary text colour, which stays readable on the sidebar in both looks
    // (a style's placeholder colour need not).
    if (const auto& secondary = Color::Text::secondary()) {
        QPalette palette = caption->palette();
        palette.setColor(QPalette::WindowText, secondary->resolved(view));
        caption->setPalette(palette);
    } else {
        caption->setForegroundRole(QPalette::PlaceholderText);
    }
    statusText_ = new QLabel(header_);  // owned by the header
    statusText_->setObjectName(QStringLiteral("privacyStatusText"));
    statusText_->setFont(boldCorvaneFontOfSize(13));
    statusText_->setWordWrap(true);
    statusColumn->addWidget(caption);
    statusColumn->addWidget(statusText_);
    headerLayout->addWidget(statusImage_);
    headerLayout->addLayout(statusColumn, 1);
    connect(header_, &CWHoverStackView::hoveredChanged, this, &CWMainViewController::headerHoverChanged);

    // The explanation beside the header, shown while the pointer rests on it or on request.
    statusPopoverView_ = new CWPopoverView(view);  // owned by the view; the popover borrows it
    statusPopoverView_->setEdge(PopoverEdge::left);
    statusPopoverView_->setBorderRadius(8);
    statusPopoverView_->setTriangleSize(8);
    statusPopoverView_->setBackgroundColor(Color::Common::background());
    statusPopoverView_->setCloseOnFocusLost(true);
    auto* popoverLayout = new QVBoxLayout(statusPopoverView_);  // owned by the popover view
    popoverLayout->setContentsMargins(24, 16, 16, 16);
    popoverTitle_ = new QLabel(statusPopoverView_);  // owned by the popover view
    popoverTitle_->setFont(boldCorvaneFontOfSize(13));
    popoverMessage_ = new QLabel(statusPopoverView_);  // owned by the popover view
    popoverMessage_->setWordWrap(true);
    popoverDetails_ = new QLabel(statusPopoverView_);  // owned by the popover view
    popoverDetails_->setFont(mediumCorvaneFontOfSize(12));
    for (QLabel* label : {popoverTitle_, popoverMessage_, popoverDetails_}) {
        // Plain text keeps the line breaks that showStatusPopover() puts between the features.
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        popoverLayout->addWidget(label);
    }
    popoverLayout->setSpacing(6);
    statusPopoverView_->setFixedWidth(kStatusPopoverWidth);
    statusPopoverView_->hide();
    // One popover serves both the status explanation and the extension information, so at most one
    // of the two is open. Code that needs to know which one has to look at the view inside it, as
    // installExtensionInfoShown() does.
    popover_ = new CWPopover(this);  // child
    popoverTimer_ = new QTimer(this);  // child
    // Runs once for each rest of the pointer on the header. headerHoverChanged() stops it when the
    // pointer leaves early, so merely crossing the header opens nothing.
    popoverTimer_->setSingleShot(true);
    popoverTimer_->setInterval(kPopoverDelayMilliseconds);
    connect(popoverTimer_, &QTimer::timeout, this, &CWMainViewController::showStatusPopover);
    side->addWidget(header_);

    // Features past this count get no row; rowForTab() does not find them and a select call for
    // them reports false. The click and the step handlers capture the row, which is safe to use
    // there because the row is the sender.
    for (std::size_t i = 0; i < kSidebarFeatureCount; ++i) {
        auto* row = new CWFeatureTableRowView(allFeaturesListItems()[i], sidebar_);  // owned by the sidebar
        connect(row, &QAbstractButton::clicked, this, [this, row] { didSelectRow(row); });
        connect(row, &CWFeatureTableRowView::stepRequested, this, [this, row](int step) { stepFromRow(row, step); });
        rows_.push_back(row);
        side->addWidget(row);
    }
    side->addStretch(1);
    // A quiet button of the controls' look, which shows the keyboard's ring when Tab reaches it.
    auto* support = makeBevelButton(tr("Contact Support"), bevel::borderless, sidebar_);  // owned by the sidebar
    support->setObjectName(QStringLiteral("contactSupportButton"));
    support->setShortcut(QKeySequence(tr("Alt+S")));
    connect(support, &QAbstractButton::clicked, this, [this] {
        if (env_.contactSupport) env_.contactSupport();
        if (env_.events) env_.events(Statistic::contactSupportClicked(), {});
    });
    auto* supportRow = new QHBoxLayout;  // owned by the sidebar's layout
    supportRow->setContentsMargins(14, 0, 14, 0);
    supportRow->addWidget(support);
    supportRow->addStretch(1);
    side->addLayout(supportRow);

    auto* separator = new QFrame(view);  // owned by the view
    separator->setFixedWidth(kMainSidebarSeparatorWidth);
    separator->setAutoFillBackground(true);
    if (const auto& line = Color::Common::separator()) {
        QPalette palette = separator->palette();
        palette.setColor(QPalette::Window, line->resolved(view));
        separator->setPalette(palette);
    }

    // The banner box above the feature panes, then the panes.
    auto* content = new QWidget(view);  // owned by the view
    // Kept so that reachabilityChanged() can switch off the banner and the panes together.
    content_ = content;
    auto* contentLayout = new QVBoxLayout(content);  // owned by the content
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    bannerBox_ = new QFrame(content);  // owned by the content
    bannerBox_->setObjectName(QStringLiteral("bannerBox"));
    bannerBox_->setAutoFillBackground(true);
    {
        QPalette palette = bannerBox_->palette();
        palette.setColor(QPalette::Window, colorOr(Color::Common::infoBox(), view, QColor(232, 240, 252)));
        bannerBox_->setPalette(palette);
    }
    auto* bannerLayout = new QHBoxLayout(bannerBox_);  // owned by the banner box
    bannerLayout->setContentsMargins(20, 10, 16, 10);
    bannerText_ = new QLabel(bannerBox_);  // owned by the banner box
    bannerText_->setWordWrap(true);
    bannerText_->setFont(corvaneFontOfSize(13));
    bannerButton_ = makeBevelButton(QString(), bevel::borderedGray, bannerBox_, bevel::fontSize, bevel::rowHeight);  // owned by the banner box
    // One button serves both banners, so the action is chosen when it is pressed, from npsBanner_.
    // The survey branch returns early; without that, a press on the survey banner would also open
    // the preferences and count as a press on the install banner.
    connect(bannerButton_, &QAbstractButton::clicked, this, [this] {
        if (npsBanner_) {
            notices::post(AppNotifications::npsBannerClicked, this);
            return;
        }
        notices::post(AppNotifications::openPreferences, this,
                      {{QString::fromLatin1(AppNotifications::preferencesPanelIdentifierKey),
                        QString::fromLatin1(PreferencesPanels::extension)}});
        if (env_.events) env_.events(Statistic::postInstallExtension(), {});
    });
    // Beside the install banner's text: what the extension is for, in a popover.
    auto* info = new RingedToolButton(bannerBox_);  // owned by the banner box
    info->setObjectName(QStringLiteral("installExtensionInfoButton"));
    info->setIcon(informationIcon(info->palette().color(QPalette::WindowText), info->devicePixelRatioF()));
    info->setIconSize(QSize(18, 18));
    info->setAutoRaise(true);
    info->setFocusPolicy(Qt::StrongFocus);
    info->setAccessibleName(tr("About the browser extension"));
    // Lets eventFilter() handle Return, Enter and Escape on this button; Space is left to the
    // button itself.
    info->installEventFilter(this);
    connect(info, &QToolButton::clicked, this, &CWMainViewController::showInstallExtensionInfo);
    installExtensionInfoButton_ = info;
    installExtensionPopoverView_ = new CWPopoverView(view);  // owned by the view; the popover borrows it
    installExtensionPopoverView_->setObjectName(QStringLiteral("installExtensionPopoverView"));
    installExtensionPopoverView_->setEdge(PopoverEdge::top);
    installExtensionPopoverView_->setBorderRadius(8);
    installExtensionPopoverView_->setTriangleSize(8);
    installExtensionPopoverView_->setBackgroundColor(Color::Common::background());
    installExtensionPopoverView_->setCloseOnFocusLost(true);
    {
        auto* infoLayout = new QVBoxLayout(installExtensionPopoverView_);  // owned by the popover view
        infoLayout->setContentsMargins(24, 20, 20, 20);
        infoLayout->setSpacing(6);
        auto* title = new QLabel(tr("Why install the browser extension?"), installExtensionPopoverView_);
        title->setFont(boldCorvaneFontOfSize(13));
        auto* text = new QLabel(tr("The Quillon extension fills in your saved logins, saves new ones, offers masked e-mail "
                                   "addresses and cards on sign-up and payment forms, and blocks trackers in your browser."),
                                installExtensionPopoverView_);
        text->setWordWrap(true);
        text->setFont(corvaneFontOfSize(12));
        infoLayout->addWidget(title);
        infoLayout->addWidget(text);
        installExtensionPopoverView_->setFixedWidth(kStatusPopoverWidth);
        // This text does not change, so its height is worked out once here. The status popover's
        // text does change, and its height is computed at each showing.
        installExtensionPopoverView_->setFixedHeight(infoLayout->totalHeightForWidth(kStatusPopoverWidth));
    }
    installExtensionPopoverView_->hide();
    bannerLayout->addWidget(bannerText_, 1);
    bannerLayout->addWidget(info);
    bannerLayout->addWidget(bannerButton_);
    // Tab follows the banner's reading order: the sign, then the button right of it.
    QWidget::setTabOrder(info, bannerButton_);
    bannerBox_->hide();
    contentLayout->addWidget(bannerBox_);

    // Has to exist before the first makeFeaturePane() call below, which adds its pane to it as a
    // child.
    features_ = new ui::TabViewController(this);  // child controller
    // The other panes are made when their feature is first selected. The exposed-data scan's is
    // made now: it is the first one shown, and it posts the breach notifications of the weekly
    // scans while another feature is shown.
    makeFeaturePane(0);
    features_->setTransitionOptions(0);
    contentLayout->addWidget(features_->view(), 1);

    root->addWidget(sidebar_);
    root->addWidget(separator);
    root->addWidget(content, 1);

    // The offline overlay lies over everything while the network is unreachable.
    offlineView_ = new QWidget(view);  // owned by the view
    offlineView_->setObjectName(QStringLiteral("offlineView"));
    offlineView_->setAutoFillBackground(true);
    {
        QPalette palette = offlineView_->palette();
        // Opaque: the screen below is not usable while offline, and text over text is unreadable.
        palette.setColor(QPalette::Window, palette.color(QPalette::Window));
        offlineView_->setPalette(palette);
    }
    auto* offlineLayout = new QVBoxLayout(offlineView_);  // owned by the overlay
    offlineLayout->addStretch(1);
    auto* offlineTitle = new QLabel(tr("You are offline"), offlineView_);  // owned by the overlay
    offlineTitle->setFont(boldCorvaneFontOfSize(20));
    offlineTitle->setAlignment(Qt::AlignCenter);
    auto* offlineText = new QLabel(tr("Quillon needs an Internet connection. Check your network; this screen "
                                      "goes away once you are back online."),
                                   offlineView_);  // owned by the overlay
    offlineText->setWordWrap(true);
    offlineText->setAlignment(Qt::AlignCenter);
    offlineText->setFont(corvaneFontOfSize(14));
    offlineLayout->addWidget(offlineTitle);
    offlineLayout->addWidget(offlineText);
    offlineLayout->addStretch(2);
    offlineLayout->setContentsMargins(80, 0, 80, 0);
    offlineView_->hide();
    // The overlay is in no layout, so eventFilter() watches the view's resizing and gives the
    // overlay the new size.
    view->installEventFilter(this);
    return view;
}

void CWMainViewController::viewDidLoad() {
    CWMainScreen::viewDidLoad();
    hideBanner();
    // A user notification the user opened selects the feature it is about.
    for (const char* name : {kCWWeeklyScanReportCompletedNotificationName, kCWDataBreachNotificationCompletedNotificationName,
                             kCWCredentialsSavedNotificationCompletedNotificationName,
                             kCWVPNDidEstablishConnectionNotificationCompletedNotificationName}) {
        // The name is captured by value in each turn of the loop, which lets one handler tell the
        // four notifications apart.
        notices::follow(this, name, [this, name](const QVariantMap& userInfo) { notificationActivated(name, userInfo); });
    }
    // Without a reachability source the overlay stays hidden, as loadView() left it, and the
    // screen is usable throughout.
    if (env_.networkReachable) {
        platform::observe(this, *env_.networkReachable, [this](const bool&, const bool& reachable) { reachabilityChanged(reachable); },
                          true);
    }
    // Setters called before the view was loaded could not draw anything, so the state they stored
    // is shown now.
    refreshStatus();
    refreshRows();
    // The keyboard starts on the sidebar's selected feature (the first until one is chosen).
    if (!rows_.empty()) setInitialFocusWidget(rows_.front());
}

void CWMainViewController::viewWillAppear() {
    CWMainScreen::viewWillAppear();
    // didSelectRow() also reports a statistic and posts a notification, so it runs for the first
    // appearance and not for later ones, which keep the feature selected before.
    if (!alreadyAppeared_) {
        alreadyAppeared_ = true;
        // The first time, the first feature is selected (as a click would).
        if (!rows_.empty()) {
            rows_.front()->setChecked(true);
            didSelectRow(rows_.front());
        }
    }
}

void CWMainViewController::viewDidAppear() {
    CWMainScreen::viewDidAppear();
    // The pane that just appeared put the keyboard on its own first field; the screen starts on
    // the sidebar instead, so Up and Down move between features and Tab goes on into the pane.
    // (In a window that is not active yet, this is where the keyboard lands when it becomes so.)
    QWidget* row = initialFocusWidget();
    // didSelectRow() moves the initial focus widget along with the selection, so this is normally
    // the selected row. The ancestor test leaves the focus alone if the initial widget lies
    // outside the sidebar.
    if (row && sidebar_ && sidebar_->isAncestorOf(row)) row->setFocus(Qt::OtherFocusReason);
}

// Watches three widgets: the view for its size, the header for keys, painting and loss of focus,
// and the information button for keys. A key that is acted on returns true, so that the widget
// does not handle it a second time; the other events go on to the base class.
bool CWMainViewController::eventFilter(QObject* watched, QEvent* event) {
    if (offlineView_ && isViewLoaded() && watched == view() && event->type() == QEvent::Resize) offlineView_->setGeometry(view()->rect());
    if (watched == header_ && event->type() == QEvent::KeyPress) {
        // The keyboard opens and closes the explanation the pointer shows on rest.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
            if (statusPopoverShown()) {
                closeStatusPopover();
            } else {
                showStatusPopover();
            }
            return true;
        }
        if (key == Qt::Key_Escape && statusPopoverShown()) {
            closeStatusPopover();
            return true;
        }
    }
    if (watched == installExtensionInfoButton_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape && installExtensionInfoShown()) {
            popover_->close();
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            showInstallExtensionInfo();
            return true;
        }
    }
    // The filter sees the paint event before the header does and lets it go on. The labels are
    // child widgets and paint after their parent, so they lie over the tint. The painter ends with
    // this block, because a widget takes one painter at a time and the header may open its own
    // next.
    if (watched == header_ && event->type() == QEvent::Paint && header_->hasFocus()) {
        // The header itself paints nothing over its background: a tint of the accent and the ring
        // are drawn here, the way the controls draw theirs. The tint is painted, not put in the
        // header's palette: the labels inside take their appearance (light or dark) from the
        // palette's window colour, which would turn the status colour into its dark variant.
        QPainter painter(header_);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor tint = header_->palette().color(QPalette::Highlight);
        tint.setAlpha(kFocusedHeaderTintAlpha);
        const auto& ring = Color::TextField::Default::focusedBorder();
        painter.setPen(QPen(ring ? ring->resolved(header_) : header_->palette().color(QPalette::Highlight), 2.0));
        painter.setBrush(tint);
        painter.drawRoundedRect(QRectF(header_->rect()).adjusted(2, 1, -2, -1), 8.0, 8.0);
    }
    // When the keyboard leaves the header, the explanation closes unless the pointer is still
    // there, in which case it stays until the pointer leaves too.
    if (watched == header_ && event->type() == QEvent::FocusOut && statusPopoverShown() && !header_->isHovered()) {
        closeStatusPopover();
    }
    return CWMainScreen::eventFilter(watched, event);
}

QWidget* CWMainViewController::statusHeader() const { return header_; }

bool CWMainViewController::statusPopoverShown() const { return popover_ && popover_->isVisible(); }

// Entering the header starts the delay, unless a popover is open already, which is then left as it
// is. Leaving stops the delay and closes the popover, including one opened with the keyboard.
void CWMainViewController::headerHoverChanged(bool hovered) {
    if (hovered && !statusPopoverShown()) {
        popoverTimer_->start();
        return;
    }
    popoverTimer_->stop();
    if (!hovered) closeStatusPopover();
}

// The timer is stopped too: a delay still running would open the explanation again shortly after
// it was closed.
void CWMainViewController::closeStatusPopover() {
    popoverTimer_->stop();
    if (popover_) popover_->close();
}

// Called by the hover timer and by the header's keys. The texts are rebuilt at each showing from
// the current provider, connection and tracker state, so no observer has to keep the closed
// popover up to date. The header may have been hidden during the delay, and a popover needs a
// visible anchor, hence the first test.
void CWMainViewController::showStatusPopover() {
    if (!header_ || !header_->isVisible()) return;
    const unsigned status = provider_ ? provider_->status() : unsigned(CWPrivacyStatusVulnerable);
    const PrivacyStatusDisplay display = privacyStatusDisplay(status);
    popoverTitle_->setText(display.popoverTitle);
    // Holds just the disabled features at first, because its size decides the grammar of the
    // message. The breach line is added after that and does not count: with Anti-Tracker off and 2
    // addresses found the list ends with two lines, but the message still says "this feature".
    QStringList details;
    if (!(vpn_ && vpn_->isConnected())) details << tr("• Secure Connection is off");
    if (!(antiTracking_ && antiTracking_->antiTrackingEnabled().get())) details << tr("• Anti-Tracker is off");
    // The message leads into the list of features that are off: its grammar follows their number.
    popoverMessage_->setText(status == CWPrivacyStatusVulnerable && details.size() > 1
                                 ? tr("You're seeing this because these features aren't enabled:")
                                 : display.popoverMessage);
    const unsigned uncompleted = darkWeb_ ? darkWeb_->uncompletedAccountsCount().get() : 0;
    if (uncompleted == 1) details << tr("• Exposed Data Scan found 1 address in a data breach");
    if (uncompleted > 1) details << tr("• Exposed Data Scan found %1 addresses in data breaches").arg(uncompleted);
    popoverDetails_->setText(status == CWPrivacyStatusProtected ? QString() : details.join(QLatin1Char('\n')));
    // A hidden label takes no room in the layout, so the texts and this visibility must be settled
    // before the height is computed below. When the status is protected the list stays hidden,
    // whatever was collected.
    popoverDetails_->setVisible(status != CWPrivacyStatusProtected && !details.isEmpty());
    // Wrapped labels: the height follows from the fixed width.
    statusPopoverView_->setFixedHeight(statusPopoverView_->layout()->totalHeightForWidth(kStatusPopoverWidth));
    // Beside the whole header, so that the status words it explains stay in sight.
    popover_->present(statusPopoverView_, header_);
    if (env_.events) env_.events(Statistic::whyIsMyPrivacyPopupShown(), {});
}

// Covers the screen while offline and uncovers it again. The sidebar and the content are disabled
// as well, since an overlay stops the pointer but not Tab or a shortcut. The overlay gets its size
// before it is shown and is raised above siblings that came to the front in the meantime.
void CWMainViewController::reachabilityChanged(bool reachable) {
    if (!offlineView_) return;
    // What lies under the overlay takes no keyboard focus and no clicks meanwhile.
    reachable_ = reachable;
    refreshSidebarEnabled();
    if (content_) content_->setEnabled(reachable);
    if (reachable) {
        offlineView_->hide();
        return;
    }
    offlineView_->setGeometry(view()->rect());
    offlineView_->raise();
    offlineView_->show();
}

// Two independent conditions hold the sidebar, so it is set in this one place from both. If the
// network returns while a card change still waits, the sidebar stays off until the card pane
// reports that the wait is over; neither signal can undo the other.
void CWMainViewController::refreshSidebarEnabled() {
    if (sidebar_) sidebar_->setEnabled(reachable_ && !paneChangeWaits_);
}

// The weekly report selects the scan whatever its action was. The others need the action to be a
// click on the contents or on the button; a missing or non-numeric action leaves ok false, and the
// notification is ignored.
void CWMainViewController::notificationActivated(const char* name, const QVariantMap& userInfo) {
    const QString key = QString::fromLatin1(name);
    if (key == QLatin1String(kCWWeeklyScanReportCompletedNotificationName)) {
        selectExposedDataScanner({});
        return;
    }
    bool ok = false;
    const uint action = userInfo.value(QString::fromLatin1(kCWNotificationActionKey)).toUInt(&ok);
    if (!ok || (action != static_cast<uint>(CWNotificationAction::contentsClicked) &&
                action != static_cast<uint>(CWNotificationAction::buttonClicked))) {
        return;
    }
    if (key == QLatin1String(kCWDataBreachNotificationCompletedNotificationName)) selectDarkWebCompromisedAccounts();
    if (key == QLatin1String(kCWCredentialsSavedNotificationCompletedNotificationName)) selectAccountManager({});
    if (key == QLatin1String(kCWVPNDidEstablishConnectionNotificationCompletedNotificationName)) selectSecureConnection({});
}

namespace {

// A made pane as the main screen keeps it, with its typed handle stored in handle.
template <class Handle>
FeaturePaneMaker::Made keepingHandle(ui::MadePane<FeaturePaneUser, Handle> made, QPointer<Handle>& handle) {
    // The typed pointer goes into the caller's QPointer, which turns null when the pane is
    // destroyed. The rest is copied into the one type shared by the features, so that userPanes_
    // can hold panes of different classes. A factory that supplies no pane leaves both pointers
    // null.
    handle = made.handle;
    FeaturePaneMaker::Made kept;
    kept.pane = made.pane;
    kept.handle = made.pane;
    kept.setUser = std::move(made.setUser);
    kept.setPresented = std::move(made.setPresented);
    return kept;
}

}  // namespace

// Makes the pane for an index into allFeaturesListItems(), brings it up to date and adds it to the
// tab controller. It does not check for an existing pane: featurePane() does that, and calling
// this twice for one feature would add a second child under the same identifier.
ui::ViewController* CWMainViewController::makeFeaturePane(std::size_t index) {
    QUILLON_ASSERT_MAIN_THREAD();
    const FeaturePaneFactories& panes = env_.panes;
    const CWFeaturesListItem& item = allFeaturesListItems()[index];
    // In the order of allFeaturesListItems().
    FeaturePaneMaker::Made made;
    // The numbers are positions in the list, so they move when the list is reordered. The last
    // entry is handled by the default branch.
    switch (index) {
    case 0: made = keepingHandle(panes.darkWeb.make(), darkWebPane_); break;
    case 1: made = keepingHandle(panes.accountManager.make(), savedLoginsPane_); break;
    case 2: made = panes.vpn.make(); break;
    case 3: made = panes.antiTracking.make(); break;
    case 4:
        made = keepingHandle(panes.creditCardMasking.make(), cardMaskingPane_);
        if (cardMaskingPane_) {
            // While the card pane reports a waiting change the sidebar is disabled, so that
            // another feature cannot be chosen from it. The state is kept in a member because the
            // network state affects the sidebar too.
            connect(cardMaskingPane_, &CWCardMaskingTabViewController::changeWaitsChanged, this, [this](bool waits) {
                paneChangeWaits_ = waits;
                refreshSidebarEnabled();
            });
        }
        break;
    default: made = panes.socialMediaAnalyzer.make(); break;
    }
    // Copied out because made is moved into userPanes_ below, while the pane is still needed after
    // that.
    ui::ViewController* pane = made.pane;
    if (pane && (made.setUser || made.setPresented)) {
        // The pane may be made long after the user signed in or the screen came up, so it gets the
        // stored values now; later changes reach it through userPanes_.
        if (made.setUser) made.setUser(paneUser_);
        if (made.setPresented) made.setPresented(presented());
        userPanes_.push_back(std::move(made));
    }
    // The placeholder has no callbacks and is therefore not in userPanes_. It is added under the
    // feature's own identifier, so the selection works the same with or without a real pane.
    if (!pane) pane = new FeatureNotAvailablePane(item.title);  // owned by the tab controller from addChild()
    features_->addChild(item.tabIdentifier, pane);
    return pane;
}

// Null until the feature's pane has been made, and also when its factory supplied none. The scan's
// pane is made with the view, the other two when they are first selected, so callers select the
// feature first and test the pointer.
dark_web::DarkWebTabViewController* CWMainViewController::darkWebPane() const { return darkWebPane_; }
CWCardMaskingTabViewController* CWMainViewController::cardMaskingPane() const { return cardMaskingPane_; }
SavedLoginsPane* CWMainViewController::savedLoginsPane() const { return savedLoginsPane_; }

// Runs in full even for the row that is selected already, so a second click reports the statistic
// and posts the notification again. The notification goes out before the tabs change.
// featureSelected comes last, when selectedTabIdentifier() gives the new feature.
void CWMainViewController::didSelectRow(CWFeatureTableRowView* row) {
    QUILLON_ASSERT_MAIN_THREAD();
    for (CWFeatureTableRowView* other : rows_) {
        // A click toggles a checkable button, so clicking the selected row has just unchecked it.
        // Setting the state of each row here checks it again and clears the one selected before.
        other->setChecked(other == row);
        // Only the selected row is a Tab stop: the rows are one list, which Tab enters at its
        // selection and leaves at once; the other rows stay reachable by the arrows and a click.
        other->setFocusPolicy(other == row ? Qt::StrongFocus : Qt::ClickFocus);
    }
    setInitialFocusWidget(row);
    const CWFeaturesListItem& item = row->item();
    if (item.selectionEvent && env_.events) env_.events(*item.selectionEvent, {});
    if (item.selectionNotification) notices::post(item.selectionNotification);
    // Called for its effect: the tab controller can select only a child it has, so the pane must
    // be made before the switch.
    featurePane(item.tabIdentifier);
    features_->selectTabWithIdentifier(item.tabIdentifier);
    emit featureSelected(item.tabIdentifier);
}

// The difference is signed, so a step up from the first row gives -1 and is caught, and a step
// down from the last of n rows gives n and is caught too. In both cases the selection and the
// focus stay where they are.
void CWMainViewController::stepFromRow(CWFeatureTableRowView* row, int step) {
    const auto at = std::find(rows_.begin(), rows_.end(), row);
    if (at == rows_.end()) return;
    const auto index = (at - rows_.begin()) + step;
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(rows_.size())) return;  // the list's ends stop the arrows
    CWFeatureTableRowView* next = rows_[static_cast<std::size_t>(index)];
    next->setChecked(true);
    didSelectRow(next);
    // The pane that appeared took the keyboard for its first field; the arrows keep it in the list.
    next->setFocus(Qt::OtherFocusReason);
}

// Hands the work to runOn() and reports through completion, so callers put what depends on the
// pane into the completion and not after the call. It gets false for an empty identifier or one
// without a row, and true once the row is selected and its pane is in place.
void CWMainViewController::selectTabWithIdentifier(const QString& identifier, SelectionCompletion completion) {
    platform::runOn(this, [this, identifier, completion = std::move(completion)] {
        if (identifier.isEmpty()) {
            if (completion) completion(false);
            return;
        }
        // Only the current screen lies in the window; selecting on another screen shows nothing.
        if (presented() && env_.showWindow) env_.showWindow();
        // Loads the view if that has not happened yet: loadView() fills rows_, and without it no
        // row would be found.
        view();
        CWFeatureTableRowView* row = rowForTab(identifier);
        if (row) {
            row->setChecked(true);
            didSelectRow(row);
        }
        if (completion) completion(row && row->isChecked());
    });
}

void CWMainViewController::selectDarkWebDetailsViewForAccountEmail(const QString& email) {
    // The details are opened from the completion because selecting the feature is what brings its
    // pane on screen. A feature showing the placeholder is selected as well, but has no typed
    // pane, so the pointer is tested too.
    selectExposedDataScanner([this, email](bool selected) {
        if (selected && darkWebPane_) darkWebPane_->presentDarkWebDetailsView(email);
    });
}

void CWMainViewController::selectDarkWebCompromisedAccounts() {
    selectExposedDataScanner([this](bool selected) {
        if (selected && darkWebPane_) darkWebPane_->presentDarkWebCompromisedView();
    });
}

void CWMainViewController::selectExposedDataScanner(SelectionCompletion c) { selectTabWithIdentifier(FeatureTab::darkWeb, std::move(c)); }
void CWMainViewController::selectSecureConnection(SelectionCompletion c) { selectTabWithIdentifier(FeatureTab::vpn, std::move(c)); }
void CWMainViewController::selectCreditCardMasking(SelectionCompletion c) {
    selectTabWithIdentifier(FeatureTab::creditCardMasking, std::move(c));
}
void CWMainViewController::selectAntiTracking(SelectionCompletion c) { selectTabWithIdentifier(FeatureTab::antiTracking, std::move(c)); }
void CWMainViewController::selectAccountManager(SelectionCompletion c) {
    selectTabWithIdentifier(FeatureTab::accountManager, std::move(c));
}
void CWMainViewController::selectSocialMediaAnalyzer(SelectionCompletion c) {
    selectTabWithIdentifier(FeatureTab::socialMediaAnalyzer, std::move(c));
}

void CWMainViewController::activateApplication() {
    if (env_.activateApplication) env_.activateApplication();
}

// The completion is answered in one place: by the pane if the feature was selected and has its
// pane, otherwise here with false.
void CWMainViewController::showDetailsForCardWithID(const QString& cardID, std::function<void(bool shown)> completion) {
    selectCreditCardMasking([this, cardID, completion = std::move(completion)](bool selected) {
        if (selected && cardMaskingPane_) {
            cardMaskingPane_->showDetailsForCreditCardWithID(cardID, completion);
        } else if (completion) {
            completion(false);
        }
    });
}

// Needs the signed-in user's card access object; without one it reports false and opens no window.
// The window controller is made on the first call and used again later, so the access object and
// the completion are set anew each time and belong to the current user and caller.
void CWMainViewController::addFundingSource(std::function<void(bool finished)> completion) {
    QUILLON_ASSERT_MAIN_THREAD();
    const auto& objects = paneUser_.accessObjects;
    std::shared_ptr<CWCardMaskingAccessObject> accessObject = objects ? objects->cardMaskingAccessObject() : nullptr;
    if (!accessObject) {
        if (completion) completion(false);
        return;
    }
    if (!fundingSourceWindow_) fundingSourceWindow_ = new CWBrowserExtensionFundingSourceWindowController(this);  // child
    fundingSourceWindow_->setCardMaskingAccessObject(std::move(accessObject));
    // The caller is told first, then the window closes, then the application hides. The window is
    // held by a QPointer because the caller's completion runs before the close and could lead to
    // its destruction. The hide function is copied, so the callback does not reach back into this
    // object.
    fundingSourceWindow_->setCompletion(
        [completion = std::move(completion), window = QPointer(fundingSourceWindow_), hide = env_.hideApplication](bool finished) {
            if (completion) completion(finished);
            // Closed before hiding, so that showing the application again does not bring back
            // an ended flow.
            if (window) window->close();
            if (hide) hide();
        });
    fundingSourceWindow_->center();
    fundingSourceWindow_->showWindow(this);
}

// Translates the selected feature into its component number. The table is searched by identifier
// and does not depend on the order of the feature list. With no feature selected the identifier is
// empty, matches no entry and gives CWApplicationComponentNone.
unsigned CWMainViewController::currentComponent() const {
    const QString id = selectedTabIdentifier();
    const std::pair<const char*, CWApplicationComponent> table[] = {
        {FeatureTab::darkWeb, CWApplicationComponentExposedDataScanner}, {FeatureTab::vpn, CWApplicationComponentSecureConnection},
        {FeatureTab::creditCardMasking, CWApplicationComponentCreditCardMasking},
        {FeatureTab::antiTracking, CWApplicationComponentAntiTracking}, {FeatureTab::accountManager, CWApplicationComponentAccountManager},
        {FeatureTab::socialMediaAnalyzer, CWApplicationComponentSocialMediaAnalyzer}};
    for (const auto& [name, number] : table) {
        if (id == QLatin1String(name)) return number;
    }
    return CWApplicationComponentNone;
}

// The tab controller has the scan's pane from loadView() on, before a feature has been chosen. Its
// identifier therefore counts only once a row is checked; until then the result is empty.
QString CWMainViewController::selectedTabIdentifier() const {
    if (!features_) return {};
    for (CWFeatureTableRowView* row : rows_) {
        if (row->isChecked()) return features_->selectedIdentifier();
    }
    return {};
}

// Null before the view is loaded and for a feature that has no row in the sidebar.
CWFeatureTableRowView* CWMainViewController::rowForTab(const QString& identifier) const {
    for (CWFeatureTableRowView* row : rows_) {
        if (row->item().tabIdentifier == identifier) return row;
    }
    return nullptr;
}

void CWMainViewController::setBannerButtonTitle(const QString& title) {
    // Drawn without the mnemonic's mark, which stays in the button's text: Alt with the marked
    // letter presses it.
    const QString shown = QString(title).remove(QLatin1Char('&'));
    // For "&Install Extension" the button draws "Install Extension" and keeps the marked text for
    // Alt+I. Each '&' is removed from the drawn title, so a title given here cannot show an
    // ampersand.
    bannerButton_->setTitle(shown);
    bannerButton_->setText(title);
    // The padding of the controls' buttons on each side of the title (the button centres it).
    const int titleWidth = bannerButton_->fontMetrics().horizontalAdvance(shown);
    bannerButton_->setMinimumWidth(titleWidth + 2 * kBannerButtonPadding);
}

// Both banners share one box, so the later call wins. Everything that differs between them is set
// here: the flag the button's handler reads, the information sign, the text and the button title.
void CWMainViewController::showInstallBrowserExtensionBanner() {
    view();
    npsBanner_ = false;
    installExtensionInfoButton_->show();
    bannerText_->setText(tr("Install the Quillon browser extension to fill in logins and block trackers in your browser."));
    setBannerButtonTitle(tr("&Install Extension"));
    bannerBox_->show();
}

void CWMainViewController::showNPSBanner() {
    view();
    npsBanner_ = true;
    installExtensionInfoButton_->hide();
    // The sign that the popover points to has just been hidden, so its explanation must not stay
    // open. The test looks at the popover and its view, not at the sign, and still works after the
    // hiding.
    if (installExtensionInfoShown()) popover_->close();
    bannerText_->setText(tr("How are we doing? Tell us in a short survey."));
    setBannerButtonTitle(tr("&Take Survey"));
    bannerBox_->show();
}

// Leaves npsBanner_ as it is: the two shown tests check the box first, so the flag has no effect
// while the box is hidden.
void CWMainViewController::hideBanner() {
    view();
    if (installExtensionInfoShown()) popover_->close();
    bannerBox_->hide();
}

bool CWMainViewController::installExtensionInfoShown() const {
    return popover_ && popover_->isVisible() && installExtensionPopoverView_ && installExtensionPopoverView_->isVisible();
}

// Works as a toggle: a press while a popover is open closes it, and the next press shows the
// information. closeStatusPopover() is used for closing because it also stops a hover delay that
// would open the status explanation afterwards.
void CWMainViewController::showInstallExtensionInfo() {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!popover_ || !installExtensionInfoButton_) return;
    if (popover_->isVisible()) {
        closeStatusPopover();
        return;
    }
    popover_->present(installExtensionPopoverView_, installExtensionInfoButton_);
}

// Uses isHidden() and not isVisible(): a banner switched on while this screen is not on display
// counts as shown, although a widget with a hidden parent is not visible.
bool CWMainViewController::npsBannerShown() const { return bannerBox_ && !bannerBox_->isHidden() && npsBanner_; }
bool CWMainViewController::installBannerShown() const { return bannerBox_ && !bannerBox_->isHidden() && !npsBanner_; }

double CWMainViewController::navigationViewWidth() const { return sidebar_ ? sidebar_->width() : 0; }

// Null means signed out. The old observation is dropped before the provider is replaced, so that
// the old one no longer triggers redraws. Rows are refreshed along with the status because their
// warning icons depend on it; the refresh at the end shows the new provider's state without
// waiting for its first change.
void CWMainViewController::setPrivacyStateProvider(std::shared_ptr<CWPrivacyStateProviderProtocol> provider) {
    QUILLON_ASSERT_MAIN_THREAD();
    providerObservation_.reset();
    provider_ = std::move(provider);
    if (provider_) {
        providerObservation_ = provider_->observeChanges(platform::callbackOn(this, [this] {
            refreshStatus();
            refreshRows();
        }));
    }
    refreshStatus();
    refreshRows();
}

void CWMainViewController::setDarkWebViewModel(std::shared_ptr<DarkWebViewModel> viewModel) {
    // The observation is deleted before the model is replaced and set to null at once: with a null
    // model no new one is made, and the next call would otherwise delete the same object again.
    delete darkWebObservation_;
    darkWebObservation_ = nullptr;
    darkWeb_ = std::move(viewModel);
    if (darkWeb_) {
        darkWebObservation_ = platform::observe(this, darkWeb_->uncompletedAccountsCount(),
                                                [this](const unsigned&, const unsigned&) { refreshRows(); });
    }
    refreshRows();
}

void CWMainViewController::setVpnAccessObject(std::shared_ptr<CWVPNAccess> vpn) {
    delete vpnObservation_;
    vpnObservation_ = nullptr;
    vpn_ = std::move(vpn);
    // The handler ignores the values it gets; refreshRows() reads the connection anew, together
    // with the status and the other sources a row depends on.
    if (vpn_) vpnObservation_ = platform::observe(this, vpn_->connectionStatus(), [this](const int&, const int&) { refreshRows(); });
    refreshRows();
}

void CWMainViewController::setAntiTrackingAccessObject(std::shared_ptr<CWAntiTrackingStateAccess> antiTracking) {
    delete antiTrackingObservation_;
    antiTrackingObservation_ = nullptr;
    antiTracking_ = std::move(antiTracking);
    if (antiTracking_) {
        antiTrackingObservation_ = platform::observe(this, antiTracking_->antiTrackingEnabled(),
                                                     [this](const bool&, const bool&) { refreshRows(); });
    }
    refreshRows();
}

// Stored first, because panes made later and addFundingSource() read it from here, then passed to
// the panes that exist. A user without access objects stands for being signed out.
void CWMainViewController::setFeaturePaneUser(FeaturePaneUser user) {
    paneUser_ = std::move(user);
    // A funding card being entered belongs to the user who signed out: that flow ends.
    if (fundingSourceWindow_ && !paneUser_.accessObjects) fundingSourceWindow_->close();
    for (const FeaturePaneMaker::Made& made : userPanes_) {
        if (made.setUser) made.setUser(paneUser_);
    }
}

void CWMainViewController::setPresented(bool presented) {
    // Compared before the base class stores the new value, and announced after it, so that
    // listeners who ask presented() get the new state. The signal is sent on a change only, but
    // the panes are told at each call.
    const bool changed = presented != this->presented();
    CWMainScreen::setPresented(presented);
    if (changed) emit presentedChanged(presented);
    platform::runOn(this, [this, presented] {
        for (const FeaturePaneMaker::Made& made : userPanes_) {
            if (made.setPresented) made.setPresented(presented);
        }
    });
}

// Gives the existing pane or makes it. The whole feature list is searched, so a feature without a
// sidebar row can get its pane here too. Null before the view is loaded and for an unknown
// identifier.
ui::ViewController* CWMainViewController::featurePane(const QString& identifier) {
    if (!features_) return nullptr;
    if (ui::ViewController* pane = features_->childWithIdentifier(identifier)) return pane;
    const auto& items = allFeaturesListItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].tabIdentifier == identifier) return makeFeaturePane(i);
    }
    return nullptr;
}

void CWMainViewController::refreshStatus() {
    if (!statusText_) return;
    // Signed out there is no provider: the status reads as with nothing switched on.
    const unsigned status = provider_ ? provider_->status() : unsigned(CWPrivacyStatusVulnerable);
    const PrivacyStatusDisplay display = privacyStatusDisplay(status);
    statusText_->setText(display.text);
    QPalette palette = statusText_->palette();
    // The label's own text colour is the fallback when the status has no colour of its own, so
    // that the words stay readable.
    const QColor color = colorOr(display.color, statusText_, palette.color(QPalette::WindowText));
    // On the sidebar's base background labels draw in the Text role.
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    statusText_->setPalette(palette);
    // Drawn in the colour of the words and at the label's current pixel ratio, so image and text
    // change together.
    statusImage_->setPixmap(statusImage(display.imageName, color, statusImage_->devicePixelRatioF()));
    const QString explanation = display.popoverTitle + QLatin1Char('\n') + display.popoverMessage;
    header_->setAccessibleName(tr("Privacy status: %1").arg(display.text));
    // Gives a screen reader the popover's title and message without opening it; the list of
    // disabled features is added only in the popover itself.
    header_->setAccessibleDescription(explanation);
}

// Sets the badge and the warning icons from the current sources; a missing source counts as off or
// zero. With the vulnerable status, the connection off and the tracker on, the icon shows on
// Secure Connection alone. Under the other statuses neither row has one. Two uncompleted addresses
// give the badge "2", and zero clears it.
void CWMainViewController::refreshRows() {
    if (rows_.empty()) return;
    const unsigned status = provider_ ? provider_->status() : unsigned(CWPrivacyStatusVulnerable);
    const unsigned uncompleted = darkWeb_ ? darkWeb_->uncompletedAccountsCount().get() : 0;
    const bool vpnOn = vpn_ && vpn_->isConnected();
    const bool antiTrackingOn = antiTracking_ && antiTracking_->antiTrackingEnabled().get();
    for (CWFeatureTableRowView* row : rows_) {
        const QString& id = row->item().tabIdentifier;
        if (id == QLatin1String(FeatureTab::darkWeb)) row->setAlertMessage(uncompleted > 0 ? QString::number(uncompleted) : QString());
        if (id == QLatin1String(FeatureTab::vpn)) row->setShowWarningIcon(status == CWPrivacyStatusVulnerable && !vpnOn);
        if (id == QLatin1String(FeatureTab::antiTracking)) {
            row->setShowWarningIcon(status == CWPrivacyStatusVulnerable && !antiTrackingOn);
        }
    }
}

}  // namespace app
