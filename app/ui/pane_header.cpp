#include "app/ui/pane_header.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/ui/controls/fonts.h"
#include "app/ui/controls/pane_layout.h"
#include "app/ui/controls/palette.h"

namespace app::ui {

namespace {

// The arrow after a sort button's title: its width, and the gap before it.
constexpr int kArrowWidth = 8;
constexpr int kArrowGap = 6;

}  // namespace

SortButton::SortButton(QWidget* parent) : CWButton(std::make_unique<CWBevelButtonCell>(), parent) {
    setObjectName(QStringLiteral("sortButton"));
    cellAs<CWBevelButtonCell>()->setStyle(bevel::borderless);
    // The title moves left by half the arrow's room, so that title and arrow are centred together.
    cellAs<CWBevelButtonCell>()->setTitleXShift(-(kArrowWidth + kArrowGap) / 2.0);
    setFont(mediumCorvaneFontOfSize(bevel::fontSize));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(bevel::rowHeight);
}

// Wider than the title's button by the arrow and its gap (the cell counts the title's shift, half
// of that, already).
QSize SortButton::sizeHint() const { return CWButton::sizeHint() + QSize((kArrowWidth + kArrowGap + 1) / 2, 0); }

QSize SortButton::minimumSizeHint() const { return sizeHint(); }

void SortButton::paintEvent(QPaintEvent* event) {
    CWButton::paintEvent(event);
    const int titleWidth = fontMetrics().horizontalAdvance(title());
    const double left = (width() + titleWidth) / 2.0 - (kArrowWidth + kArrowGap) / 2.0 + kArrowGap;
    const double middle = height() / 2.0;
    QPainterPath arrow;
    arrow.moveTo(left, middle - kArrowWidth / 4.0);
    arrow.lineTo(left + kArrowWidth, middle - kArrowWidth / 4.0);
    arrow.lineTo(left + kArrowWidth / 2.0, middle + kArrowWidth / 4.0 + 1);
    arrow.closeSubpath();
    QColor ink = colorOr(Color::Button::Action::text(), this, palette().color(QPalette::ButtonText));
    if (!isEnabled()) ink.setAlphaF(0.5);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(arrow, ink);
}

PaneHeader::PaneHeader(const QString& title, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("paneHeader"));
    setFixedHeight(height);
    row_ = new QHBoxLayout(this);  // owned by this header
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(8);
    title_ = makePaneTitle(title, this);
    // The title fills the header's height, so its top-left corner is the header's in every pane.
    title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    row_->addWidget(title_, 1);
}

void PaneHeader::addButton(QWidget* button) {
    button->setParent(this);
    if (button->sizeHint().height() > height || button->minimumHeight() > height) button->setFixedHeight(height);
    row_->addWidget(button, 0, Qt::AlignVCenter);
}

PaneHeader* addPaneHeader(QVBoxLayout* layout, const QString& title, QWidget* root) {
    auto* header = new PaneHeader(title, root);  // owned by root
    layout->addWidget(header);
    return header;
}

CWButton* makeBackLink(const QString& words, QWidget* parent) {
    CWButton* link = makeBevelButton(QStringLiteral("\u2039 ") + words, bevel::borderless, parent, bevel::fontSize, bevel::rowHeight);
    link->setAccessibleName(words);
    return link;
}

}  // namespace app::ui
