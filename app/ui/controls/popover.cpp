/*
 * Shows a view in a small window beside another widget, with a triangular pointer aimed at that
 * widget, and keeps it there as the widget moves. CWPopover makes the window, picks a side, moves
 * the content in and shows it; its event filter then repositions the window, and close hands the
 * content back to its former parent. CWPopoverView draws box and pointer, while CWPopoverWindow
 * watches the application's input and closes on a press elsewhere. An edge names the popover's
 * side that carries the pointer, so left puts the popover to the right of the widget.
 */
#include "app/ui/controls/popover.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QSinglePointEvent>
#include <QPainter>
#include <QPolygonF>
#include <QScreen>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <optional>
#include <cstdlib>

#include "app/ui/controls/windows.h"

#ifdef QUILLON_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#endif

namespace app {

namespace {

// Qt sends the second press of a double click as MouseButtonDblClick, so both types count as
// presses.
bool isMousePress(const QEvent* event) {
    return event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
}

bool isInputEvent(const QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
            return true;
        default:
            return false;
    }
}

#ifdef QUILLON_HAVE_XCB
// The screen number of the display Qt connected to (DISPLAY=host:display.screen; 0 when absent).
int x11ScreenNumber() {
    // The dot is looked for after the last colon because a host name may hold dots too: in
    // "my.host:0.1" the colon is at 7 and the dot at 9, which gives screen 1. ":0" has no dot and
    // gives 0.
    const QByteArray display = qgetenv("DISPLAY");
    const int colon = display.lastIndexOf(':');
    const int dot = display.indexOf('.', colon < 0 ? 0 : colon);
    bool ok = false;
    const int screen = dot < 0 ? 0 : display.mid(dot + 1).toInt(&ok);
    return ok ? screen : 0;
}

// Asks the X server, waiting for each reply, which is allocated memory to be freed here. The 1
// means "only if it exists", so asking does not create the atom. A failed request counts as not
// owned.
bool xcbSelectionOwned(xcb_connection_t* connection, const QByteArray& selection) {
    const xcb_intern_atom_cookie_t atomCookie = xcb_intern_atom(connection, 1, uint16_t(selection.size()), selection.constData());
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(connection, atomCookie, nullptr);
    if (!atom) return false;
    const xcb_atom_t name = atom->atom;
    std::free(atom);
    if (name == XCB_ATOM_NONE) return false;  // nobody ever made the atom: no owner
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, name), nullptr);
    if (!owner) return false;
    const bool owned = owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}
#endif

QList<QRectF> screenFrames() {
    QList<QRectF> frames;
    for (const QScreen* screen : QGuiApplication::screens()) frames.push_back(QRectF(screen->geometry()));
    return frames;
}

}  // namespace

// ---- CWPopoverView

CWPopoverView::CWPopoverView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TranslucentBackground); }

void CWPopoverView::setEdge(unsigned edge) {
    edge_ = edge;
    update();
}

// Measured from the middle of the pointer's side, positive to the right or downwards. pointerTip
// limits it, so a large value is accepted here.
void CWPopoverView::setPointerOffset(double offset) {
    pointerOffset_ = offset;
    update();
}

void CWPopoverView::setBorderRadius(int radius) {
    borderRadius_ = radius;
    update();
}

void CWPopoverView::setTriangleSize(double size) {
    triangleSize_ = size;
    update();
}

// With no colour paintEvent draws neither the fill nor the outline.
void CWPopoverView::setBackgroundColor(std::optional<DynamicColor> color) {
    backgroundColor_ = std::move(color);
    update();
}

// Half the diagonal: 250 for a view of 300 by 400. startReveal widens its last ellipse by this
// much.
double CWPopoverView::circumscribedCircleRadius() const {
    const double w = width() / 2.0;
    const double h = height() / 2.0;
    return std::sqrt(w * w + h * h);
}

// The box is inset by the triangle's size on all four sides, not just the pointer's, so its size
// stays the same when the edge changes. The tip touches the widget's border; any other edge value
// means no pointer.
std::optional<QPointF> CWPopoverView::pointerTip() const {
    const double t = triangleSize_;
    const QRectF box = QRectF(rect()).adjusted(t, t, -t, -t);
    // The pointer's middle along its side, kept on the side's straight part.
    const auto along = [&](double side) {
        // Leaves room for the rounded corner and half the triangle's base. With a side of 200,
        // radius 5 and triangle 10 the reach is 85, so an offset of 120 puts the tip at 185. The
        // lower limit of 0 keeps the clamp's bounds in order on a short side.
        const double reach = std::max(0.0, side / 2 - borderRadius_ - t);
        return side / 2 + std::clamp(pointerOffset_, -reach, reach);
    };
    switch (edge_) {
        case PopoverEdge::left: return QPointF(box.x() - t, box.y() + along(box.height()));
        case PopoverEdge::bottom: return QPointF(box.x() + along(box.width()), box.y() + box.height() + t);
        case PopoverEdge::right: return QPointF(box.x() + box.width() + t, box.y() + along(box.height()));
        case PopoverEdge::top: return QPointF(box.x() + along(box.width()), box.y() - t);
        default: return std::nullopt;
    }
}

// The one outline used for the fill, the line round an opaque popover and the window's mask, so
// the three agree. It depends on size, edge, offset, radius and triangle size; after a change to
// these the window needs setShape again.
QPainterPath CWPopoverView::shapePath() const {
    const double t = triangleSize_;
    const QRectF box = QRectF(rect()).adjusted(t, t, -t, -t);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    path.addRoundedRect(box, borderRadius_, borderRadius_);
    const std::optional<QPointF> tip = pointerTip();
    if (!tip) return path;
    // The pointer's base lies on its side, t back from the tip.
    QPolygonF pointer;
    // For the left edge with t 10 and the tip at (0, 50), back is (10, 0) and across (0, 10), so
    // the base runs from (10, 60) to (10, 40): twice as wide as the pointer is deep.
    const QPointF back = edge_ == PopoverEdge::left ? QPointF(t, 0) : edge_ == PopoverEdge::right ? QPointF(-t, 0)
                         : edge_ == PopoverEdge::top ? QPointF(0, t) : QPointF(0, -t);
    const QPointF across = back.x() != 0 ? QPointF(0, t) : QPointF(t, 0);
    pointer << *tip << *tip + back + across << *tip + back - across << *tip;
    path.addPolygon(pointer);
    return path;
}

// The middle of the pointer's side, from which the reveal grows. The pointer's offset is not
// counted in.
QPointF CWPopoverView::revealOrigin() const {
    const double w = width();
    const double h = height();
    switch (edge_) {
        case PopoverEdge::left: return {0, h / 2};
        case PopoverEdge::bottom: return {w / 2, h};
        case PopoverEdge::right: return {w, h / 2};
        case PopoverEdge::top: return {w / 2, 0};
        default: return {0, 0};
    }
}

void CWPopoverView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (backgroundColor_) painter.fillPath(shapePath(), backgroundColor_->resolved(this));
    // An opaque pop-over window is cut to the outline and its shadow cannot show: a line along the
    // outline sets it off from the window under it instead (half of it lies outside the cut).
    const auto* popoverWindow = qobject_cast<const CWPopoverWindow*>(window());
    if (backgroundColor_ && popoverWindow && !popoverWindow->isTranslucent()) {
        const auto& separator = Color::Common::separator();
        painter.setPen(QPen(separator ? separator->resolved(this) : palette().color(QPalette::Mid), 2.0));
        painter.setBrush(Qt::NoBrush);
        // simplified merges box and pointer into one outline, so that no line crosses the
        // pointer's base.
        painter.drawPath(shapePath().simplified());
    }
}

// Runs after the base class has handled the change, for any new parent that is not null, so the
// return to the former parent passes here as well. The shadow is made the first time and kept
// after that.
bool CWPopoverView::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ParentChange && parentWidget()) {
        // The layer's shadow, at 0.3 opacity.
        if (!graphicsEffect()) {
            auto* shadow = new QGraphicsDropShadowEffect(this);  // owned by the view
            shadow->setColor(QColor(0, 0, 0, qRound(255 * 0.3)));
            shadow->setBlurRadius(std::max(4.0, triangleSize_));
            shadow->setOffset(0, 1);
            setGraphicsEffect(shadow);
        }
        if (animated_) startReveal();
    }
    return handled;
}

// Uncovers the view through an elliptical mask that grows from the pointer's side. A view of 300
// by 400 ends with an ellipse 800 wide and 900 high starting at (-250, -250), which takes in the
// corners. The duration is kept in seconds and converted to milliseconds.
void CWPopoverView::startReveal() {
    if (reveal_) reveal_->stop();
    const double r = circumscribedCircleRadius();
    const QRectF end = QRectF(rect()).adjusted(-r, -r, r, r);
    auto* animation = new QVariantAnimation(this);  // owned by the view, deleted when done
    animation->setObjectName(QStringLiteral("CircleAnimation"));
    animation->setDuration(int(std::lround(animationDuration_ * 1000.0)));
    animation->setStartValue(QRectF(revealOrigin(), QSizeF(0, 0)));
    animation->setEndValue(end);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        setMask(QRegion(value.toRectF().toAlignedRect(), QRegion::Ellipse));
    });
    // The end ellipse covers the whole view: it stays open.
    connect(animation, &QVariantAnimation::finished, this, [this] { clearMask(); });
    // Set before the animation starts, so that the view is not painted whole ahead of the first
    // step.
    setMask(QRegion(QRect(revealOrigin().toPoint(), QSize(1, 1)), QRegion::Ellipse));
    reveal_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// ---- CWPopoverWindow

CWPopoverWindow::CWPopoverWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint), translucent_(compositingAvailable()) {
    // Whether the desktop composites is asked once, as the window is made, and setShape goes by
    // that answer from then on. The attribute has to be set before the native window exists.
    if (translucent_) setAttribute(Qt::WA_TranslucentBackground);
    // Showing the popover leaves the active window, and with it the keyboard focus, where it was.
    setAttribute(Qt::WA_ShowWithoutActivating);
    markOwnWindow(this);
}

// True when the desktop can blend a window with transparent parts. Wayland composites by design;
// under X11 it depends on a running manager. Other platforms, and xcb in a build without its
// support, get false and so an opaque window cut to shape.
bool CWPopoverWindow::compositingAvailable() {
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))) return true;
#ifdef QUILLON_HAVE_XCB
    if (platform == QLatin1String("xcb")) {
        const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        if (!connection) return false;
        // A compositing manager owns the selection _NET_WM_CM_S<screen number> (EWMH).
        return xcbSelectionOwned(connection, "_NET_WM_CM_S" + QByteArray::number(x11ScreenNumber()));
    }
#endif
    return false;
}

// A translucent window needs no cut, since its unpainted parts show what lies below. Otherwise the
// outline is rounded to whole pixels and becomes the mask; an empty shape lifts the mask.
void CWPopoverWindow::setShape(const QPainterPath& shape) {
    if (translucent_) return;
    if (shape.isEmpty()) {
        clearMask();
        return;
    }
    setMask(QRegion(shape.toFillPolygon().toPolygon(), Qt::WindingFill));
}

CWPopoverWindow::~CWPopoverWindow() { removeEventsMonitors(); }

// monitoring_ makes this and removeEventsMonitors harmless to repeat. Without it a second call
// would connect again and lose hold of the first connection. A filter on the application object
// sees events bound for the other objects of its thread.
void CWPopoverWindow::setupEventsMonitors() {
    if (monitoring_) return;
    monitoring_ = true;
    qApp->installEventFilter(this);
    // Presses in other applications cannot be seen; the application losing activation stands for them.
    globalMonitor_ = connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) handleGlobalEvent();
    });
}

void CWPopoverWindow::removeEventsMonitors() {
    if (!monitoring_) return;
    monitoring_ = false;
    qApp->removeEventFilter(this);
    disconnect(globalMonitor_);
}

// The monitors go first, so that nothing that happens during close comes back here. close merely
// hides the window: CWPopover still holds it, with the content inside, until its own close or the
// next present.
void CWPopoverWindow::handleGlobalEvent() {
    if (!closeOnFocusLost_) return;
    removeEventsMonitors();
    close();
}

// A press inside the popover has the popover's own window handle and leaves it open. The handler
// runs after the closing, so it is also told of the press that closed the popover.
void CWPopoverWindow::handleEvent(QWindow* window, QEvent* event) {
    if (isMousePress(event) && window != windowHandle() && closeOnFocusLost_) {
        removeEventsMonitors();
        close();
    }
    if (eventsHandler_) eventsHandler_(event);
}

// Returns false on every path, so events are observed and not swallowed: the click that closes the
// popover still acts on the control it hit. Objects that are neither windows nor widgets are
// passed over.
bool CWPopoverWindow::eventFilter(QObject* watched, QEvent* event) {
    if (!monitoring_ || !isInputEvent(event)) return false;
    QWindow* window = nullptr;
    if (watched->isWindowType()) {
        window = static_cast<QWindow*>(watched);
    } else if (watched->isWidgetType()) {
        window = static_cast<QWidget*>(watched)->window()->windowHandle();
    } else {
        return false;
    }
    // One input event reaches its window, then its widget and the widget's parents: see it once.
    const auto* input = static_cast<const QInputEvent*>(event);
    QPointF position;
    if (event->isSinglePointEvent()) position = static_cast<const QSinglePointEvent*>(event)->globalPosition();
    // A press passed from a button to its parent keeps its type, time stamp and global position,
    // so the second sighting equals the first and is dropped. Key events have no position and
    // compare with the default one.
    const SeenEvent seen{event->type(), input->timestamp(), position};
    if (lastSeen_ && *lastSeen_ == seen) return false;
    lastSeen_ = seen;
    handleEvent(window, event);
    return false;
}

// ---- CWPopover

CWPopover::CWPopover(QObject* parent) : QObject(parent) {}

// The observers are cut first, then close gives the content back to its home if that still exists.
CWPopover::~CWPopover() {
    disconnect(relativeViewObserver_);
    disconnect(contentHomeObserver_);
    close();
}

bool CWPopover::isVisible() const { return window_ && window_->isVisible(); }

// A null view changes nothing, and a popover already open stays. Otherwise the old one is closed
// before the members are overwritten, because close needs them to return the earlier content,
// which may be the same view.
void CWPopover::present(CWPopoverView* content, QWidget* relativeView) {
    if (!relativeView) return;
    close();
    disconnect(relativeViewObserver_);
    relativeViewObserver_ = connect(relativeView, &QObject::destroyed, this, [this] { close(); });

    relativeView_ = relativeView;
    contentView_ = content;
    xOffset_ = content ? content->xOffset() : 0.0;
    edge_ = content ? content->edge() : 0;

    auto* window = new CWPopoverWindow(relativeView->window());  // a child window of the view's window
    // The size must be set before updateEdge, which tests whether a frame of this size fits on the
    // screen.
    window->resize(content ? content->size() : QSize());
    window_ = window;
    window->setupEventsMonitors();
    window->setCloseOnFocusLost(content && content->closeOnFocusLost());
    window->setEventsHandler(eventsHandler_);
    // Kept because updateEdge may change edge_: it is the first choice when another side is
    // sought, and close puts it back on the content.
    originalEdge_ = edge_;

    // The side comes first, as the origin depends on it. Both come before the content changes
    // parent, because its reveal starts then and grows from the side chosen here. Later moves
    // shift the popover but do not choose the side again.
    updateEdge();
    updatePopoverOrigin();

    if (content) {
        contentHome_ = content->parentWidget();
        // A widget reports its destruction before it deletes its children (the relative view
        // among them, which closes this popover): the content must not go back into it then.
        disconnect(contentHomeObserver_);
        if (contentHome_) contentHomeObserver_ = connect(contentHome_, &QObject::destroyed, this, [this] { contentHome_ = nullptr; });
        content->setParent(window);  // the view enters its new parent here and may start its reveal
        content->move(0, 0);
        content->show();
        window->setShape(content->shapePath());
    }
    show();
}

void CWPopover::show() {
    // Follow the view and every widget it lies in up to its window (a container that moves
    // carries the view along without moving it within its parent), and the content's size, from
    // before the window shows: content that was never shown gets its size from its layout only then.
    const auto follow = [this](QObject* object) {
        if (!object) return;
        object->installEventFilter(this);
        followed_.push_back(object);
    };
    for (QWidget* widget = relativeView_; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) follow(widget);
    follow(contentView_);
    window_->show();
    window_->raise();
}

// Objects destroyed in the meantime read as null through QPointer and are skipped.
void CWPopover::stopFollowing() {
    for (const QPointer<QObject>& object : followed_) {
        if (object) object->removeEventFilter(this);
    }
    followed_.clear();
}

// Can be called with nothing open. The content gets back its own edge and a centred pointer, so
// that the next present starts from the side it asked for and not from the one the screen forced.
void CWPopover::close() {
    stopFollowing();
    if (contentView_) {
        contentView_->setEdge(originalEdge_);
        contentView_->setPointerOffset(0);
    }
    if (!window_) return;
    window_->removeEventsMonitors();
    window_->close();
    // Content that has been moved to another parent meanwhile is left there. It is hidden first,
    // so that it does not appear inside its home.
    if (contentView_ && contentView_->parentWidget() == window_) {
        contentView_->hide();
        // Without its home (going away) the content goes with the window.
        if (contentHome_) contentView_->setParent(contentHome_);
    }
    // Deleted later because close may be running inside an event that the window or its content is
    // still handling.
    window_->deleteLater();
    window_ = nullptr;
}

// The order matters: the origin is worked out from the window's size, so the window takes the
// content's size first, and the mask comes last because the new origin may shift the pointer. The
// event itself goes on to its object.
bool CWPopover::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            if (window_ && watched == contentView_ && event->type() == QEvent::Resize) window_->resize(contentView_->size());
            updatePopoverOrigin();
            if (window_ && contentView_) window_->setShape(contentView_->shapePath());
            break;
        default:
            break;
    }
    return false;
}

// In global coordinates. Empty while the view's window has no native window.
QRectF CWPopover::relativeViewRect() const {
    if (!relativeView_ || !relativeView_->window()->windowHandle()) return {};
    return QRectF(QPointF(relativeView_->mapToGlobal(QPoint(0, 0))), QSizeF(relativeView_->size()));
}

// Centres the window on the view's side. For a view at (100, 100) of 80 by 20 and a window of 200
// by 150, top gives (40, 120), just below the view, and left gives (180, 35), just right of it.
// xOffset is added whatever the edge; an unknown edge starts from the current origin.
QPointF CWPopover::originFor(unsigned edge, const QRectF& relativeRect, const QSizeF& windowSize, double xOffset,
                             const QPointF& currentOrigin) {
    const QRectF& r = relativeRect;
    const QSizeF& w = windowSize;
    QPointF origin = currentOrigin;
    switch (edge) {
        case PopoverEdge::left:
            origin = {r.x() + r.width(), r.y() + r.height() * 0.5 - w.height() * 0.5};
            break;
        case PopoverEdge::bottom:
            origin = {r.x() + r.width() * 0.5 - w.width() * 0.5, r.y() - w.height()};
            break;
        case PopoverEdge::right:
            origin = {r.x() - w.width(), r.y() + r.height() * 0.5 - w.height() * 0.5};
            break;
        case PopoverEdge::top:
            origin = {r.x() + r.width() * 0.5 - w.width() * 0.5, r.y() + r.height()};
            break;
        default:
            break;
    }
    origin.rx() += xOffset;
    return origin;
}

// The middle of the frame's pointer side, before any push along the screen.
QPointF CWPopover::trianglePositionFor(unsigned edge, const QRectF& p) {
    switch (edge) {
        case PopoverEdge::left: return {p.x(), p.y() + p.height() * 0.5};
        case PopoverEdge::bottom: return {p.x() + p.width() * 0.5, p.y() + p.height()};
        case PopoverEdge::right: return {p.x() + p.width(), p.y() + p.height() * 0.5};
        case PopoverEdge::top: return {p.x() + p.width() * 0.5, p.y()};
        default: return {0, 0};
    }
}

// Uses the first screen that holds the pointer and meets the frame; with none the edge stays.
// Later tests override earlier ones, so top wins over bottom, then right, then left. On a screen
// 800 high, a top frame from 700 to 850 passes the bottom and becomes bottom, which puts the
// popover above the view.
unsigned CWPopover::chooseEdge(unsigned edge, const QRectF& frame, const QPointF& pointer, const QList<QRectF>& screens) {
    for (const QRectF& screen : screens) {
        if (!screen.contains(pointer) || !screen.intersects(frame)) continue;
        unsigned chosen = edge;
        if (screen.left() > frame.left()) chosen = PopoverEdge::left;
        if (frame.right() > screen.right()) chosen = PopoverEdge::right;
        if (frame.bottom() > screen.bottom()) chosen = PopoverEdge::bottom;
        if (screen.top() > frame.top()) chosen = PopoverEdge::top;
        return chosen;
    }
    return edge;
}

QPointF CWPopover::popoverOriginForRelativeView() const {
    const QRectF frame = window_ ? QRectF(window_->geometry()) : QRectF();
    return originFor(edge_, relativeViewRect(), frame.size(), xOffset_, frame.topLeft());
}

QPointF CWPopover::trianglePosition() const {
    const QSizeF size = window_ ? QSizeF(window_->size()) : QSizeF();
    return trianglePositionFor(edge_, QRectF(popoverOriginForRelativeView(), size));
}

// The screen under the view's centre, or the widget's own when the centre lies on none. An empty
// result makes the callers leave out their fitting to the screen.
QRectF CWPopover::viewScreen() const {
    if (!relativeView_) return {};
    const QRectF view = relativeViewRect();
    const QScreen* screen = QGuiApplication::screenAt(view.center().toPoint());
    if (!screen) screen = relativeView_->screen();
    return screen ? QRectF(screen->geometry()) : QRectF();
}

// chooseEdge looks at the overflow of one frame and does not check that the new side fits. If it
// does not, the sides are tried in turn, the requested one first, then the chosen one. If none
// passes either test, chooseEdge's answer stands.
void CWPopover::updateEdge() {
    const QSizeF size = window_ ? QSizeF(window_->size()) : QSizeF();
    const QRectF frame(popoverOriginForRelativeView(), size);
    edge_ = chooseEdge(edge_, frame, trianglePosition(), screenFrames());
    const QRectF screen = viewScreen();
    if (window_ && !screen.isEmpty()) {
        const QRectF view = relativeViewRect();
        const auto frameFor = [&](unsigned edge) { return QRectF(originFor(edge, view, size, xOffset_, {}), size); };
        const unsigned edges[] = {originalEdge_, edge_, PopoverEdge::left, PopoverEdge::bottom, PopoverEdge::right, PopoverEdge::top};
        const auto first = [&](const auto& holds) -> std::optional<unsigned> {
            for (const unsigned edge : edges) {
                // Keeps out an edge value beyond the four sides, for which originFor would return
                // a frame unrelated to the view.
                if (edge <= PopoverEdge::top && holds(frameFor(edge), edge)) return edge;
            }
            return std::nullopt;
        };
        // Whole on the screen; else across its side, to be pushed along it.
        const auto whole = [&](const QRectF& box, unsigned) { return screen.contains(box); };
        // Tests the direction away from the view, where a push would slide the popover over the
        // view. An overflow along the side can be pushed away.
        const auto across = [&](const QRectF& box, unsigned edge) {
            return edge == PopoverEdge::left || edge == PopoverEdge::right ? box.left() >= screen.left() && box.right() <= screen.right()
                                                                           : box.top() >= screen.top() && box.bottom() <= screen.bottom();
        };
        // Take a screen of 1000 by 800, a view at (950, 10) of 40 by 20 and a popover of 300 by
        // 200 asked for at top. chooseEdge turns to right, whose frame starts at y -80. No side
        // fits whole, but top fits across, from 30 to 230, and is taken again.
        if (!screen.contains(frameFor(edge_))) {
            if (const auto fits = first(whole)) {
                edge_ = *fits;
            } else if (const auto pushed = first(across)) {
                edge_ = *pushed;
            }
        }
    }
    if (contentView_) contentView_->setEdge(edge_);
}

void CWPopover::updatePopoverOrigin() {
    if (!window_) return;
    QPointF origin = popoverOriginForRelativeView();
    // Pushed inside the view's screen; the pointer moves back by as much, to stay at the view.
    double pointerOffset = 0;
    if (const QRectF screen = viewScreen(); !screen.isEmpty()) {
        const QSizeF size(window_->size());
        // The inner max covers a window larger than the screen: the clamp's bounds stay in order
        // and the window is held at the left or top.
        const QPointF pushed(std::clamp(origin.x(), screen.left(), std::max(screen.left(), screen.right() - size.width())),
                             std::clamp(origin.y(), screen.top(), std::max(screen.top(), screen.bottom() - size.height())));
        // In the example in updateEdge x is pushed from 820 to 700, so the offset is 120. The
        // pointer then sits 270 into the window, at 970, the middle of the view.
        pointerOffset = edge_ == PopoverEdge::left || edge_ == PopoverEdge::right ? origin.y() - pushed.y() : origin.x() - pushed.x();
        origin = pushed;
    }
    if (contentView_) contentView_->setPointerOffset(pointerOffset);
    window_->move(origin.toPoint());
}

}  // namespace app
