#pragma once

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QString>
#include <QTest>

#include <optional>

namespace app_testing {

// What the X11 selection (PRIMARY) holds once the user has selected all of the field's text with
// Shift+Home from its end (the caller checks that it is all selected); nullopt on a platform
// without that selection (offscreen), where the check has nothing to see. A test that uses these
// has "X11" in its name, so that it runs on the test run's X server, and says skipped where there
// is no selection (README, the test section).
inline std::optional<QString> selectionAfterSelectingAll(QLineEdit* field) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return std::nullopt;
    clipboard->clear(QClipboard::Selection);
    field->setFocus();
    field->deselect();
    field->end(false);
    QTest::keyClick(field, Qt::Key_Home, Qt::ShiftModifier);
    QCoreApplication::processEvents();
    return clipboard->text(QClipboard::Selection);
}

// The same for a selectable label, its text dragged over with the mouse from its left edge to its
// right (the caller checks what got selected).
inline std::optional<QString> selectionAfterDraggingOver(QLabel* label) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) return std::nullopt;
    clipboard->clear(QClipboard::Selection);
    // Layouts still pending first (a busy machine may not have run them yet): the label's edges are
    // then those of its whole text.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    const QPoint from(1, label->height() / 2);
    const QPoint to(label->width() - 1, label->height() / 2);
    QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent drag(QEvent::MouseMove, QPointF(to), label->mapToGlobal(QPointF(to)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(label, &drag);
    QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, to);
    QCoreApplication::processEvents();
    return clipboard->text(QClipboard::Selection);
}

}  // namespace app_testing
