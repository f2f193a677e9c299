/*
 * Draws a turning progress ring and an oval eye that blinks. Start and stop requests go through
 * the widget's gate to startOnMain() and stopOnMain(); while the ring turns, animations write the
 * angle and arc start, and paintEvent() reads them together with the ring_ copy made by
 * setUpLayers(). A shared list and counter, kept by setTurning() and event(), tell callers whether
 * a turning spinner is in sight. The eye works alike: blink() sets a timer, startBlink() animates
 * scale_, and painting squeezes the oval by it.
 */
#include "app/ui/controls/spinner.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "app/ui/controls/animations.h"
#include "platform/qt/context_guard.h"

namespace app {

namespace {

constexpr double kArcEnd = 0.75;  // the arc covers three quarters of the ring
constexpr double kTrackAlpha = 0.6;

// The spinners turning now, and how often that set or their sight changed (main thread only).
std::vector<const CWUndeterminedSpinner*>& turningSpinners() {
    static std::vector<const CWUndeterminedSpinner*> spinners;
    return spinners;
}
std::uint64_t turningChangeCount = 0;

}  // namespace

// ---- CWUndeterminedSpinner

CWUndeterminedSpinner::CWUndeterminedSpinner(QWidget* parent)
    : QWidget(parent), gate_(platform::ContextGuard::of(this)->gate()) {}

// The shared list holds plain pointers, so a spinner destroyed while turning must leave it here;
// otherwise anyTurningInSight() would call into a dead object.
CWUndeterminedSpinner::~CWUndeterminedSpinner() { setTurning(false); }

bool CWUndeterminedSpinner::anyTurningInSight() {
    const auto& spinners = turningSpinners();
    return std::any_of(spinners.begin(), spinners.end(), [](const CWUndeterminedSpinner* spinner) {
        if (spinner->isVisible()) return true;
        const QWidget* parent = spinner->parentWidget();
        // A spinner that was shown but sits in a hidden parent is neither isVisible() nor
        // isHidden(), so it does not count; one hidden itself counts while its parent is visible.
        return spinner->isHidden() && parent && parent->isVisible();
    });
}

std::uint64_t CWUndeterminedSpinner::turningChanges() { return turningChangeCount; }

void CWUndeterminedSpinner::setTurning(bool turning) {
    auto& spinners = turningSpinners();
    const auto found = std::find(spinners.begin(), spinners.end(), this);
    // Asking for the state already held changes nothing, so a spinner is listed at most once and
    // only a real start or stop is counted here.
    if (turning == (found != spinners.end())) return;
    if (turning) spinners.push_back(this);
    else spinners.erase(found);
    ++turningChangeCount;
}

void CWUndeterminedSpinner::setStyle(std::uint64_t style) {
    if (style == style_) return;
    style_ = style;
    if (style == 1) setUpExposedDataScannerStyle();
}

void CWUndeterminedSpinner::setUpExposedDataScannerStyle() {
    animationDuration_ = 0.7;
    resizeAnimation_ = true;
    clockwise_ = true;
    backgroundColor_ = Color::DarkWebSpinner::background();
    startColor_ = Color::DarkWebSpinner::foreground();
    endColor_ = Color::DarkWebSpinner::foreground();
    lineWidth_ = 3.0;
    setUpLayers();
}

double CWUndeterminedSpinner::ringRadius() const { return (std::min(width(), height()) - lineWidth_) * 0.5; }

QPainterPath CWUndeterminedSpinner::circlePath() const {
    const QPointF centre = QRectF(rect()).center();
    const double r = ringRadius();
    const QRectF circle(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    QPainterPath path;
    // From straight below the centre (270 degrees, counter-clockwise positive) once round.
    path.arcMoveTo(circle, 270.0);
    path.arcTo(circle, 270.0, clockwise_ ? -360.0 : 360.0);
    path.closeSubpath();
    return path;
}

void CWUndeterminedSpinner::setUpLayers() {
    // paintEvent() draws from this copy, so a property set later stays unseen until the next
    // build. The radius is not copied: it is worked out at each paint, and a resize needs no
    // rebuild.
    ring_ = Ring{lineWidth_, clockwise_, startColor_, endColor_, backgroundColor_};
    update();
}

void CWUndeterminedSpinner::animate() {
    gate_->post([this] { startOnMain(); });
}

void CWUndeterminedSpinner::stop() {
    gate_->post([this] { stopOnMain(); });
}

void CWUndeterminedSpinner::startOnMain() {
    // A start while turning is ignored; a new duration or resize setting takes effect only after
    // stop() and another start.
    if (animating_) return;
    setUpLayers();
    animating_ = true;
    setTurning(true);
    rotation_ = 0;
    arcStart_ = 0;
    auto* turn = animations::rotation(animationDuration_, clockwise_, this);  // owned by the spinner
    turn->setObjectName(QStringLiteral("rotationAnimation"));
    connect(turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        rotation_ = value.toDouble();
        update();
    });
    rotationAnimation_ = turn;
    turn->start(QAbstractAnimation::DeleteWhenStopped);
    if (resizeAnimation_) {
        auto* breathe = animations::strokeStart(animationDuration_, this);  // owned by the spinner
        breathe->setObjectName(QStringLiteral("resizeAnimation"));
        connect(breathe, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            arcStart_ = value.toDouble();
            update();
        });
        strokeAnimation_ = breathe;
        breathe->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void CWUndeterminedSpinner::stopOnMain() {
    // Both animations end before the values are cleared below, so no late valueChanged overwrites
    // the zeros.
    if (rotationAnimation_) rotationAnimation_->stop();
    if (strokeAnimation_) strokeAnimation_->stop();
    animating_ = false;
    setTurning(false);
    // Without its animations the ring is back at rest.
    rotation_ = 0;
    arcStart_ = 0;
    update();
}

bool CWUndeterminedSpinner::event(QEvent* event) {
    // A new parent makes the next Show count as entering again; being hidden and shown under the
    // same parent does not restart the spinner.
    if (event->type() == QEvent::ParentChange) enteredWindow_ = false;
    // A turning spinner that comes into sight or leaves it changes what the application shows.
    if (animating_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) ++turningChangeCount;
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Show && !enteredWindow_) {
        enteredWindow_ = true;
        if (animateAtMoveToWindow_) animate();
    }
    return handled;
}

void CWUndeterminedSpinner::paintEvent(QPaintEvent*) {
    if (!ring_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // The whole view turns about its centre; positive angles turn counter-clockwise.
    painter.translate(centre);
    // The painter takes degrees and turns clockwise for positive ones, hence the minus sign: a
    // rotation_ of -pi/2 becomes +90, a quarter turn clockwise.
    painter.rotate(-rotation_ * 180.0 / std::numbers::pi);
    painter.translate(-centre);

    const double r = (std::min(width(), height()) - ring_->lineWidth) * 0.5;
    if (r <= 0) return;
    const QRectF circle(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
    if (ring_->backgroundColor) {
        QColor track = ring_->backgroundColor->resolved(this);
        track.setAlphaF(track.alphaF() * float(kTrackAlpha));
        painter.setPen(QPen(track, ring_->lineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
    }

    // Past kArcEnd the sweep would change sign and run the wrong way. Clockwise with from = 0.25,
    // the arc starts at 270 - 90 = 180 degrees (left) and sweeps -0.5 * 360 = -180, over the top
    // to 0 degrees (right). That far end stays put while the start moves.
    const double from = std::clamp(arcStart_, 0.0, kArcEnd);
    const double direction = ring_->clockwise ? -1.0 : 1.0;
    QPainterPath arc;
    arc.arcMoveTo(circle, 270.0 + direction * from * 360.0);
    arc.arcTo(circle, 270.0 + direction * from * 360.0, direction * (kArcEnd - from) * 360.0);
    // QRect's bottomRight() lies one pixel inside the true corner, so (1, 1) is added.
    QLinearGradient gradient(QPointF(rect().topLeft()), QPointF(rect().bottomRight()) + QPointF(1, 1));
    gradient.setColorAt(0, ring_->startColor ? ring_->startColor->resolved(this) : QColor(Qt::transparent));
    gradient.setColorAt(1, ring_->endColor ? ring_->endColor->resolved(this) : QColor(Qt::transparent));
    QPen pen(QBrush(gradient), ring_->lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(arc);
}

// ---- CWBlinkingEye

CWBlinkingEye::CWBlinkingEye(QWidget* parent) : QWidget(parent), gate_(platform::ContextGuard::of(this)->gate()) {}

CWBlinkingEye::~CWBlinkingEye() = default;

void CWBlinkingEye::blink() {
    // A negative delay counts as zero, and parts of a millisecond are cut off: 0.2505 s becomes
    // 250 ms.
    const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::nanoseconds(std::int64_t(std::max(0.0, delay_) * 1e9)));
    // The timer is started on the eye's thread, with the eye as its context: it is dropped with the eye.
    gate_->deliver([this, delay] { QTimer::singleShot(delay, this, [this] { startBlink(); }); });
}

void CWBlinkingEye::startBlink() {
    auto* animation = animations::blinking(duration_, this);  // owned by the eye, deleted when done
    animation->setObjectName(QStringLiteral("EyeBlink"));
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        scale_ = value.toDouble();
        update();
    });
    // Removed on completion: the eye is open again.
    connect(animation, &QVariantAnimation::finished, this, [this] {
        scale_ = 1.0;
        update();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool CWBlinkingEye::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if ((event->type() == QEvent::ParentChange && parentWidget()) || (event->type() == QEvent::Show && !eyeLayer_)) {
        // The outer optional tells whether the oval was made, the inner one whether it has a
        // colour. A colour set after this shows only once the eye gets a new parent.
        eyeLayer_ = eyeColor_;
        update();
    }
    return handled;
}

void CWBlinkingEye::paintEvent(QPaintEvent*) {
    if (!eyeLayer_ || !*eyeLayer_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The vertical scale acts about the bottom edge: the eye closes downward.
    painter.translate(0, height());
    // With height 20 and scale 0.5, the top edge moves from y = 0 to 10 while the bottom stays at
    // 20.
    painter.scale(1.0, scale_);
    painter.translate(0, -height());
    painter.setPen(Qt::NoPen);
    painter.setBrush((*eyeLayer_)->resolved(this));
    painter.drawEllipse(QRectF(rect()));
}

}  // namespace app
