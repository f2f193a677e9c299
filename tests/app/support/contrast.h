#pragma once
// The WCAG 2 contrast ratio, for tests that check text and edges can be seen.

#include <QColor>

#include <algorithm>
#include <cmath>

namespace testing_support {

// The relative luminance of an opaque sRGB colour.
inline double relativeLuminance(const QColor& colour) {
    auto channel = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// From 1 (the same) to 21 (black on white); text needs 4.5, edges and icons 3.
inline double contrastRatio(const QColor& a, const QColor& b) {
    // By value: minmax of two arguments answers references, here to temporaries.
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    const double dark = std::min(first, second);
    const double light = std::max(first, second);
    return (light + 0.05) / (dark + 0.05);
}

}  // namespace testing_support
