#pragma once

#include <QRect>
#include <QString>

#include <cstdint>

class QPainter;
class QWidget;

namespace app::ui {

// Pieces of painted list rows that carry buttons (the dark-web addresses and breaches): the
// buttons, drawn by the bevel cell of their look as a CWButton of the rows' size draws them, and
// the keyboard's ring round a row or one of its buttons.

// A button of the row in rect, with the medium application font at fontSize.
void paintRowButton(QPainter* painter, const QRect& rect, std::uint64_t style, const QString& title, bool enabled, int fontSize = 12);

// The ring a focused text field has, 2 points wide just inside rect, with corners of radius.
void paintFocusRing(QPainter* painter, const QWidget* widget, const QRectF& rect, double radius);

}  // namespace app::ui
