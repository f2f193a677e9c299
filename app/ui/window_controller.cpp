#include "app/ui/window_controller.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include <algorithm>

#include "app/ui/controls/palette.h"
#include "app/ui/controls/windows.h"
#include "platform/dispatch/thread_check.h"

#ifdef QUILLON_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace app::ui {

namespace {

constexpr const char* kControllerProperty = "app.ui.windowController";

bool isOrdinaryWindow(const QWidget* widget) {
    if (!widget->isWindow()) return false;
    switch (widget->windowType()) {
        case Qt::Popup:
        case Qt::ToolTip:
        case Qt::SplashScreen:
        case Qt::Desktop: return false;
        default: return true;
    }
}

bool isShown(const QWidget* widget) { return widget && widget->isVisible() && !widget->isMinimized(); }

// Gives the X server's input focus to a shown window of ours, stamped with the server's current
// time. Qt asks with the time of the last event the program saw; where no window manager moves the
// keyboard, a focus given since by another program (with the current time) is newer, and the server
// ignores Qt's request: the window stays active in Qt while every key goes elsewhere. Where a
// window manager answers Qt's request, this asks for the same window.
void takeX11InputFocus([[maybe_unused]] QWidget* window) {
#ifdef QUILLON_HAVE_XCB
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    const auto id = xcb_window_t(window->winId());
    // Only a mapped window can take the focus (else the server answers with an error).
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
    const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attributes);
    if (!viewable) return;
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    xcb_flush(connection);
#endif
}

// A sheet's outline, over its content: in the dark look the sheet's surface and the dimmed window
// behind it are nearly the same colour, and the sheet would have no edge. Follows the sheet's
// size; takes no input.
class SheetEdge final : public QWidget {
public:
    explicit SheetEdge(QWidget* sheet) : QWidget(sheet) {
        setObjectName(QStringLiteral("sheetEdge"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(sheet->rect());
        sheet->installEventFilter(this);
        show();
        raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        if (watched == parentWidget() && event->type() == QEvent::ChildAdded) raise();
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        const auto& edge = Color::Common::sheetEdge();
        if (!edge) return;
        QPainter painter(this);
        painter.setPen(QPen(edge->resolved(this), 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    }
};

// Watches every window showing and hiding. A window remembers the window that was active when it
// showed (else its parent's window). After a window hid, on the next turn of the event loop (the
// modal loop has returned, the next window may have shown), that window becomes active again when
// nothing else holds the keyboard: no window is active, and no other window is shown modal or
// active. A window manager does this itself; without one the keyboard would stay on the root
// window.
class KeyboardReturn final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show && event->type() != QEvent::Hide) return false;
        if (!watched->isWidgetType()) return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (!isOrdinaryWindow(widget)) return false;
        if (event->type() == QEvent::Show) {
            remember(widget);
            return false;
        }
        // The window it opened over, should the one that was active then be gone as well (an
        // alert that opened over a progress window, which closed before it).
        QPointer<QWidget> under = widget->parentWidget() ? widget->parentWidget()->window() : nullptr;
        QTimer::singleShot(0, this, [closed = QPointer<QWidget>(widget), owner = activeBefore_.value(widget), under] {
            giveBack(closed, isShown(owner) ? owner : under);
        });
        return false;
    }

private:
    void remember(QWidget* widget) {
        QWidget* active = QApplication::activeWindow();
        if (active == widget || !isShown(active)) active = widget->parentWidget() ? widget->parentWidget()->window() : nullptr;
        if (!activeBefore_.contains(widget)) {
            connect(widget, &QObject::destroyed, this, [this, widget] { activeBefore_.remove(widget); });
        }
        activeBefore_.insert(widget, active);
    }

    static void giveBack(const QPointer<QWidget>& closed, const QPointer<QWidget>& owner) {
        if (closed && closed->isVisible()) return;  // shown again meanwhile
        if (!isShown(owner)) return;
        // Qt may take the owner for active again by itself (it asks the server, which may ignore
        // it): the owner is given the keyboard all the same; any other active window keeps it.
        if (QWidget* active = QApplication::activeWindow(); isShown(active) && active != owner) return;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top == owner || top == closed || !isShown(top)) continue;
            // The keyboard belongs there: given again with the server's time, as Qt may have
            // asked for another window of ours meanwhile (the closed window's parent).
            if (top->isModal() || top->isActiveWindow()) return WindowController::giveKeyboardTo(top);
        }
        // With the server's time: Qt's own request may carry an older one, which the X server
        // ignores where no window manager hands the keyboard out.
        WindowController::giveKeyboardTo(owner);
    }

    QHash<QWidget*, QPointer<QWidget>> activeBefore_;
};

}  // namespace

// ---- SheetOverlay

SheetOverlay::SheetOverlay(QWidget* parent, SheetEffect effect) : QWidget(parent), effect_(effect) {
    setAttribute(Qt::WA_NoSystemBackground);
    parent->installEventFilter(this);
    hide();
}

void SheetOverlay::cover() {
    setGeometry(parentWidget()->rect());
    show();
    raise();
}

void SheetOverlay::paintEvent(QPaintEvent*) {
    // Only translucent layers: the content under them is the window as it is now, drawn by its
    // own widgets, never a picture of an earlier moment.
    QPainter painter(this);
    if (effect_ == SheetEffect::blur) {
        QColor frost = palette().color(QPalette::Window);
        frost.setAlpha(110);
        painter.fillRect(rect(), frost);
    }
    painter.fillRect(rect(), QColor(0, 0, 0, effect_ == SheetEffect::dim ? 90 : 30));
}

bool SheetOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible()) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

// ---- WindowController

WindowController::WindowController(QObject* parent) : QObject(parent) {}

WindowController::~WindowController() {
    // The content controller and the window go with the controller.
    delete content_.data();
    delete window_.data();
}

void WindowController::giveKeyboardTo(QWidget* window) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (!window || !window->isVisible()) return;
    window->raise();
    window->activateWindow();
    takeX11InputFocus(window);
}

QWidget* WindowController::makeWindow() { return new QWidget; }  // owned by this controller

void WindowController::returnKeyboardWhenWindowsClose() {
    QUILLON_ASSERT_MAIN_THREAD();
    static bool installed = false;
    if (installed || !qApp) return;
    installed = true;
    qApp->installEventFilter(new KeyboardReturn(qApp));  // owned by the application
}

void WindowController::ensureWindow() {
    if (window_) return;
    returnKeyboardWhenWindowsClose();
    window_ = makeWindow();
    markOwnWindow(window_);
    window_->setProperty(kControllerProperty, QVariant::fromValue<QObject*>(this));
    window_->installEventFilter(this);
    if (!window_->layout()) {
        auto* layout = new QVBoxLayout(window_);  // owned by the window
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    windowDidLoad();
}

QWidget* WindowController::window() {
    QUILLON_ASSERT_MAIN_THREAD();
    ensureWindow();
    return window_;
}

WindowController* WindowController::of(const QWidget* widget) {
    if (!widget) return nullptr;
    const QWidget* top = widget->window();
    return qobject_cast<WindowController*>(top->property(kControllerProperty).value<QObject*>());
}

void WindowController::setContentViewController(ViewController* content) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (content == content_) return;
    ensureWindow();
    if (content_) {
        if (window_->isVisible()) content_->beginAppearance(false);
        if (content_->isViewLoaded()) window_->layout()->removeWidget(content_->view());
        if (window_->isVisible()) content_->endAppearance();
        delete content_.data();  // owned by this window controller
    }
    content_ = content;
    if (!content) return;
    content->setParent(this);
    window_->layout()->addWidget(content->view());
    if (window_->isVisible()) {
        content->beginAppearance(true);
        content->endAppearance();
    }
}

void WindowController::showWindow(QObject*) {
    QUILLON_ASSERT_MAIN_THREAD();
    ensureWindow();
    window_->show();
    if (window_->isMinimized()) window_->showNormal();
    window_->raise();
    window_->activateWindow();
}

void WindowController::close() {
    if (window_) window_->close();
}

bool WindowController::isWindowVisible() const { return window_ && window_->isVisible(); }

QWidget* WindowController::sheetOverlay() const { return overlay_; }

void WindowController::beginSheet(QWidget* sheetWindow) {
    QUILLON_ASSERT_MAIN_THREAD();
    ensureWindow();
    if (!overlay_) {
        overlay_ = new SheetOverlay(window_, effect_);  // owned by the window; reused for later sheets
        overlay_->setObjectName(QStringLiteral("sheetOverlay"));
    }
    overlay_->cover();
    ++sheetCount_;
    if (sheetWindow) {
        sheets_.append({sheetWindow, sheetWindow->size(), {}, window_->testAttribute(Qt::WA_KeyboardFocusChange)});
        placeSheet(sheets_.back());
        sheetWindow->installEventFilter(this);
        if (!sheetWindow->findChild<QWidget*>(QStringLiteral("sheetEdge"), Qt::FindDirectChildrenOnly)) {
            new SheetEdge(sheetWindow);  // owned by the sheet
        }
        // The window's own keys (Quit) work while the sheet has the keyboard.
        for (QAction* action : window_->actions()) sheetWindow->addAction(action);
        // The window can take no keys now: when it has the keyboard, the sheet takes it over.
        giveKeyboardToSheet();
    }
    windowWillBeginSheet();
}

void WindowController::endSheet(QWidget* sheetWindow) {
    QUILLON_ASSERT_MAIN_THREAD();
    if (sheetCount_ == 0) return;
    for (qsizetype i = sheets_.size() - 1; i >= 0; --i) {
        QWidget* attached = sheets_[i].window;
        if (attached && attached != sheetWindow) continue;
        if (attached) {
            attached->removeEventFilter(this);
            for (QAction* action : window_->actions()) attached->removeAction(action);
        }
        sheets_.removeAt(i);
    }
    if (--sheetCount_ == 0 && overlay_) overlay_->hide();
    windowDidEndSheet();
}

void WindowController::placeSheet(AttachedSheet& sheet) {
    if (!sheet.window || !window_) return;
    const QSize size = sheet.size;
    // A sheet hangs from the top of the window's content, under its menu bar, as it hangs from a
    // title bar: it covers no menu title.
    const QWidget* menuBar = window_->layout() ? window_->layout()->menuBar() : nullptr;
    const int top = menuBar && menuBar->isVisible() ? menuBar->geometry().bottom() + 1 : 0;
    const QPoint origin = window_->mapToGlobal(QPoint(0, top));
    const QRect proposed(origin.x() + (window_->width() - size.width()) / 2, origin.y(), size.width(), size.height());
    const QRect bounds(origin, window_->size() - QSize(0, top));
    QRect placed = willPositionSheet(proposed);
    // Inside the window: no larger than it, then moved in from whichever edge it crossed.
    placed.setSize(placed.size().boundedTo(bounds.size()).expandedTo(sheet.window->minimumSize()));
    placed.moveLeft(std::max(bounds.left(), std::min(placed.left(), bounds.right() + 1 - placed.width())));
    placed.moveTop(std::max(bounds.top(), std::min(placed.top(), bounds.bottom() + 1 - placed.height())));
    sheet.placed = placed.size();
    if (placed != sheet.window->geometry()) sheet.window->setGeometry(placed);
}

void WindowController::placeSheets() {
    for (AttachedSheet& sheet : sheets_) placeSheet(sheet);
}

void WindowController::giveKeyboardToSheet() {
    for (const AttachedSheet& sheet : sheets_) {
        if (!sheet.window) continue;
        // After the activation that brought the window forward has been handled (and after a
        // sheet being attached has been shown).
        QTimer::singleShot(0, sheet.window, [host = sheet.window, window = window_] {
            if (!host || !host->isVisible() || !window || !window->isActiveWindow()) return;
            giveKeyboardTo(host);
        });
        return;
    }
}

bool WindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_) {
        // A sheet that changed its own size (not to the size placing gave it) keeps that size and
        // is placed again.
        if (event->type() == QEvent::Resize) {
            for (AttachedSheet& sheet : sheets_) {
                if (sheet.window != watched || sheet.window->size() == sheet.placed) continue;
                sheet.size = sheet.window->size();
                placeSheet(sheet);
            }
        }
        // A sheet opened while the user worked the window by keyboard shows where its keyboard is
        // at once, as the window did, rather than after the first Tab.
        if (event->type() == QEvent::WindowActivate) {
            for (const AttachedSheet& sheet : sheets_) {
                if (sheet.window != watched || !sheet.byKeyboard) continue;
                sheet.window->setAttribute(Qt::WA_KeyboardFocusChange);
                if (QWidget* focus = sheet.window->focusWidget()) focus->update();
            }
        }
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        placeSheets();
        break;
    case QEvent::WindowActivate:
        giveKeyboardToSheet();
        break;
    case QEvent::Show:
        if (content_) {
            content_->beginAppearance(true);
            content_->endAppearance();
        }
        break;
    case QEvent::Hide:
        if (content_ && !window_->isMinimized()) {
            content_->beginAppearance(false);
            content_->endAppearance();
        }
        break;
    case QEvent::Close:
        windowWillClose();
        break;
    case QEvent::WindowStateChange: {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const Qt::WindowStates now = window_->windowState();
        if ((now & Qt::WindowMinimized) && !(change->oldState() & Qt::WindowMinimized)) windowWillMiniaturize();
        if ((now & Qt::WindowFullScreen) && !(change->oldState() & Qt::WindowFullScreen)) windowWillEnterFullScreen();
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace app::ui
