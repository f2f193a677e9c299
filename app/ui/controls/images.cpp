#include "app/ui/controls/images.h"

#include <QPainter>
#include <QSvgRenderer>

#include "app/ui/controls/resources.h"

namespace app {

QPixmap namedImage(const QString& name, QSize size, const QColor& tint, qreal devicePixelRatio) {
    ensureUiResources();
    QSvgRenderer renderer(QStringLiteral(":/corvane/ui/%1.svg").arg(name));
    if (!renderer.isValid() || size.isEmpty()) return {};
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), tint);
    return pixmap;
}

QPainterPath shieldOutline(const QRectF& box) {
    QPainterPath shield;
    shield.moveTo(box.center().x(), box.top());
    shield.lineTo(box.right(), box.top() + box.height() * 0.18);
    shield.cubicTo(box.right(), box.top() + box.height() * 0.62, box.center().x() + box.width() * 0.2, box.bottom() - 8,
                   box.center().x(), box.bottom());
    shield.cubicTo(box.center().x() - box.width() * 0.2, box.bottom() - 8, box.left(), box.top() + box.height() * 0.62,
                   box.left(), box.top() + box.height() * 0.18);
    shield.closeSubpath();
    return shield;
}

QPainterPath statusItemShieldOutline() {
    QPainterPath shield;
    shield.moveTo(22, 4);
    shield.lineTo(38, 10);
    shield.cubicTo(38, 26, 32, 35, 22, 40);
    shield.cubicTo(12, 35, 6, 26, 6, 10);
    shield.closeSubpath();
    return shield;
}

}  // namespace app
