/*
 * Turns widget events into a hovered flag, with hoverUpdate() as the shared rule. Each view lets
 * its base class handle the event first, then asks that rule for a new flag and, if there is one,
 * passes it on: the button to its cell, CWHoverBox to its signal, HoverBox to its delegate. An
 * empty answer leaves the flag as it was.
 */
#include "app/ui/controls/hover_views.h"

#include <QCursor>
#include <QEvent>

#include <optional>

namespace app {

namespace {

// The flag one event of a hover-tracking view sets, if any.
std::optional<bool> hoverUpdate(const QWidget* view, const QEvent* event) {
    switch (event->type()) {
        case QEvent::Enter:
            // An Enter in an inactive window sets nothing; the ActivationChange sent when that
            // window becomes active settles the flag.
            if (view->isActiveWindow()) return true;
            return std::nullopt;
        case QEvent::Leave:
            if (view->isActiveWindow()) return false;
            return std::nullopt;
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ActivationChange:
            // These events can bring the view under a resting pointer or take it away, so the
            // position is looked up.
            return pointerInside(view);
        default:
            return std::nullopt;
    }
}

}  // namespace

bool pointerInside(const QWidget* view) {
    if (!view || !view->isVisible() || !view->isActiveWindow()) return false;
    return view->rect().contains(view->mapFromGlobal(QCursor::pos()));
}

bool CWHoverButton::event(QEvent* event) {
    const bool handled = CWButton::event(event);
    if (event->type() == QEvent::ParentChange) {
        // Moved to another window: whatever the old window knew no longer holds.
        if (auto* cell = hoverCell()) cell->setHovered(false);
        update();
    } else if (const auto hovered = hoverUpdate(this, event)) {
        if (auto* cell = hoverCell()) cell->setHovered(*hovered);
        if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) update();
    }
    return handled;
}

void CWHoverBox::setHovered(bool hovered) {
    // Stored before the signal, so a slot that calls isHovered() reads the new value.
    hovered_ = hovered;
    emit hoveredChanged(hovered);
}

bool CWHoverBox::event(QEvent* event) {
    const bool handled = QFrame::event(event);
    if (const auto hovered = hoverUpdate(this, event)) setHovered(*hovered);
    return handled;
}

CWHoverStackView::CWHoverStackView(Qt::Orientation orientation, QWidget* parent)
    : CWHoverBox(parent),
      stack_(new QBoxLayout(orientation == Qt::Horizontal ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
}

void HoverBox::setHovered(bool hovered) {
    hovered_ = hovered;
    if (auto* d = delegate()) d->hoverView(this, hovered_);
}

bool HoverBox::event(QEvent* event) {
    const bool handled = QFrame::event(event);
    if (const auto hovered = hoverUpdate(this, event)) setHovered(*hovered);
    return handled;
}

}  // namespace app
