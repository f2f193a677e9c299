/*
 * Checks the undetermined spinner, the animations it is built on and the blinking eye. Starting
 * and stopping the spinner is queued, so the tests turn the event loop with waitFor until the
 * state changes. Running animations are found as named children of their widget, and an empty
 * search means that none is left. The animation functions themselves are tested without a loop, by
 * setting the current time and reading the value.
 */
#include <QCoreApplication>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <numbers>
#include <thread>

#include "app/ui/controls/animations.h"
#include "app/ui/controls/spinner.h"
#include "tests/support/qt_wait.h"

using testing_support::waitFor;

namespace {

// Works only for animations that have the owner as an ancestor and carry the name as their object
// name. The search covers all levels below the owner.
QList<QVariantAnimation*> animationsNamed(const QObject& owner, const char* name) {
    return owner.findChildren<QVariantAnimation*>(QString::fromLatin1(name));
}

TEST(Spinner, TheRingUsesTheSmallerSide) {
    app::CWUndeterminedSpinner spinner;
    spinner.resize(40, 20);
    spinner.setLineWidth(3);
    // The radius is the smaller side less the line width, halved: (20 - 3) / 2 = 8.5. Half the
    // line lies outside the radius, so the stroke reaches 8.5 + 1.5 = 10 and just fits the height.
    EXPECT_DOUBLE_EQ(spinner.ringRadius(), 8.5);
    const QRectF ring = spinner.circlePath().boundingRect();
    EXPECT_NEAR(ring.width(), 17.0, 1e-6);
    EXPECT_NEAR(ring.height(), 17.0, 1e-6);
    EXPECT_NEAR(ring.center().x(), 20.0, 1e-6);
    EXPECT_NEAR(ring.center().y(), 10.0, 1e-6);
    // It starts straight below the centre.
    EXPECT_NEAR(spinner.circlePath().elementAt(0).x, 20.0, 1e-6);
    // The y axis points down, so the lowest point is at the centre's 10 plus the radius 8.5.
    EXPECT_NEAR(spinner.circlePath().elementAt(0).y, 18.5, 1e-6);
}

// Both starts are queued before either runs, so the second one must find the spinner already
// turning and add nothing.
TEST(Spinner, StartingTwiceRunsOneTurnAndOneBreathAndStopRestartsFromTheBeginning) {
    app::CWUndeterminedSpinner spinner;
    spinner.resize(40, 40);
    spinner.setStyle(1);
    spinner.animate();
    spinner.animate();
    EXPECT_FALSE(spinner.isAnimating()) << "the start is queued";
    ASSERT_TRUE(waitFor([&] { return spinner.isAnimating(); }));
    // Lets the second queued start run as well. Otherwise the counts below could be taken before
    // it had a chance to add a second animation.
    QCoreApplication::processEvents();
    EXPECT_EQ(animationsNamed(spinner, "rotationAnimation").size(), 1);
    EXPECT_EQ(animationsNamed(spinner, "resizeAnimation").size(), 1);
    QVariantAnimation* turn = animationsNamed(spinner, "rotationAnimation").first();
    EXPECT_EQ(turn->duration(), 700);
    // In Qt a loop count of -1 repeats until the animation is stopped.
    EXPECT_EQ(turn->loopCount(), -1);
    // The angle runs down from 2 pi. Waiting until it has clearly moved gives the stop something
    // to undo.
    ASSERT_TRUE(waitFor([&] { return spinner.rotationAngle() < 2 * std::numbers::pi - 0.1; }));

    spinner.stop();
    ASSERT_TRUE(waitFor([&] { return !spinner.isAnimating(); }));
    EXPECT_EQ(spinner.rotationAngle(), 0.0) << "back at rest";
    // Waited for separately, because the animation object may go away later than the state
    // changes.
    EXPECT_TRUE(waitFor([&] { return animationsNamed(spinner, "rotationAnimation").isEmpty(); }));

    spinner.animate();
    ASSERT_TRUE(waitFor([&] { return spinner.isAnimating(); }));
    QVariantAnimation* again = animationsNamed(spinner, "rotationAnimation").first();
    EXPECT_DOUBLE_EQ(again->startValue().toDouble(), 2 * std::numbers::pi) << "clockwise: from 2 pi toward 0";
    EXPECT_LT(again->currentTime(), again->duration());
}

// The thread is joined first, so the call has returned by then; the start itself happens when
// waitFor turns the loop of the test's own thread.
TEST(Spinner, StartAndStopMayBeCalledFromAnyThread) {
    app::CWUndeterminedSpinner spinner;
    spinner.resize(30, 30);
    std::thread([&] { spinner.animate(); }).join();
    ASSERT_TRUE(waitFor([&] { return spinner.isAnimating(); }));
    std::thread([&] { spinner.stop(); }).join();
    EXPECT_TRUE(waitFor([&] { return !spinner.isAnimating(); }));
}

// Style 1 sets the line width only when the style changes to it. Setting it again keeps the 5
// chosen in between and does not bring back the 3.
TEST(Spinner, StyleOneIsAppliedOnceAndOtherNumbersAreOnlyStored) {
    app::CWUndeterminedSpinner spinner;
    spinner.setStyle(2);
    EXPECT_EQ(spinner.style(), 2u);
    EXPECT_EQ(spinner.lineWidth(), 0.0);
    spinner.setStyle(1);
    EXPECT_EQ(spinner.lineWidth(), 3.0);
    EXPECT_TRUE(spinner.isClockwise());
    EXPECT_TRUE(spinner.needsResizeAnimation());
    EXPECT_EQ(spinner.backgroundColor(), app::Color::DarkWebSpinner::background());
    spinner.setLineWidth(5);
    spinner.setStyle(1);
    EXPECT_EQ(spinner.lineWidth(), 5.0);
}

TEST(Animations, TurnDirectionBreathingAndBlinkKeyframes) {
    QObject owner;
    QVariantAnimation* clockwise = app::animations::rotation(0.5, true, &owner);
    QVariantAnimation* counter = app::animations::rotation(0.5, false, &owner);
    clockwise->setCurrentTime(125);
    counter->setCurrentTime(125);
    EXPECT_NEAR(clockwise->currentValue().toDouble(), 1.5 * std::numbers::pi, 1e-6);
    EXPECT_NEAR(counter->currentValue().toDouble(), 0.5 * std::numbers::pi, 1e-6);

    QVariantAnimation* breath = app::animations::strokeStart(0.7, &owner);
    breath->setCurrentTime(700);
    EXPECT_NEAR(breath->currentValue().toDouble(), 0.73, 1e-6) << "there in one duration";
    // One millisecond before the end of the way back at 1400, where the value is nearly but not
    // quite 0, hence the wider tolerance.
    breath->setCurrentTime(1399);
    EXPECT_NEAR(breath->currentValue().toDouble(), 0.0, 0.01) << "and back in another";

    QVariantAnimation* blink = app::animations::blinking(1.0, &owner);
    EXPECT_EQ(blink->loopCount(), 1);
    blink->setCurrentTime(500);
    EXPECT_NEAR(blink->currentValue().toDouble(), 0.0, 1e-6) << "closed in the middle";
}

// The animation's presence marks the phases: none during the delay of 50 ms, one during the blink
// of 100 ms, none afterwards. Only then is the scale compared with the open eye's 1.0.
TEST(BlinkingEye, BlinksOnceAfterItsDelayAndOpensAgain) {
    QWidget window;
    auto* eye = new app::CWBlinkingEye(&window);  // owned by the window
    eye->resize(40, 20);
    eye->setEyeColor(app::Color::Text::primary());
    eye->setDelay(0.05);
    eye->setDuration(0.1);
    window.show();
    eye->blink();
    EXPECT_TRUE(animationsNamed(*eye, "EyeBlink").isEmpty()) << "not before the delay";
    ASSERT_TRUE(waitFor([&] { return !animationsNamed(*eye, "EyeBlink").isEmpty(); }));
    ASSERT_TRUE(waitFor([&] { return animationsNamed(*eye, "EyeBlink").isEmpty(); }));
    EXPECT_EQ(eye->eyeScale(), 1.0);
}

// The eye is destroyed while its blink still waits for the delay of 10 ms. The loop then runs for
// 50 ms, well past that moment, and the test passes if nothing touches the destroyed eye.
TEST(BlinkingEye, ABlinkOfADestroyedEyeIsDropped) {
    auto eye = std::make_unique<app::CWBlinkingEye>();
    eye->setDelay(0.01);
    eye->blink();
    eye.reset();
    testing_support::spinFor(std::chrono::milliseconds(50));
}

}  // namespace
