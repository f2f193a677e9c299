/*
 * Keeps the time of the latest user action and answers how long ago it was. The object installs
 * itself as a filter on the application, and eventFilter stamps last_ from the clock, then lets
 * the event go on to its receiver. quietFor compares that stamp with the same clock, so a clock
 * passed in governs both sides.
 */
#include "app/ui/input_activity.h"

#include <QAbstractSpinBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>
#include <QEvent>
#include <QPointer>

#include "platform/dispatch/thread_check.h"

namespace app::ui {

InputActivity::InputActivity(Clock clock, QObject* parent) : QObject(parent), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
    if (qApp) qApp->installEventFilter(this);
}

InputActivity::~InputActivity() {
    if (qApp) qApp->removeEventFilter(this);
}

InputActivity& InputActivity::shared() {
    QUILLON_ASSERT_MAIN_THREAD();
    static QPointer<InputActivity> activity;
    // The QPointer turns null when the application deletes the watcher, so a later call makes a
    // new one instead of returning a dangling reference.
    if (!activity) activity = new InputActivity({}, qApp);  // owned by the application
    return *activity;
}

bool InputActivity::quietFor(std::chrono::milliseconds quiet) const {
    // The bound is inclusive: with the last action at 10 s and a quiet of 5 s, this is true from
    // 15 s on.
    return !last_ || clock_() - *last_ >= quiet;
}

bool InputActivity::textFieldHasKeyboard(const QWidget* window) {
    const QWidget* focus = window ? window->focusWidget() : nullptr;
    if (!focus || !focus->isVisible()) return false;
    if (const auto* line = qobject_cast<const QLineEdit*>(focus)) return !line->isReadOnly();
    if (const auto* text = qobject_cast<const QTextEdit*>(focus)) return !text->isReadOnly();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(focus)) return !plain->isReadOnly();
    // A spin box takes the focus itself on behalf of its inner line edit, so the QLineEdit test
    // above does not catch it.
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(focus)) return !spin->isReadOnly();
    return false;
}

bool InputActivity::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel: last_ = clock_(); break;
        case QEvent::Hide: {
            // A sheet, dialog or alert of ours that closes, even by itself (a card form closing
            // once its card is made after a long wait), had the user's attention until now.
            const auto* widget = qobject_cast<const QWidget*>(watched);
            // Child widgets hide whenever a page changes, and tool tips go away unasked, so
            // neither counts; nor does an ordinary window.
            if (widget && widget->isWindow() && widget->windowType() != Qt::ToolTip && widget->windowType() != Qt::Window) last_ = clock_();
            break;
        }
        default: break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace app::ui
