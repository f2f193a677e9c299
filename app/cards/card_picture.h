#pragma once

#include <QColor>
#include <QStringList>
#include <QWidget>

#include "app/ui/controls/palette.h"

class QPainter;

namespace app {

// The wallet colour of an open or a closed card in the appearance (the palette's
// "CardMaskingWalletEnabled" or "...Disabled").
QColor safeCardFill(bool closed, Appearance appearance);

// Paints a payment card filling rect: a rounded box in fill with, without lines, a magnetic
// strip, else up to three lines of text (the first one larger) from the bottom up, in white, or
// in black on a light fill. scale is the painter's own scale (a card drawn smaller than its
// lines' room): the lines' fonts grow by as much as keeps them readable on the screen.
void paintSafeCardPicture(QPainter& painter, const QRectF& rect, const QColor& fill, const QStringList& lines = {}, qreal scale = 1.0);

// A payment card (paintSafeCardPicture) in the wallet colour of an open or a closed card. Its
// height follows its width in a card's proportions (where a layout sizes it); a card with lines
// narrower than kLinesWidth is drawn scaled down.
class CWSafeCardPicture final : public QWidget {
    Q_OBJECT

public:
    static constexpr int kLinesWidth = 300;

    explicit CWSafeCardPicture(QWidget* parent = nullptr);
    void setClosed(bool closed);
    bool isClosed() const { return closed_; }
    void setLines(const QStringList& lines);
    // The fill in use (the palette's "CardMaskingWalletEnabled" or "...Disabled").
    QColor fillColor() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width * 3 / 5; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool closed_ = false;
    QStringList lines_;
};

}  // namespace app
