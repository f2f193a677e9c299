/*
 * Supplies the fades and height changes of the onboarding's screens. A fade works on the widget's
 * opacity effect, created on demand, and gets its scaled duration from the same function as the
 * other animations.
 */
#include "app/onboarding/onboarding_animation.h"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>

namespace app::onboarding {

SpacingView::SpacingView(int spacing, QWidget* parent) : QWidget(parent) {
    setSpacing(spacing);
    setFocusPolicy(Qt::NoFocus);
}

QGraphicsOpacityEffect* opacityOf(QWidget* widget) {
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect())) return effect;
    auto* effect = new QGraphicsOpacityEffect(widget);  // owned by the widget
    effect->setOpacity(1.0);
    widget->setGraphicsEffect(effect);
    return effect;
}

double alphaOf(QWidget* widget) { return opacityOf(widget)->opacity(); }

void setAlpha(QWidget* widget, double alpha) { opacityOf(widget)->setOpacity(alpha); }

QPropertyAnimation* animation(QObject* target, const char* property, const QVariant& end, double seconds, double scale,
                              const QEasingCurve& curve) {
    auto* result = new QPropertyAnimation(target, property);  // owned by the caller or its group
    result->setEndValue(end);
    // Whole milliseconds: 0.25 seconds at scale 1 give 250; at scale 0 they give 0 and the
    // animation ends as soon as it starts. A negative product becomes 0, since Qt refuses negative
    // durations.
    result->setDuration(std::max(0, int(seconds * 1000 * scale)));
    result->setEasingCurve(curve);
    return result;
}

QPropertyAnimation* fade(QWidget* widget, double alpha, double seconds, double scale, const QEasingCurve& curve) {
    return animation(opacityOf(widget), "opacity", alpha, seconds, scale, curve);
}

}  // namespace app::onboarding
