#pragma once

#include <QColor>
#include <QPixmap>
#include <QSize>
#include <QString>

namespace app {

// The image resource of that name (":/corvane/ui/<name>.svg") drawn at size (device-independent
// pixels, sharp at devicePixelRatio), every opaque part of it painted in tint. A null pixmap when
// there is no such image.
QPixmap namedImage(const QString& name, QSize size, const QColor& tint, qreal devicePixelRatio = 1.0);

}  // namespace app
