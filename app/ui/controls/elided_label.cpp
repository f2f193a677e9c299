/*
 * Paints one line of text cut to the width at hand and keeps the tool tip in step with the cut.
 * The base label holds the full string; painting, the elision test and the tool tip each work out
 * the shown string from it again, so no cached copy can go stale. A new text, width or font
 * therefore has to refresh the tool tip.
 */
#include "app/ui/controls/elided_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

namespace app {

CWElidedLabel::CWElidedLabel(QWidget* parent) : QLabel(parent) { setTextFormat(Qt::PlainText); }

void CWElidedLabel::setText(const QString& text) {
    QLabel::setText(text);
    setAccessibleName(text);
    updateToolTip();
    update();
}

QString CWElidedLabel::shownText() const { return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()); }

bool CWElidedLabel::isElided() const { return shownText() != text(); }

// A width of 0 lets a layout shrink the label below its text, which the base class's hint would
// prevent.
QSize CWElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

QSize CWElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 1, QLabel::sizeHint().height()};
}

void CWElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    painter.setFont(font());
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

void CWElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateToolTip();
}

void CWElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) updateToolTip();
}

void CWElidedLabel::updateToolTip() {
    // Only a cut text needs the tool tip; a whole one would repeat what is shown.
    const QString tip = isElided() ? text() : QString();
    if (toolTip() != tip) setToolTip(tip);
}

QString breakableAnywhere(const QString& text) {
    QString breakable;
    for (const QChar c : text) {
        // A low surrogate gets no space before it, as that would split its pair: "a😀", three code
        // units, gets one space, not two.
        if (!breakable.isEmpty() && !c.isLowSurrogate()) breakable += QChar(0x200B);  // zero-width space
        breakable += c;
    }
    return breakable;
}

}  // namespace app
