/*
 * Controls are painted into a white image without being shown, and the pixels are scanned for
 * where drawing begins or how far it reaches. The image is as large as the widget, so pixel
 * positions compare directly with the rectangles and sizes the control reports. The title and
 * field tests set black text, because only clearly dark pixels count as ink in the row and column
 * searches.
 */
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "app/ui/controls/button.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/spinner.h"
#include "app/ui/controls/text_fields.h"
#include "app/ui/controls/windows.h"

// Draws controls and measures what was drawn against the geometry rules they follow.
namespace {

// DrawChildren without DrawWindowBackground leaves out the widget's own background, so pixels the
// control does not paint stay white.
QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// White is 255, so faint antialiased edges of 200 and above do not count as ink.
bool inked(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 200; }

// The first row (from the top) holding ink, looking only at columns [left, right).
std::optional<int> firstInkedRow(const QImage& image, int left = 0, int right = -1) {
    // A negative right means the full width; a larger bound than the width would read outside the
    // image.
    if (right < 0) right = image.width();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = left; x < right; ++x) {
            if (inked(image, x, y)) return y;
        }
    }
    return std::nullopt;
}

std::optional<int> firstInkedColumn(const QImage& image) {
    for (int x = 0; x < image.width(); ++x) {
        for (int y = 0; y < image.height(); ++y) {
            if (inked(image, x, y)) return x;
        }
    }
    return std::nullopt;
}

// A size in pixels keeps the measurements independent of the screen's resolution in dots per inch.
QFont testFont(int pixels) {
    QFont font;
    font.setPixelSize(pixels);
    return font;
}

// Font, title and size are the same for every cell, so a difference between two results comes from
// the cell alone. Empty when no ink was drawn.
std::optional<int> titleTop(std::unique_ptr<app::ButtonCell> cell) {
    app::CWButton button(std::move(cell));
    button.setFont(testFont(16));
    button.setTitle(QStringLiteral("HHHH"));
    button.resize(160, 48);
    QPalette palette = button.palette();
    palette.setColor(QPalette::ButtonText, Qt::black);
    button.setPalette(palette);
    return firstInkedRow(render(button));
}

TEST(RenderedGeometry, TitleShiftsRaiseTheDrawnTitle) {
    const auto plain = titleTop(std::make_unique<app::ButtonCell>());
    const auto fixed = titleTop(std::make_unique<app::CWFixedTitleButtonCell>());
    auto shiftedCell = std::make_unique<app::CWFixedTitleButtonCell>();
    shiftedCell->setTitleYShift(4);
    const auto shifted = titleTop(std::move(shiftedCell));
    ASSERT_TRUE(plain && fixed && shifted);
    // Rows count downwards, so a positive difference means higher. Rows are whole numbers: 1.5
    // with a tolerance of 0.5 accepts 1 or 2, and 5.5 below accepts 5 or 6.
    EXPECT_NEAR(*plain - *fixed, 1.5, 0.5) << "1.5 higher with no shift";
    EXPECT_NEAR(*plain - *shifted, 5.5, 0.5) << "5.5 higher with a shift of 4";
}

TEST(RenderedGeometry, TheFieldsTextStartsInItsTextRectangle) {
    app::CWTextField field;
    field.setFont(testFont(16));
    field.resize(240, 40);
    field.setText(QStringLiteral("HHHH"));
    QPalette palette = field.palette();
    palette.setColor(QPalette::Text, Qt::black);
    field.setPalette(palette);
    field.setCursorPosition(0);
    const QImage image = render(field);

    const QRectF text = field.textRect();
    const QFontMetricsF metrics(field.font());
    // With a line height of 20 this gives 12, which is 2 below the centred position of 10.
    EXPECT_DOUBLE_EQ(text.y(), (40 - metrics.height() + 4) * 0.5);
    // The cap top of "H" lies the font's ascent less its cap height below the line's top.
    const auto top = firstInkedRow(image, 20, 200);
    ASSERT_TRUE(top.has_value());
    EXPECT_NEAR(*top, text.y() + metrics.ascent() - metrics.capHeight(), 1.5);
    const auto left = firstInkedColumn(image);
    ASSERT_TRUE(left.has_value());
    EXPECT_GE(*left, 10);
    EXPECT_LE(*left, 14) << "10 from the left, plus the glyph's own bearing";
}

TEST(RenderedGeometry, TheSpinnerDrawsItsRingAtItsRadius) {
    app::CWUndeterminedSpinner spinner;
    spinner.resize(40, 40);
    spinner.setStyle(1);  // builds the ring: line 3, radius 18.5
    const QImage image = render(spinner);
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The limit is higher than in inked() so that pale parts of the ring are measured too.
            if (qGray(image.pixel(x, y)) > 250) continue;
            ++ink;
            const double distance = std::hypot(x + 0.5 - 20.0, y + 0.5 - 20.0);
            EXPECT_NEAR(distance, 18.5, 2.6) << x << "," << y;
        }
    }
    // Without this, an empty image would pass the distance check, which runs only on drawn pixels.
    EXPECT_GT(ink, 100);
    // The coloured arc starts at the bottom and runs clockwise over the left and the top.
    const QColor arc = app::Color::DarkWebSpinner::foreground()->light();
    // The centre of each of these pixels lies 18.5 from the middle along one axis, on the centre
    // line of the ring.
    for (const QPoint point : {QPoint(20, 38), QPoint(1, 20), QPoint(20, 1)}) {
        const QColor drawn(image.pixel(point));
        EXPECT_LT(std::abs(drawn.blue() - arc.blue()) + std::abs(drawn.red() - arc.red()), 60) << point.x() << "," << point.y();
    }
}

TEST(RenderedGeometry, TheAlertBoxIsPaintedAsWideAsItsText) {
    app::CWAlertBox box;
    box.setTitleFont(testFont(12));
    box.setFillColor(app::DynamicColor(QColor(Qt::red)));
    box.setFixedHeight(20);
    box.setAlertMessage(QStringLiteral("Exposed passwords found"));
    const int expected = int(std::ceil(QFontMetricsF(testFont(12)).horizontalAdvance(QStringLiteral("Exposed passwords found")))) + 10;
    ASSERT_EQ(box.width(), expected);
    const QImage image = render(box);
    int red = 0;
    // Each exactly red pixel adds 1. A text pixel of another colour in row 2 would lower the
    // count.
    for (int x = 0; x < image.width(); ++x) red += QColor(image.pixel(x, 2)) == QColor(Qt::red);
    EXPECT_EQ(red, expected);
}

}  // namespace
