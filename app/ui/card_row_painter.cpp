/*
 * Draws row buttons through a temporary cell configured on each call, and the focus ring as a
 * stroked outline, so neither keeps state between calls.
 */
#include "app/ui/card_row_painter.h"

#include <QPainter>
#include <QWidget>

#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"

namespace app::ui {

void paintRowButton(QPainter* painter, const QRect& rect, std::uint64_t style, const QString& title, bool enabled, int fontSize) {
    CWBevelButtonCell cell;
    cell.setStyle(style);
    cell.setFont(mediumCorvaneFontOfSize(fontSize));
    cell.setTitle(title);
    cell.setEnabled(enabled);
    painter->save();
    cell.drawWithFrame(*painter, QRectF(rect));
    painter->restore();
}

void paintFocusRing(QPainter* painter, const QWidget* widget, const QRectF& rect, double radius) {
    const auto& ring = Color::TextField::Default::focusedBorder();
    // The fixed colour is reached only with no ring colour and a null widget.
    const QColor color = ring ? ring->resolved(widget) : widget ? widget->palette().color(QPalette::Highlight) : QColor(0x3a, 0x8d, 0xf5);
    painter->setPen(QPen(color, 2.0));
    painter->setBrush(Qt::NoBrush);
    // The pen is centred on the path, so insetting by half its width keeps the stroke inside rect:
    // 100 by 30 gives a 98 by 28 path.
    painter->drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
}

}  // namespace app::ui
