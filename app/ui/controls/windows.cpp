/*
 * Implements the window marking and placement helpers and the small widgets built on QWidget,
 * QScrollArea, QFrame and QHeaderView. The free functions keep no state of their own: ownership is
 * a property stored on the widget and looked up through its parents. The widgets react to Qt
 * events and signals, so reparenting, hiding, palette changes and scrolling drive them as much as
 * their setters do. The event overlay works through a filter on the whole application, which lives
 * exactly as long as its blocking flag is set. The alert box funnels each message change through
 * one layout routine, while colours are resolved against the widget at the time they are applied.
 */
#include "app/ui/controls/windows.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollBar>
#include <QSinglePointEvent>
#include <QWindow>

#include <cmath>

namespace app {

// ---- windows

namespace {
constexpr const char* kOwnWindowProperty = "app.ownWindow";
}  // namespace

void markOwnWindow(QWidget* window) {
    if (window) window->setProperty(kOwnWindowProperty, true);
}

// The walk starts at the widget itself and crosses window borders, since a dialog's parentWidget()
// is the widget it was opened on. An unset property reads as false, and a null window gives false.
bool isOwnWindow(const QWidget* window) {
    for (const QWidget* widget = window; widget; widget = widget->parentWidget()) {
        if (widget->property(kOwnWindowProperty).toBool()) return true;
    }
    return false;
}

CWKeyedWindow::CWKeyedWindow(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) { markOwnWindow(this); }

CWBorderlessWindow::CWBorderlessWindow(QWidget* parent)
    : CWKeyedWindow(parent, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void CWBorderlessWindow::changeEvent(QEvent* event) {
    CWKeyedWindow::changeEvent(event);
    // ActivationChange arrives on gaining as well as on losing activation, so the state is
    // checked, and a window that is already hidden is not closed again.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) close();
}

void makeFrontFocusedWindow(QWidget* window) {
    if (!window) return;
    // Changing a window flag hides a window that is on screen, so this must come before show();
    // the test spares a window that already has the flag.
    if (!(window->windowFlags() & Qt::WindowStaysOnTopHint)) window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    window->show();
    window->raise();
    window->activateWindow();
}

// Example: pointer (100, 700), window 300 x 200, screen 1000 x 800 at (0, 0). The start (-200,
// 700) becomes x = max(0, -200) = 0 and y = min(800 - 200, 700) = 600.
QPoint originUnderPointer(const QPoint& pointer, const QSize& windowSize, const QList<QRect>& screens) {
    QPoint origin(pointer.x() - windowSize.width(), pointer.y());
    for (const QRect& screen : screens) {
        // A pointer on the row just outside a screen's edge (y one less) still counts as on it.
        if (!screen.contains(pointer) && !screen.contains(QPoint(pointer.x(), pointer.y() + 1))) continue;
        origin.setX(std::max(screen.x(), origin.x()));
        origin.setY(std::min(screen.y() + screen.height() - windowSize.height(), origin.y()));
        break;
    }
    return origin;
}

void placeUnderCursor(QWidget* window) {
    if (!window) return;
    QList<QRect> screens;
    for (const QScreen* screen : QGuiApplication::screens()) screens.push_back(screen->geometry());
    // move() places the frame, so the size passed has to include the frame too.
    window->move(originUnderPointer(QCursor::pos(), window->frameGeometry().size(), screens));
}

// ---- CWBlockEventsView

namespace {

// Mouse moves and key events are not in the list and pass through the overlay.
bool isBlockedKind(const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::Wheel:
            return true;
        default:
            return false;
    }
}

}  // namespace

CWBlockEventsView::CWBlockEventsView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    // Virtual calls made while the base class is constructed do not reach this class's event(), so
    // a parent given here has to start the blocking directly.
    if (parent) startBlocking();
}

CWBlockEventsView::~CWBlockEventsView() { stopBlocking(); }

// The flag and the installed filter change together, which makes repeated starts and stops
// harmless.
void CWBlockEventsView::startBlocking() {
    if (blocking_) return;
    blocking_ = true;
    qApp->installEventFilter(this);
}

void CWBlockEventsView::stopBlocking() {
    if (!blocking_) return;
    blocking_ = false;
    qApp->removeEventFilter(this);
}

bool CWBlockEventsView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ParentChange && parentWidget()) startBlocking();
    return handled;
}

void CWBlockEventsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only hiding the overlay itself stops it, not its window going away.
    if (isHidden()) stopBlocking();
}

// Example: in a 200 x 100 view with a 70 x 30 buttons area, (50, 50) is swallowed, while (5, 50)
// lies in the margin and (50, 20) on the buttons. With the default size of 0 the buttons area is
// empty and exempts nothing.
bool CWBlockEventsView::swallows(const QPointF& point) const {
    const QRectF inner = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    const QRectF buttons(0, 0, windowButtonsWidth_, windowButtonsHeight_);
    return inner.contains(point) && !buttons.contains(point);
}

bool CWBlockEventsView::eventFilter(QObject* watched, QEvent* event) {
    // Input reaches its window first, then its widget (and the widget's parents); deciding again on
    // a later stop gives the same answer.
    if (!blocking_ || !isBlockedKind(event)) return false;
    QWindow* eventWindow = nullptr;
    // The application filter sees events for windows and for widgets; both are reduced to the
    // top-level QWindow so that one comparison tells whether the event belongs to the overlay's
    // window.
    if (watched->isWindowType()) {
        eventWindow = static_cast<QWindow*>(watched);
    } else if (watched->isWidgetType()) {
        eventWindow = static_cast<QWidget*>(watched)->window()->windowHandle();
    } else {
        return false;
    }
    QWidget* own = window();
    const bool inOwnWindow = own && eventWindow == own->windowHandle();
    // Done before the swallowing is decided, so a left click on the covered area still activates
    // the window although no widget gets the press.
    if (inOwnWindow && event->type() == QEvent::MouseButtonPress && !own->isActiveWindow()) {
        const auto* press = static_cast<const QMouseEvent*>(event);
        if (press->button() == Qt::LeftButton) own->activateWindow();
    }
    // Leave events carry no position, so the cursor's stands in for it; the other blocked kinds
    // bring their own.
    QPoint global = QCursor::pos();
    if (event->isSinglePointEvent()) global = static_cast<const QSinglePointEvent*>(event)->globalPosition().toPoint();
    return inOwnWindow && isVisible() && swallows(QPointF(mapFromGlobal(global)));
}

// ---- CWScrollView

CWScrollView::CWScrollView(QWidget* parent) : QScrollArea(parent) {
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &CWScrollView::reflectScrolledClipView);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &CWScrollView::reflectScrolledClipView);
}

void CWScrollView::setHideAtScrollView(QWidget* view) {
    hideAtScrollView_ = view;
    // Applied at once, so that a new companion matches the current scroll position without waiting
    // for a signal.
    reflectScrolledClipView();
}

void CWScrollView::reflectScrolledClipView() {
    if (!hideAtScrollView_) return;
    hideAtScrollView_->setVisible(verticalScrollBar()->value() > 0);
}

// ---- CWAlertBox

CWAlertBox::CWAlertBox(QWidget* parent) : QFrame(parent) {}

// Example: text 43.2 wide gives 44 + 10 = 54 with radius 6, but 60 with radius 30, where the two
// corners need more than the text.
double CWAlertBox::widthFor(double textWidth, double cornerRadius) {
    return std::max(std::ceil(textWidth) + 10.0, 2.0 * cornerRadius);
}

void CWAlertBox::setAlertMessage(const QString& message) {
    // QString compares null and empty as equal, yet setUpBox() treats them differently, so a
    // switch between the two counts as a change.
    if (message == alertMessage_ && message.isNull() == alertMessage_.isNull()) return;
    alertMessage_ = message;
    setUpBox();
}

QLabel* CWAlertBox::alertTextField() {
    if (!label_) {
        auto* label = new QLabel(this);  // owned by the box
        label->setFont(titleFont_);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setAttribute(Qt::WA_TranslucentBackground);
        label->setVisible(true);  // a child made after its parent was shown stays hidden unless told
        // Must be set before colourLabel(), which does nothing without a label.
        label_ = label;
        colourLabel();
    }
    return label_;
}

void CWAlertBox::setTextColor(std::optional<DynamicColor> color) {
    textColor_ = std::move(color);
    colourLabel();
}

void CWAlertBox::colourLabel() {
    if (!label_) return;
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, textColor_ ? textColor_->resolved(this) : QColor(Qt::white));
    label_->setPalette(palette);
}

void CWAlertBox::setFillColor(std::optional<DynamicColor> color) {
    fillColor_ = std::move(color);
    update();
}

void CWAlertBox::setCornerRadius(double radius) {
    cornerRadius_ = radius;
    update();
}

void CWAlertBox::setTitleFont(const QFont& font) {
    titleFont_ = font;
    if (label_) label_->setFont(font);
}

// Null and empty both hide the box, but null stops there and leaves an existing label and the
// width as they were. The width is set before the label is placed, because centring reads width();
// the explicit placeLabel() also covers a width that did not change and so brings no resize event.
void CWAlertBox::setUpBox() {
    setVisible(!alertMessage_.isEmpty());
    if (alertMessage_.isNull()) return;
    QLabel* label = alertTextField();
    label->setText(alertMessage_);
    label->adjustSize();
    recalculateWidth();
    placeLabel();
}

void CWAlertBox::recalculateWidth() {
    const double textWidth = QFontMetricsF(titleFont_).horizontalAdvance(alertMessage_);
    // The outer rounding matters when the radius decides: 6.3 gives 12.6, hence 13.
    setFixedWidth(int(std::ceil(widthFor(textWidth, cornerRadius_))));
}

void CWAlertBox::placeLabel() {
    if (!label_) return;
    const QSize size = label_->sizeHint();
    // Centred, one above the middle.
    label_->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2 - 1, size.width(), size.height());
}

void CWAlertBox::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    placeLabel();
}

bool CWAlertBox::event(QEvent* event) {
    const bool handled = QFrame::event(event);
    // Qt hides a widget when its parent changes, so the visibility is set again from the message.
    if (event->type() == QEvent::ParentChange && parentWidget()) setUpBox();
    // The message follows the look.
    if (event->type() == QEvent::PaletteChange) colourLabel();
    return handled;
}

// The base class is not called, so no QFrame border is drawn; without a fill colour only the label
// shows.
void CWAlertBox::paintEvent(QPaintEvent*) {
    if (!fillColor_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    painter.fillPath(path, fillColor_->resolved(this));
}

// ---- CWTableHeaderView

CWTableHeaderView::CWTableHeaderView(Qt::Orientation orientation, QWidget* parent) : QHeaderView(orientation, parent) {}

void CWTableHeaderView::setBackgroundColor(std::optional<DynamicColor> color) {
    backgroundColor_ = std::move(color);
    viewport()->update();
}

void CWTableHeaderView::setTextColor(std::optional<DynamicColor> color) {
    textColor_ = std::move(color);
    viewport()->update();
}

void CWTableHeaderView::paintEvent(QPaintEvent* event) {
    // Fills the area beyond the last section as well. The painter's scope must end before the base
    // call, which opens its own painter on the same viewport.
    if (backgroundColor_) {
        QPainter painter(viewport());
        painter.fillRect(viewport()->rect(), backgroundColor_->resolved(this));
    }
    QHeaderView::paintEvent(event);
}

void CWTableHeaderView::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (!rect.isValid()) return;
    // The painter is shared by the sections, so the font and pen set here must not leak into the
    // next one.
    painter->save();
    if (backgroundColor_) painter->fillRect(rect, backgroundColor_->resolved(this));
    const QAbstractItemModel* itemModel = model();
    if (itemModel) {
        const QString title = itemModel->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
        const QVariant alignment = itemModel->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole);
        const QVariant fontValue = itemModel->headerData(logicalIndex, orientation(), Qt::FontRole);
        // Without a font from the model the variant is invalid and cannot convert, which selects
        // the header's own font.
        painter->setFont(fontValue.canConvert<QFont>() ? fontValue.value<QFont>() : font());
        painter->setPen(textColor_ ? textColor_->resolved(this) : palette().color(QPalette::WindowText));
        // An alignment from the model is taken as it is; vertical centring is added only to the
        // default.
        const Qt::Alignment align =
            alignment.isValid() ? Qt::Alignment(alignment.toInt()) : (defaultAlignment() | Qt::AlignVCenter);
        const int padding = style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, this);
        painter->drawText(rect.adjusted(padding, 0, -padding, 0), int(align) | Qt::TextSingleLine, title);
    }
    painter->restore();
}

}  // namespace app
