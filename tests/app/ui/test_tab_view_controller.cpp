/*
 * Checks how a tab pane changes from one screen to another, at once or with a transition. The
 * fixture shows a pane of 400 by 300 with three screens, the first of them selected, and the
 * expected positions are worked out from that size. A test sets the transition options before it
 * selects a tab, looks at the starting positions right after the call, and then turns the event
 * loop until the pane is no longer processing to see the end state.
 */
#include <QAbstractAnimation>
#include <QEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/controls/tab_view_controller.h"
#include "tests/support/qt_wait.h"

using app::CWTabViewController;
namespace TransitionOption = app::TransitionOption;

namespace {

// Records every place a screen is moved to.
class MoveRecorder final : public QObject {
public:
    // Watches this one widget only, which is what makes the cast in eventFilter valid.
    explicit MoveRecorder(QWidget* view) { view->installEventFilter(this); }
    std::vector<QPoint> positions;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // When the Move event arrives the widget already has its new place, so pos() is the target
        // and not the origin.
        if (event->type() == QEvent::Move) positions.push_back(static_cast<QWidget*>(watched)->pos());
        // False passes the event on; true would keep it from the screen itself.
        return false;
    }
};

// Shortens the slide through the virtual duration, which is in seconds: 0.2 gives 200 ms.
class QuickPane final : public CWTabViewController {
public:
    double animationDuration() const override { return 0.2; }
};

class TabPaneTest : public ::testing::Test {
protected:
    void SetUp() override { build(pane_); }
    // Fixes the size before the pane is shown, since the slide distances are the pane's width and
    // height. Waiting for exposure makes the visibility checks meaningful; if it fails, GoogleTest
    // records a fatal failure and skips the test body.
    void build(CWTabViewController& pane) {
        pane.resize(400, 300);
        for (const char* id : {"list", "details", "edit"}) {
            auto* screen = new QWidget;  // owned by the pane
            pane.addTab(QString::fromLatin1(id), screen);
        }
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    }
    // The index follows the order of adding: 0 is "list", 1 "details", 2 "edit".
    QWidget* screen(int i) const { return pane_.widgetAt(i); }

    CWTabViewController pane_;
};

// With no transition options the switch is complete when the call returns, so nothing has to be
// waited for. An unknown identifier gives a null pointer, not some default screen.
TEST_F(TabPaneTest, WithoutOptionsATabSwitchesAtOnce) {
    pane_.setSelectedIndex(1);
    EXPECT_FALSE(pane_.isProcessing());
    EXPECT_TRUE(screen(1)->isVisible());
    EXPECT_EQ(screen(1)->geometry(), pane_.rect());
    EXPECT_FALSE(screen(0)->isVisible());
    EXPECT_EQ(pane_.viewControllerWithTabIdentifier(QStringLiteral("details")), screen(1));
    EXPECT_EQ(pane_.viewControllerWithTabIdentifier(QStringLiteral("nothing")), nullptr);
}

TEST_F(TabPaneTest, ASlideLeftStartsOneWidthRightAndPushesTheOldScreenOneWidthLeft) {
    // Installed before the selection, so that no step of the old screen is missed.
    MoveRecorder oldMoves(screen(0));
    pane_.setTransitionOptions(TransitionOption::slideLeft);
    pane_.setSelectedIndex(1);
    ASSERT_TRUE(pane_.isProcessing());
    // Read before the event loop turns, so this is still the starting place: one pane width, 400,
    // to the right.
    EXPECT_EQ(screen(1)->pos(), QPoint(400, 0));
    ASSERT_NE(pane_.runningSlide(), nullptr);
    EXPECT_EQ(pane_.runningSlide()->duration(), 300);

    ASSERT_TRUE(testing_support::waitFor([&] { return !pane_.isProcessing(); }));
    EXPECT_EQ(screen(1)->geometry(), pane_.rect());
    ASSERT_FALSE(oldMoves.positions.empty());
    // Looks through all recorded places, not just the last, because the old screen may be moved
    // again once it is hidden.
    EXPECT_TRUE(std::find(oldMoves.positions.begin(), oldMoves.positions.end(), QPoint(-400, 0)) !=
                oldMoves.positions.end())
        << "the old screen ends one width to the left";
    EXPECT_FALSE(screen(0)->isVisible());
}

TEST_F(TabPaneTest, ShiftFollowsTheSlideBits) {
    // When opposite bits are set together, left wins over right and up wins over down. Forward
    // shifts like left and backward like right. The shift is the new screen's starting offset, so
    // a slide to the left begins at +400.
    const struct {
        unsigned options;
        QPointF shift;
    } cases[] = {
        {TransitionOption::slideLeft, {400, 0}},
        {TransitionOption::slideRight, {-400, 0}},
        {TransitionOption::slideLeft | TransitionOption::slideRight, {400, 0}},
        {TransitionOption::slideUp, {0, 300}},
        {TransitionOption::slideDown, {0, -300}},
        {TransitionOption::slideUp | TransitionOption::slideDown, {0, 300}},
        {TransitionOption::slideForward, {400, 0}},
        {TransitionOption::slideBackward, {-400, 0}},
        {TransitionOption::crossfade, {0, 0}},
    };
    // The pane is not reset between cases, so each calculation must replace the former shift. The
    // crossfade at the end has to bring back zero after the -400 before it.
    for (const auto& c : cases) {
        pane_.calculateShiftForOptions(c.options);
        EXPECT_EQ(pane_.shift(), c.shift) << std::hex << c.options;
    }
}

// The new screen moves downwards, so it starts at minus the pane's height and ends at the top.
TEST_F(TabPaneTest, ASlideDownStartsOneHeightAbove) {
    pane_.setTransitionOptions(TransitionOption::slideDown);
    pane_.setSelectedIndex(2);
    EXPECT_EQ(screen(2)->pos(), QPoint(0, -300));
    ASSERT_TRUE(testing_support::waitFor([&] { return !pane_.isProcessing(); }));
    EXPECT_EQ(screen(2)->pos(), QPoint(0, 0));
}

// Two transitions overlap. The second may not start its own slide: it shows its screen, hides the
// one it replaces and calls its completion before it returns. The first keeps its duty to remove
// screen 0 when it ends.
TEST_F(TabPaneTest, ASwitchDuringASlideHappensAtOnceAndTheSlideStillTidiesUp) {
    pane_.setTransitionOptions(TransitionOption::slideLeft);
    pane_.setSelectedIndex(1);
    ASSERT_TRUE(pane_.isProcessing());

    bool completed = false;
    pane_.transitionFromViewController(screen(1), screen(2), TransitionOption::slideLeft, [&] { completed = true; });
    EXPECT_TRUE(completed) << "completion at once";
    EXPECT_TRUE(screen(2)->isVisible());
    EXPECT_EQ(screen(2)->geometry(), pane_.rect());
    EXPECT_FALSE(screen(1)->isVisible());
    // Still true after the second switch is finished, so isProcessing() speaks of the running
    // slide and not of the latest request.
    EXPECT_TRUE(pane_.isProcessing()) << "the running slide goes on";

    ASSERT_TRUE(testing_support::waitFor([&] { return !pane_.isProcessing(); }));
    EXPECT_FALSE(screen(0)->isVisible()) << "the first slide removes its old screen";
    EXPECT_TRUE(screen(2)->isVisible());
}

// The running slide would hide screen 0 at its end. As that screen has been selected again
// meanwhile, the clean-up must leave it visible and in its full place.
TEST_F(TabPaneTest, AScreenSelectedAgainDuringItsOwnSlideOutStays) {
    pane_.setTransitionOptions(TransitionOption::slideLeft);
    pane_.setSelectedIndex(1);
    pane_.setSelectedIndex(0);  // at once, while the first slide runs
    ASSERT_TRUE(testing_support::waitFor([&] { return !pane_.isProcessing(); }));
    EXPECT_TRUE(screen(0)->isVisible());
    EXPECT_EQ(screen(0)->geometry(), pane_.rect());
    EXPECT_FALSE(screen(1)->isVisible());
}

// A crossfade has no slide bit, so the shift is zero and the new screen lies over the old one from
// the start. The old one stays visible below it until the transition ends.
TEST_F(TabPaneTest, OptionsWithoutSlideBitsCoverAtOnceAndRemoveTheOldScreenAtTheEnd) {
    pane_.setTransitionOptions(TransitionOption::crossfade);
    pane_.setSelectedIndex(1);
    EXPECT_TRUE(pane_.isProcessing());
    EXPECT_EQ(screen(1)->pos(), QPoint(0, 0));
    EXPECT_TRUE(screen(0)->isVisible());
    ASSERT_TRUE(testing_support::waitFor([&] { return !pane_.isProcessing(); }));
    EXPECT_FALSE(screen(0)->isVisible());
    EXPECT_TRUE(screen(1)->isVisible());
}

// The pane is 200 wide here and the slide goes right, so the new screen starts at -200. The pane
// is destroyed with the slide still running, as the test does not wait for its end.
TEST(TabPane, ASubclassChangesTheSlideDuration) {
    QuickPane pane;
    pane.resize(200, 100);
    pane.addTab(QStringLiteral("a"), new QWidget);  // owned by the pane
    pane.addTab(QStringLiteral("b"), new QWidget);  // owned by the pane
    pane.show();
    pane.setTransitionOptions(TransitionOption::slideRight);
    pane.setSelectedIndex(1);
    ASSERT_NE(pane.runningSlide(), nullptr);
    EXPECT_EQ(pane.runningSlide()->duration(), 200);
    EXPECT_EQ(pane.widgetAt(1)->pos(), QPoint(-200, 0));
}

}  // namespace
