#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>

#include "app/ui/controls/palette.h"

#include <QVariantAnimation>

namespace platform {
class ContextGate;
}

namespace app {

// An indeterminate progress ring: a track, and over it three quarters of the ring in a diagonal
// gradient that turns once per animationDuration (its length breathing too, with
// resizeAnimation). Properties are zero, unset or false until set, or chosen at once by
// setStyle(1). Every start from idle rebuilds the ring from the current properties and size;
// until the first start (or style) it shows nothing, and after stop() it stays, still.
// animate() and stop() may be called from any thread: their work is queued to the main thread.
// Every spinner says that something is waiting: the application knows which ones turn in sight.
class CWUndeterminedSpinner : public QWidget {
    Q_OBJECT

public:
    explicit CWUndeterminedSpinner(QWidget* parent = nullptr);
    ~CWUndeterminedSpinner() override;

    double lineWidth() const { return lineWidth_; }
    void setLineWidth(double width) { lineWidth_ = width; }
    const std::optional<DynamicColor>& startColor() const { return startColor_; }
    void setStartColor(std::optional<DynamicColor> color) { startColor_ = std::move(color); }
    const std::optional<DynamicColor>& endColor() const { return endColor_; }
    void setEndColor(std::optional<DynamicColor> color) { endColor_ = std::move(color); }
    // The track, drawn at 60 % opacity.
    const std::optional<DynamicColor>& backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(std::optional<DynamicColor> color) { backgroundColor_ = std::move(color); }
    // Seconds per turn and per pass of the arc-length change.
    double animationDuration() const { return animationDuration_; }
    void setAnimationDuration(double seconds) { animationDuration_ = seconds; }
    bool needsResizeAnimation() const { return resizeAnimation_; }
    void setResizeAnimation(bool resize) { resizeAnimation_ = resize; }
    bool isClockwise() const { return clockwise_; }
    void setClockwise(bool clockwise) { clockwise_ = clockwise; }
    // Start spinning when the view enters a window (is first shown in a parent).
    bool animateAtMoveToWindow() const { return animateAtMoveToWindow_; }
    void setAnimateAtMoveToWindow(bool animate) { animateAtMoveToWindow_ = animate; }
    bool isAnimating() const { return animating_; }

    std::uint64_t style() const { return style_; }
    // 1 applies setUpExposedDataScannerStyle() when the number changes; others are only stored.
    void setStyle(std::uint64_t style);
    // 0.7 s, breathing, clockwise, line 3, the palette's dark-web spinner colours; builds the ring.
    void setUpExposedDataScannerStyle();

    void animate();
    void stop();

    // Whether a wait shows anywhere in the application: a spinner turning in sight (a busy button,
    // the loading screen's ring), or a hidden one turning for a parent in sight that draws it (a
    // list's scanning rows). Main thread only.
    static bool anyTurningInSight();
    // Grows whenever a spinner starts or stops turning, or a turning one is shown or hidden: a
    // caller that sampled it sees a wait that began and ended in between. Main thread only.
    static std::uint64_t turningChanges();

    // Builds the ring from the current properties and size.
    void setUpLayers();
    // The ring: centred, radius (min(width, height) - lineWidth) / 2, starting straight below
    // the centre and running round in the spinner's direction.
    QPainterPath circlePath() const;
    double ringRadius() const;
    // The angle (radians) and arc start (fraction of the ring) being drawn.
    double rotationAngle() const { return rotation_; }
    double arcStart() const { return arcStart_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    struct Ring {
        double lineWidth;
        bool clockwise;
        std::optional<DynamicColor> startColor;
        std::optional<DynamicColor> endColor;
        std::optional<DynamicColor> backgroundColor;
    };

    void startOnMain();
    void stopOnMain();
    void setTurning(bool turning);

    double lineWidth_ = 0;
    std::optional<DynamicColor> startColor_;
    std::optional<DynamicColor> endColor_;
    std::optional<DynamicColor> backgroundColor_;
    double animationDuration_ = 0;
    bool resizeAnimation_ = false;
    bool clockwise_ = false;
    bool animateAtMoveToWindow_ = false;
    std::uint64_t style_ = 0;
    bool animating_ = false;
    bool enteredWindow_ = false;

    std::optional<Ring> ring_;  // the built layers
    double rotation_ = 0;
    double arcStart_ = 0;
    QPointer<QVariantAnimation> rotationAnimation_;
    QPointer<QVariantAnimation> strokeAnimation_;
    std::shared_ptr<platform::ContextGate> gate_;
};

// A filled oval that can blink once after a delay; it closes downward, toward its bottom edge.
// The oval is made, in eyeColor, when the view enters a window. blink() may be called from any
// thread.
class CWBlinkingEye : public QWidget {
    Q_OBJECT

public:
    explicit CWBlinkingEye(QWidget* parent = nullptr);
    ~CWBlinkingEye() override;

    const std::optional<DynamicColor>& eyeColor() const { return eyeColor_; }
    void setEyeColor(std::optional<DynamicColor> color) { eyeColor_ = std::move(color); }
    // Seconds of one blink.
    double duration() const { return duration_; }
    void setDuration(double seconds) { duration_ = seconds; }
    // Seconds between blink() and the start of the blink.
    double delay() const { return delay_; }
    void setDelay(double seconds) { delay_ = seconds; }

    // Blinks once, delay seconds from now. Dropped when the eye is destroyed first.
    void blink();
    // The eye's vertical scale now (1 when open).
    double eyeScale() const { return scale_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void startBlink();

    std::optional<DynamicColor> eyeColor_;
    double duration_ = 0;
    double delay_ = 0;
    std::optional<std::optional<DynamicColor>> eyeLayer_;  // the oval's colour once made
    double scale_ = 1.0;
    std::shared_ptr<platform::ContextGate> gate_;
};

}  // namespace app
