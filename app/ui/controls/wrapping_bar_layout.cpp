/*
 * Arranges one or two items either side by side or on two lines, depending on the width given. The
 * items sit in two owning slots, and slot 0 is filled whenever slot 1 is: addItem takes the first
 * free slot and takeAt closes the gap. heightForWidth and setGeometry both ask fitsOnOneLine, so
 * the height reported for a width matches the lines placed in it. A change to the wrapping rule
 * therefore belongs in fitsOnOneLine alone.
 */
#include "app/ui/controls/wrapping_bar_layout.h"

#include <QWidget>

#include <algorithm>

namespace app::ui {

namespace {

// The room between the groups, and between the lines: the layout's spacing, else a default.
int barGap(const QLayout& layout) { return layout.spacing() >= 0 ? layout.spacing() : 8; }

}  // namespace

WrappingBarLayout::WrappingBarLayout(QWidget* parent) : QLayout(parent) {}

WrappingBarLayout::~WrappingBarLayout() = default;

void WrappingBarLayout::addItem(QLayoutItem* item) {
    for (auto& slot : items_) {
        if (!slot) {
            slot.reset(item);
            invalidate();
            return;
        }
    }
    qWarning("WrappingBarLayout holds two groups; a third is left out");
    // The layout owns whatever is passed in, so an item without a slot is deleted here; the caller
    // must not use it afterwards.
    delete item;
}

void WrappingBarLayout::addLayout(QLayout* layout) {
    // Gives the group this layout as its parent, which a plain addItem would not do; the slot then
    // holds the same object as an item.
    addChildLayout(layout);
    addItem(layout);
}

int WrappingBarLayout::count() const { return int(std::count_if(std::begin(items_), std::end(items_), [](const auto& item) { return bool(item); })); }

QLayoutItem* WrappingBarLayout::itemAt(int index) const { return index >= 0 && index < 2 ? items_[index].get() : nullptr; }

QLayoutItem* WrappingBarLayout::takeAt(int index) {
    if (index < 0 || index >= 2 || !items_[index]) return nullptr;
    QLayoutItem* item = items_[index].release();
    // Without the swap, taking the leading item would leave slot 0 empty and setGeometry would
    // return before placing the other one.
    if (index == 0) std::swap(items_[0], items_[1]);  // the remaining group leads
    invalidate();
    return item;
}

Qt::Orientations WrappingBarLayout::expandingDirections() const { return Qt::Horizontal; }

bool WrappingBarLayout::fitsOnOneLine(int width) const {
    if (!items_[0] || !items_[1]) return true;
    const QMargins margins = contentsMargins();
    // With no margins, a gap of 8 and groups 200 and 150 wide, a width of 358 still gives one line
    // and 357 gives two.
    return width - margins.left() - margins.right() >= items_[0]->sizeHint().width() + barGap(*this) + items_[1]->sizeHint().width();
}

int WrappingBarLayout::heightForWidth(int width) const {
    const QMargins margins = contentsMargins();
    int height = 0;
    if (fitsOnOneLine(width)) {
        for (const auto& item : items_) {
            if (item) height = std::max(height, item->sizeHint().height());
        }
    } else {
        // fitsOnOneLine returns false only when both slots are filled, so neither needs a null
        // check here.
        height = items_[0]->sizeHint().height() + barGap(*this) + items_[1]->sizeHint().height();
    }
    return height + margins.top() + margins.bottom();
}

QSize WrappingBarLayout::sizeHint() const {
    const QMargins margins = contentsMargins();
    QSize size;
    for (const auto& item : items_) {
        if (!item) continue;
        const QSize hint = item->sizeHint();
        size = QSize(size.width() + (size.width() > 0 ? barGap(*this) : 0) + hint.width(), std::max(size.height(), hint.height()));
    }
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize WrappingBarLayout::minimumSize() const {
    // Each group keeps its preferred width (its buttons' titles whole) on a line of its own.
    const QMargins margins = contentsMargins();
    QSize size;
    for (const auto& item : items_) {
        if (item) size = size.expandedTo(item->sizeHint());
    }
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void WrappingBarLayout::setGeometry(const QRect& rect) {
    // Must come first: it stores the rectangle from which contentsRect takes off the margins.
    QLayout::setGeometry(rect);
    const QRect room = contentsRect();
    QLayoutItem* leading = items_[0].get();
    QLayoutItem* trailing = items_[1].get();
    if (!leading) return;
    const auto width = [&](QLayoutItem* item) { return std::min(item->sizeHint().width(), room.width()); };
    if (!trailing) {
        leading->setGeometry(QRect(room.topLeft(), QSize(width(leading), room.height())));
    } else if (fitsOnOneLine(rect.width())) {
        leading->setGeometry(QRect(room.topLeft(), QSize(width(leading), room.height())));
        // QRect::right() is the last column inside, hence the + 1: in a room 400 wide starting at
        // 0, right() is 399 and a trailing group of 150 starts at 250.
        trailing->setGeometry(QRect(room.right() + 1 - width(trailing), room.top(), width(trailing), room.height()));
    } else {
        const int first = leading->sizeHint().height();
        leading->setGeometry(QRect(room.topLeft(), QSize(width(leading), first)));
        trailing->setGeometry(QRect(room.right() + 1 - width(trailing), room.top() + first + barGap(*this), width(trailing),
                                    trailing->sizeHint().height()));
    }
}

}  // namespace app::ui
