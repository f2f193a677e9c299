/*
 * Checks how the hover views follow the pointer and whom they tell about it. The tests use two
 * ways in: synthetic enter and leave events sent straight to a view, and a one-pixel resize that
 * makes the view work out its state again from the real cursor position. The fixture supplies an
 * active window with the cursor parked in a far corner, since hover depends on both. Results are
 * read from the view itself, from a signal spy or from a recording delegate.
 */
#include <QApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/controls/hover_views.h"
#include "tests/support/qt_wait.h"

namespace {

// Keeps each call in order, repeats included, so a test can tell a repeated report from a missing
// one.
class HoverRecorder final : public QObject, public app::HoverDelegate {
public:
    void hoverView(QWidget* view, bool hovered) override { calls.emplace_back(view, hovered); }
    std::vector<std::pair<QWidget*, bool>> calls;
};

// The event carries the same point in view, window and screen coordinates. sendEvent delivers it
// before returning, so the result can be checked on the next line; the real cursor does not move.
void enter(QWidget* view) {
    QEnterEvent event(QPointF(5, 5), view->mapTo(view->window(), QPointF(5, 5)), view->mapToGlobal(QPointF(5, 5)));
    QApplication::sendEvent(view, &event);
}

void leave(QWidget* view) {
    QEvent event(QEvent::Leave);
    QApplication::sendEvent(view, &event);
}

class HoverTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_.resize(300, 200);
        window_.show();
        window_.activateWindow();
        // A window that is not active gives no hover, so a test starting before activation would
        // fail for the wrong reason.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
        QCursor::setPos(window_.mapToGlobal(QPoint(290, 190)));  // away from every view
    }
    QWidget window_;
};

TEST_F(HoverTest, HoverBoxTellsItsDelegateOfEverySettingChangedOrNot) {
    auto* box = new app::HoverBox(&window_);  // owned by the window
    box->setGeometry(10, 10, 100, 50);
    box->show();
    HoverRecorder recorder;
    box->setDelegate(&recorder);

    // The cursor is at 290,190, well outside the box, so both resizes recompute the same false.
    // The delegate still hears of each.
    box->resize(101, 50);
    box->resize(102, 50);
    ASSERT_EQ(recorder.calls.size(), 2u) << "one call per recomputation";
    EXPECT_EQ(recorder.calls[0], std::make_pair(static_cast<QWidget*>(box), false));
    EXPECT_EQ(recorder.calls[1], std::make_pair(static_cast<QWidget*>(box), false));

    enter(box);
    enter(box);
    leave(box);
    // Two calls from the resizes plus three from the events; the second enter is reported although
    // nothing changed.
    ASSERT_EQ(recorder.calls.size(), 5u);
    EXPECT_TRUE(recorder.calls[2].second);
    EXPECT_TRUE(recorder.calls[3].second);
    EXPECT_FALSE(recorder.calls[4].second);
}

TEST_F(HoverTest, AReleasedDelegateIsNotCalled) {
    auto* box = new app::HoverBox(&window_);  // owned by the window
    box->setGeometry(10, 10, 100, 50);
    box->show();
    {
        // The recorder is destroyed at the end of this scope while the box lives on, so the box
        // must have dropped it by itself.
        HoverRecorder recorder;
        box->setDelegate(&recorder);
    }
    EXPECT_EQ(box->delegate(), nullptr);
    enter(box);
    EXPECT_TRUE(box->isHovered());
}

TEST_F(HoverTest, RecomputationConvertsThePointerIntoTheViewAndNeedsTheActiveWindow) {
    auto* box = new app::CWHoverBox(&window_);  // owned by the window
    box->setGeometry(120, 80, 60, 40);
    box->show();
    QSignalSpy spy(box, &app::CWHoverBox::hoveredChanged);
    // In the box's own coordinates this point is 30,20, inside its 60 by 40 area. Taken
    // unconverted, 150,100 would lie outside, so a missing conversion shows.
    QCursor::setPos(window_.mapToGlobal(QPoint(150, 100)));
    box->resize(61, 40);
    EXPECT_TRUE(box->isHovered());
    QCursor::setPos(window_.mapToGlobal(QPoint(100, 100)));  // left of the box
    box->resize(60, 40);
    EXPECT_FALSE(box->isHovered());
    EXPECT_EQ(spy.count(), 2);

    // Over the view but in a window that is not active: no hover, and enter events are ignored.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QCursor::setPos(window_.mapToGlobal(QPoint(150, 100)));
    // The cursor is over the box again, so the inactive window is the one reason left for no
    // hover.
    box->resize(61, 40);
    EXPECT_FALSE(box->isHovered());
    enter(box);
    EXPECT_FALSE(box->isHovered());
}

TEST_F(HoverTest, StackViewReportsEnterAndLeave) {
    auto* stack = new app::CWHoverStackView(Qt::Horizontal, &window_);  // owned by the window
    stack->setGeometry(10, 10, 100, 40);
    stack->show();
    QSignalSpy spy(stack, &app::CWHoverStackView::hoveredChanged);
    enter(stack);
    EXPECT_TRUE(stack->isHovered());
    leave(stack);
    EXPECT_FALSE(stack->isHovered());
    EXPECT_EQ(spy.count(), 2);
}

TEST_F(HoverTest, HoverButtonFeedsOnlyACellThatShowsHover) {
    auto* bevel = new app::CWHoverButton(std::make_unique<app::CWBevelButtonCell>(), &window_);  // owned by the window
    bevel->setGeometry(10, 10, 100, 30);
    bevel->show();
    enter(bevel);
    EXPECT_TRUE(bevel->cellAs<app::CWBevelButtonCell>()->isHovered());
    leave(bevel);
    EXPECT_FALSE(bevel->cellAs<app::CWBevelButtonCell>()->isHovered());

    auto* plain = new app::CWHoverButton(std::make_unique<app::CWCustomTextColorButtonCell>(), &window_);  // owned by the window
    plain->setGeometry(10, 50, 100, 30);
    plain->show();
    // This cell type does not take part in hover, so the button has no hover cell and the enter
    // event below leaves the cell unchanged.
    EXPECT_EQ(plain->hoverCell(), nullptr);
    enter(plain);
    EXPECT_FALSE(plain->cellAs<app::CWCustomTextColorButtonCell>()->isHovered());
}

}  // namespace
