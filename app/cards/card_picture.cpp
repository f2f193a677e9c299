#include "app/cards/card_picture.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "app/ui/controls/fonts.h"
#include "app/ui/controls/palette.h"
#include "app/ui/list_pane.h"

namespace app {

CWSafeCardPicture::CWSafeCardPicture(QWidget* parent) : QWidget(parent) {}

void CWSafeCardPicture::setClosed(bool closed) {
    closed_ = closed;
    update();
}

void CWSafeCardPicture::setLines(const QStringList& lines) {
    lines_ = lines;
    update();
}

QColor CWSafeCardPicture::fillColor() const { return safeCardFill(closed_, appearanceOf(this)); }

void CWSafeCardPicture::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The lines' fonts are sized for a card kLinesWidth wide: a narrower one is drawn scaled down
    // whole, its lines with it.
    const qreal scale = lines_.isEmpty() ? 1.0 : std::min<qreal>(1.0, qreal(width()) / kLinesWidth);
    painter.scale(scale, scale);
    paintSafeCardPicture(painter, QRectF(0, 0, width() / scale, height() / scale), fillColor(), lines_, scale);
}

QColor safeCardFill(bool closed, Appearance appearance) {
    const auto& color = closed ? Color::CardMaskingWallet::disabled() : Color::CardMaskingWallet::enabled();
    return colorOr(color, appearance, closed ? QColor(0x9a, 0xa3, 0xb2) : QColor(0x13, 0x7a, 0x45));
}

void paintSafeCardPicture(QPainter& painter, const QRectF& rect, const QColor& fill, const QStringList& lines, qreal scale) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = std::min(box.height(), box.width()) * 0.12;
    QPainterPath path;
    path.addRoundedRect(box, radius, radius);
    painter.fillPath(path, fill);
    if (lines.isEmpty()) {
        // A small card: the magnetic strip's place, so it reads as a card.
        painter.fillRect(QRectF(box.left(), box.top() + box.height() * 0.22, box.width(), box.height() * 0.18), QColor(0, 0, 0, 60));
        painter.restore();
        return;
    }
    // Dark text on a light fill (the dark look's colours), white on a dark one.
    const double luma = 0.2126 * fill.red() + 0.7152 * fill.green() + 0.0722 * fill.blue();
    painter.setPen(luma > 140 ? QColor(0x10, 0x1a, 0x14) : QColor(Qt::white));
    const qreal margin = std::max<qreal>(12, rect.height() * 0.1);
    qreal y = box.bottom() - margin;
    // A card drawn scaled down keeps its lines at a size that still reads (the small ones at 11
    // pixels or more on the screen, the number at 13): strokes thinner than that only blend into
    // the fill. A line longer than the card ends in an ellipsis.
    const qreal least = std::max<qreal>(scale, 0.1);
    // From the bottom up, so the number (first line) sits above the smaller lines.
    for (int i = int(lines.size()) - 1; i >= 0; --i) {
        const QFont font = i == 0 ? mediumCorvaneFontOfSize(std::max<qreal>(17, 13 / least))
                                  : corvaneFontOfSize(std::max<qreal>(12, 11 / least));
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        painter.drawText(QPointF(box.left() + margin, y - metrics.descent()),
                         metrics.elidedText(lines[i], Qt::ElideRight, box.width() - 2 * margin));
        y -= metrics.height() + 4;
    }
    painter.restore();
}

}  // namespace app
