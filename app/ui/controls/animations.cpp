/*
 * Builds animations that run plain numbers through key values and draw nothing themselves. Each
 * builder converts its seconds to milliseconds, gets a configured QVariantAnimation from
 * makeAnimation and then sets the values for one loop. None is started here: the caller connects
 * valueChanged and calls start().
 */
#include "app/ui/controls/animations.h"

#include <QPointF>
#include <QVariantAnimation>

#include <cmath>
#include <numbers>

namespace app::animations {

namespace {

// Rounds instead of truncating, so a product that lands just under a whole number loses no
// millisecond.
int milliseconds(double seconds) { return int(std::lround(seconds * 1000.0)); }

// An animation owned by parent, running loops times (-1: until stopped) along curve; the caller
// sets the values it runs through.
QVariantAnimation* makeAnimation(int durationMilliseconds, int loops, const QEasingCurve& curve, QObject* parent) {
    auto* animation = new QVariantAnimation(parent);
    animation->setDuration(durationMilliseconds);
    animation->setLoopCount(loops);
    animation->setEasingCurve(curve);
    return animation;
}

}  // namespace

QEasingCurve easeInEaseOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QVariantAnimation* rotation(double duration, bool clockwise, QObject* parent) {
    auto* animation = makeAnimation(milliseconds(duration), -1, QEasingCurve::Linear, parent);
    const double turn = 2.0 * std::numbers::pi;
    // Both ends are the same angle modulo a full turn, so the jump at each restart does not show.
    animation->setStartValue(clockwise ? turn : 0.0);
    animation->setEndValue(clockwise ? 0.0 : turn);
    return animation;
}

QVariantAnimation* strokeStart(double duration, QObject* parent) {
    // Auto-reversing: there and back is one loop of twice the duration.
    auto* animation = makeAnimation(milliseconds(duration) * 2, -1, QEasingCurve::Linear, parent);
    animation->setStartValue(0.0);
    animation->setKeyValueAt(0.5, 0.73);
    animation->setEndValue(0.0);
    return animation;
}

QVariantAnimation* blinking(double duration, QObject* parent) {
    // The curve bends progress over the whole loop, not over each piece between keys; being
    // symmetric, it still reaches 0 at half time.
    auto* animation = makeAnimation(milliseconds(duration), 1, easeInEaseOut(), parent);
    animation->setStartValue(0.8);
    animation->setKeyValueAt(0.2, 0.5);
    animation->setKeyValueAt(0.5, 0.0);
    animation->setKeyValueAt(0.8, 0.5);
    animation->setEndValue(1.0);
    return animation;
}

}  // namespace app::animations
