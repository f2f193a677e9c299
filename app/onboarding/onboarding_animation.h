#pragma once

#include <QEasingCurve>
#include <QWidget>

class QAbstractAnimation;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace app::onboarding {

// An empty widget of a fixed height that animations can change: the constraint constants that
// place the onboarding's pieces.
class SpacingView final : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int spacing READ spacing WRITE setSpacing)

public:
    SpacingView(int spacing, QWidget* parent);
    int spacing() const { return height(); }
    void setSpacing(int spacing) { setFixedHeight(std::max(0, spacing)); }
};

// The widget's opacity effect (installed on first use, fully opaque).
QGraphicsOpacityEffect* opacityOf(QWidget* widget);
double alphaOf(QWidget* widget);
void setAlpha(QWidget* widget, double alpha);

// An animation of the property of target from its current value to end, lasting seconds times
// scale, with the curve. Not started; owned by its group or the caller.
QPropertyAnimation* animation(QObject* target, const char* property, const QVariant& end, double seconds, double scale,
                              const QEasingCurve& curve = QEasingCurve::InOutQuad);
QPropertyAnimation* fade(QWidget* widget, double alpha, double seconds, double scale,
                         const QEasingCurve& curve = QEasingCurve::InOutQuad);

}  // namespace app::onboarding
