#pragma once

#include <QEasingCurve>

class QObject;
class QVariantAnimation;

namespace app::animations {

// Keyframe animations of the spinner and the eye, as QVariantAnimation values (the caller connects
// valueChanged to what it draws). Durations are in seconds. Each is owned by parent.

// One turn in duration, repeating forever, linear: from 2π down to 0 when clockwise (a positive
// angle turns counter-clockwise, as in the layer space of the original), else 0 to 2π.
QVariantAnimation* rotation(double duration, bool clockwise, QObject* parent);
// The start of the spinner's arc: 0 to 0.73 in duration and back in duration, forever, linear.
QVariantAnimation* strokeStart(double duration, QObject* parent);
// The eye's vertical scale over one blink: 0.8, 0.5, 0, 0.5, 1 at 0, 0.2, 0.5, 0.8 and 1 of
// duration, ease in and out, once.
QVariantAnimation* blinking(double duration, QObject* parent);

// Core Animation's ease-in-ease-out, the cubic Bézier (0.42, 0) (0.58, 1).
QEasingCurve easeInEaseOut();

}  // namespace app::animations
