#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QString>

namespace app {

// The image resource of that name (":/corvane/ui/<name>.svg") drawn at size (device-independent
// pixels, sharp at devicePixelRatio), every opaque part of it painted in tint. A null pixmap when
// there is no such image.
QPixmap namedImage(const QString& name, QSize size, const QColor& tint, qreal devicePixelRatio = 1.0);

// A shield symmetric about top.x(): from top down to the right shoulder, a curve (control points
// control1 and control2) to the bottom point, then the mirror image of that side back up.
QPainterPath mirroredShield(QPointF top, QPointF shoulder, QPointF control1, QPointF control2, QPointF bottom);

// The outline of the product's shield filling box: a point at the top centre, shoulders at a
// fifth of the height down its sides, and sides that curve in to a point at the bottom centre.
QPainterPath shieldOutline(const QRectF& box);

// The status item's shield on its 44 by 44 picture: narrower shoulders and a fuller curve than
// shieldOutline(), so it reads at the size of a panel icon.
QPainterPath statusItemShieldOutline();

}  // namespace app
