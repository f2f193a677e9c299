#pragma once

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/ui/controls/palette.h"

#include <QVariantAnimation>

namespace app {

// The side of a popover box that carries the pointer (AppKit's rectangle edges): left, bottom,
// right, top as seen on screen. The box then stands right of, above, left of or below the view it
// points at. Any other value draws no pointer.
namespace PopoverEdge {
constexpr unsigned left = 0;
constexpr unsigned bottom = 1;
constexpr unsigned right = 2;
constexpr unsigned top = 3;
}  // namespace PopoverEdge

// The content of a popover: a filled box with rounded corners and a triangular pointer on one
// side, which can reveal itself with a circle growing from the pointer. Screens lay it out with
// their content and set its properties, which are all zero, unset or false until set. Main
// thread only.
class CWPopoverView : public QWidget {
    Q_OBJECT

public:
    explicit CWPopoverView(QWidget* parent = nullptr);

    unsigned edge() const { return edge_; }
    void setEdge(unsigned edge);
    int borderRadius() const { return borderRadius_; }
    void setBorderRadius(int radius);
    // The pointer's height; the box is inset by it on every side.
    double triangleSize() const { return triangleSize_; }
    void setTriangleSize(double size);
    // How far the pointer lies from the middle of its side (rightward or downward), as far as the
    // side's straight part reaches: set while the box is pushed along that side to stay on screen.
    double pointerOffset() const { return pointerOffset_; }
    void setPointerOffset(double offset);
    // Horizontal shift of the popover window from its computed place (the pointer stays).
    double xOffset() const { return xOffset_; }
    void setXOffset(double offset) { xOffset_ = offset; }
    const std::optional<DynamicColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<DynamicColor> color);
    // Reveal with the growing circle each time the view is put into a parent.
    bool isAnimated() const { return animated_; }
    void setAnimated(bool animated) { animated_ = animated; }
    double animationDuration() const { return animationDuration_; }
    void setAnimationDuration(double seconds) { animationDuration_ = seconds; }
    // The popover closes on a mouse press outside its window.
    bool closeOnFocusLost() const { return closeOnFocusLost_; }
    void setCloseOnFocusLost(bool close) { closeOnFocusLost_ = close; }

    // Half the diagonal of the view.
    double circumscribedCircleRadius() const;
    // The box and the pointer, in the view's coordinates.
    QPainterPath shapePath() const;
    // The tip of the pointer, in the view's coordinates: the middle of its side moved by the
    // pointer's offset; none for an edge that draws no pointer.
    std::optional<QPointF> pointerTip() const;
    // The middle of the pointer's side, where the reveal starts: (0, 0) for other edges.
    QPointF revealOrigin() const;
    // The running reveal; nullptr when none runs.
    const QVariantAnimation* reveal() const { return reveal_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void startReveal();

    unsigned edge_ = 0;
    int borderRadius_ = 0;
    double triangleSize_ = 0;
    double pointerOffset_ = 0;
    double xOffset_ = 0;
    std::optional<DynamicColor> backgroundColor_;
    bool animated_ = false;
    double animationDuration_ = 0;
    bool closeOnFocusLost_ = false;
    QPointer<QVariantAnimation> reveal_;
};

// The borderless, transparent child window that carries a popover's content. While its monitors
// are installed it watches every input event of the application: a mouse press in another window,
// or the application losing activation (a click in another application), closes it when
// closeOnFocusLost is set. Main thread only.
class CWPopoverWindow : public QWidget {
    Q_OBJECT

public:
    using EventsHandler = std::function<void(QEvent*)>;

    // A child window of parent (which must be a window).
    explicit CWPopoverWindow(QWidget* parent);
    ~CWPopoverWindow() override;

    bool closeOnFocusLost() const { return closeOnFocusLost_; }
    void setCloseOnFocusLost(bool close) { closeOnFocusLost_ = close; }
    // Called with every input event of the application while the monitors are installed.
    void setEventsHandler(EventsHandler handler) { eventsHandler_ = std::move(handler); }

    void setupEventsMonitors();
    void removeEventsMonitors();
    bool monitorsInstalled() const { return monitoring_; }
    // One input event, delivered to window: a mouse press elsewhere closes (when set); then the
    // events handler sees it.
    void handleEvent(QWindow* window, QEvent* event);
    // Something happened outside the application.
    void handleGlobalEvent();

    // Whether the windowing system composes windows, so that a window's transparent pixels show
    // what lies beneath it: always under Wayland, under X11 while a compositing manager runs.
    static bool compositingAvailable();
    // Whether the window is drawn translucent (where windows are composed). Otherwise it is
    // opaque and cut to the content's outline (setShape), since its transparent pixels would
    // show black.
    bool isTranslucent() const { return translucent_; }
    // The content's outline in the window's coordinates; an opaque window is cut to it.
    void setShape(const QPainterPath& shape);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct SeenEvent {
        QEvent::Type type;
        quint64 timestamp;
        QPointF position;
        bool operator==(const SeenEvent&) const = default;
    };

    bool closeOnFocusLost_ = false;
    std::optional<SeenEvent> lastSeen_;
    EventsHandler eventsHandler_;
    bool monitoring_ = false;
    QMetaObject::Connection globalMonitor_;
    bool translucent_ = false;
};

// Places a popover window beside a view of a screen (the relative view), moves the pointer to
// the side that keeps the box on screen, follows the view when it moves or resizes and closes the
// window. The box lies whole on the view's screen: where the side chosen for the screen does not
// hold it, the first side that does (its own first); where none does, it is pushed inside the
// screen along a side that fits across (its own first), its pointer still at the view. One content
// at a time: presenting again closes first. Main thread only.
class CWPopover : public QObject {
    Q_OBJECT

public:
    explicit CWPopover(QObject* parent = nullptr);
    ~CWPopover() override;

    // Shows content beside relativeView, at content's current size. Nothing at all happens when
    // relativeView is null. The window is a child of relativeView's window; the content view
    // goes into it and returns to its earlier parent, hidden, on close (the screen keeps owning
    // it); while that parent is being destroyed, the content goes with the window instead. The
    // popover closes when relativeView is destroyed.
    void present(CWPopoverView* content, QWidget* relativeView);
    // Takes the window down and gives the content view its configured edge back. A popover
    // without a window only restores the edge.
    void close();
    // Whether the window is on screen. A click that closed the window for focus loss leaves the
    // popover presented but not visible until the next close() or present().
    bool isVisible() const;

    void setEventsHandler(CWPopoverWindow::EventsHandler handler) { eventsHandler_ = std::move(handler); }
    CWPopoverWindow* popoverWindow() const { return window_; }
    QWidget* relativeView() const { return relativeView_; }
    CWPopoverView* contentView() const { return contentView_; }
    unsigned edge() const { return edge_; }
    unsigned originalEdge() const { return originalEdge_; }

    // The window's place for the relative view's rectangle on screen (y grows downward), from
    // edge: right of it, above it, left of it or below it, centred on the other axis; any
    // other edge keeps currentOrigin. xOffset is added to x for every edge.
    static QPointF originFor(unsigned edge, const QRectF& relativeRect, const QSizeF& windowSize, double xOffset,
                             const QPointF& currentOrigin);
    // The middle of the pointer's side of frame; (0, 0) for other edges.
    static QPointF trianglePositionFor(unsigned edge, const QRectF& frame);
    // The edge for a box at frame whose pointer is at pointer: on the first screen that holds
    // the pointer and meets the frame, a box past the screen's left gets left, past its right
    // right, past its bottom bottom, past its top top, the later tests winning; without such a
    // screen, edge.
    static unsigned chooseEdge(unsigned edge, const QRectF& frame, const QPointF& pointer, const QList<QRectF>& screens);

    QRectF relativeViewRect() const;
    QPointF popoverOriginForRelativeView() const;
    QPointF trianglePosition() const;
    void updateEdge();
    void updatePopoverOrigin();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show();
    void stopFollowing();
    // The area of the screen that shows the relative view; empty without one.
    QRectF viewScreen() const;

    CWPopoverWindow::EventsHandler eventsHandler_;
    QPointer<CWPopoverWindow> window_;
    QPointer<QWidget> relativeView_;
    QPointer<CWPopoverView> contentView_;
    QPointer<QWidget> contentHome_;  // the content view's parent before presentation
    QList<QPointer<QObject>> followed_;
    QMetaObject::Connection relativeViewObserver_;
    QMetaObject::Connection contentHomeObserver_;
    unsigned edge_ = 0;
    double xOffset_ = 0;
    unsigned originalEdge_ = 0;
};

}  // namespace app
