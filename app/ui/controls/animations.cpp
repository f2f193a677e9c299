#include "app/ui/controls/animations.h"

#include <QPointF>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace app::animations {

namespace {

int milliseconds(double seconds) { return int(std::lround(seconds * 1000.0)); }

}  // namespace

QEasingCurve easeInEaseOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QVariantAnimation* rotation(double duration, bool clockwise, QObject* parent) {
    auto* animation = new QVariantAnimation(parent);
    const double turn = 2.0 * std::numbers::pi;
    animation->setStartValue(clockwise ? turn : 0.0);
    animation->setEndValue(clockwise ? 0.0 : turn);
    animation->setDuration(milliseconds(duration));
    animation->setLoopCount(-1);
    animation->setEasingCurve(QEasingCurve::Linear);
    return animation;
}

QVariantAnimation* strokeStart(double duration, QObject* parent) {
    auto* animation = new QVariantAnimation(parent);
    // Auto-reversing: there and back is one loop of twice the duration.
    animation->setStartValue(0.0);
    animation->setKeyValueAt(0.5, 0.73);
    animation->setEndValue(0.0);
    animation->setDuration(milliseconds(duration) * 2);
    animation->setLoopCount(-1);
    animation->setEasingCurve(QEasingCurve::Linear);
    return animation;
}

QVariantAnimation* blinking(double duration, QObject* parent) {
    auto* animation = new QVariantAnimation(parent);
    animation->setStartValue(0.8);
    animation->setKeyValueAt(0.2, 0.5);
    animation->setKeyValueAt(0.5, 0.0);
    animation->setKeyValueAt(0.8, 0.5);
    animation->setEndValue(1.0);
    animation->setDuration(milliseconds(duration));
    animation->setLoopCount(1);
    animation->setEasingCurve(easeInEaseOut());
    return animation;
}

}  // namespace app::animations
