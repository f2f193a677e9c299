/*
 * Draws tinted icons from SVG resources and builds shield outlines as paths. Both outlines give
 * the points of one side to mirroredShield(), which derives the other.
 */
#include "app/ui/controls/images.h"

#include <QPainter>
#include <QSvgRenderer>

#include "app/ui/controls/resources.h"

namespace app {

QPixmap namedImage(const QString& name, QSize size, const QColor& tint, qreal devicePixelRatio) {
    ensureUiResources();
    QSvgRenderer renderer(QStringLiteral(":/corvane/ui/%1.svg").arg(name));
    if (!renderer.isValid() || size.isEmpty()) return {};
    // A size of 24 by 24 at ratio 2 allocates 48 by 48 pixels, while the painter still works in 24
    // by 24 units.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    // SourceIn keeps the alpha drawn so far and replaces the colour, so soft edges stay soft.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), tint);
    return pixmap;
}

QPainterPath mirroredShield(QPointF top, QPointF shoulder, QPointF control1, QPointF control2, QPointF bottom) {
    const auto mirrored = [&top](QPointF point) { return QPointF(2 * top.x() - point.x(), point.y()); };
    QPainterPath shield;
    shield.moveTo(top);
    shield.lineTo(shoulder);
    shield.cubicTo(control1, control2, bottom);
    // The control points swap because this side runs upwards; about x 22, 38 mirrors to 6.
    shield.cubicTo(mirrored(control2), mirrored(control1), mirrored(shoulder));
    shield.closeSubpath();
    return shield;
}

QPainterPath shieldOutline(const QRectF& box) {
    const qreal centre = box.center().x();
    // A 100 by 100 box at the origin has its right shoulder at (100, 18) and control2 at (70, 92).
    return mirroredShield(QPointF(centre, box.top()), QPointF(box.right(), box.top() + box.height() * 0.18),
                          QPointF(box.right(), box.top() + box.height() * 0.62),
                          QPointF(centre + box.width() * 0.2, box.bottom() - 8), QPointF(centre, box.bottom()));
}

QPainterPath statusItemShieldOutline() {
    return mirroredShield(QPointF(22, 4), QPointF(38, 10), QPointF(38, 26), QPointF(32, 35), QPointF(22, 40));
}

}  // namespace app
