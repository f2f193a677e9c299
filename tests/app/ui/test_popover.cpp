#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/ui/controls/popover.h"
#include "tests/support/qt_wait.h"

using app::CWPopover;
namespace PopoverEdge = app::PopoverEdge;

namespace {

TEST(PopoverEdgeChoice, TheBoxMovesToTheSideThatKeepsItOnScreen) {
    const QList<QRectF> screens = {QRectF(0, 0, 1000, 800)};
    const QSizeF box(200, 100);
    struct Case {
        const char* what;
        unsigned edge;
        QRectF relative;  // the view the popover points at
        unsigned expected;
    };
    const Case cases[] = {
        {"fits", PopoverEdge::left, {400, 300, 50, 20}, PopoverEdge::left},
        {"past the left", PopoverEdge::right, {100, 300, 50, 20}, PopoverEdge::left},
        {"past the right", PopoverEdge::left, {900, 300, 50, 20}, PopoverEdge::right},
        {"past the bottom", PopoverEdge::top, {400, 760, 50, 20}, PopoverEdge::bottom},
        {"past the top", PopoverEdge::bottom, {400, 40, 50, 20}, PopoverEdge::top},
        {"past the right and the top", PopoverEdge::bottom, {980, 40, 15, 20}, PopoverEdge::top},
    };
    for (const Case& c : cases) {
        const QRectF frame(CWPopover::originFor(c.edge, c.relative, box, 0, {}), box);
        const QPointF pointer = CWPopover::trianglePositionFor(c.edge, frame);
        EXPECT_EQ(CWPopover::chooseEdge(c.edge, frame, pointer, screens), c.expected) << c.what;
    }
    // The pointer's middle on no screen: the configured edge stays.
    const QRectF frame(-500, -500, 200, 100);
    EXPECT_EQ(CWPopover::chooseEdge(PopoverEdge::right, frame, CWPopover::trianglePositionFor(PopoverEdge::right, frame), screens),
              PopoverEdge::right);
    // The first screen that holds the pointer decides.
    const QList<QRectF> two = {QRectF(0, 0, 1000, 800), QRectF(1000, 0, 1000, 800)};
    const QRectF straddling(950, 300, 200, 100);
    EXPECT_EQ(CWPopover::chooseEdge(PopoverEdge::left, straddling, QPointF(950, 350), two), PopoverEdge::right);
    EXPECT_EQ(CWPopover::chooseEdge(PopoverEdge::right, straddling, QPointF(1150, 350), two), PopoverEdge::left);
}

TEST(PopoverPlacement, TheWindowStandsBesideTheViewAndTheOffsetMovesItSidewaysForEveryEdge) {
    const QRectF view(400, 300, 40, 20);
    const QSizeF box(200, 100);
    const struct {
        unsigned edge;
        QPointF origin;
        QPointF pointer;
    } cases[] = {
        {PopoverEdge::left, {440, 260}, {440, 310}},
        {PopoverEdge::bottom, {320, 200}, {420, 300}},
        {PopoverEdge::right, {200, 260}, {400, 310}},
        {PopoverEdge::top, {320, 320}, {420, 320}},
        {7, {5, 6}, {0, 0}},
    };
    for (const auto& c : cases) {
        const QPointF origin = CWPopover::originFor(c.edge, view, box, 0, QPointF(5, 6));
        EXPECT_EQ(origin, c.origin) << c.edge;
        EXPECT_EQ(CWPopover::trianglePositionFor(c.edge, QRectF(origin, box)), c.pointer) << c.edge;
        EXPECT_EQ(CWPopover::originFor(c.edge, view, box, 15, QPointF(5, 6)), c.origin + QPointF(15, 0)) << c.edge;
    }
}

TEST(PopoverView, OnlyTheFourEdgesDrawAPointer) {
    app::CWPopoverView view;
    view.resize(200, 100);
    view.setTriangleSize(10);
    view.setBorderRadius(8);
    view.setEdge(9);
    const QRectF box(10, 10, 180, 80);
    EXPECT_EQ(view.shapePath().boundingRect(), box);
    EXPECT_EQ(view.revealOrigin(), QPointF(0, 0));
    const struct {
        unsigned edge;
        QRectF bounds;
        QPointF reveal;
    } cases[] = {
        {PopoverEdge::left, {0, 10, 190, 80}, {0, 50}},
        {PopoverEdge::bottom, {10, 10, 180, 90}, {100, 100}},
        {PopoverEdge::right, {10, 10, 190, 80}, {200, 50}},
        {PopoverEdge::top, {10, 0, 180, 90}, {100, 0}},
    };
    for (const auto& c : cases) {
        view.setEdge(c.edge);
        EXPECT_EQ(view.shapePath().boundingRect(), c.bounds) << c.edge;
        EXPECT_EQ(view.revealOrigin(), c.reveal) << c.edge;
    }
    EXPECT_NEAR(view.circumscribedCircleRadius(), std::sqrt(100.0 * 100.0 + 50.0 * 50.0), 1e-9);
}

class PresentedPopover : public ::testing::Test {
protected:
    void SetUp() override {
        window_.resize(400, 300);
        anchor_ = new QPushButton(QStringLiteral("?"), &window_);  // owned by the window
        anchor_->setGeometry(180, 140, 40, 20);
        other_ = new QPushButton(QStringLiteral("other"), &window_);  // owned by the window
        other_->setGeometry(10, 10, 60, 20);
        content_ = new app::CWPopoverView(&window_);  // owned by the window
        content_->hide();
        content_->resize(160, 80);
        content_->setEdge(PopoverEdge::top);
        content_->setCloseOnFocusLost(true);
        window_.show();
        window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    }

    QWidget window_;
    QPushButton* anchor_ = nullptr;
    QPushButton* other_ = nullptr;
    app::CWPopoverView* content_ = nullptr;
};

TEST_F(PresentedPopover, PresentingBesideAViewAndClosingRestoresTheContent) {
    CWPopover popover;
    popover.present(content_, anchor_);
    ASSERT_TRUE(popover.isVisible());
    EXPECT_EQ(content_->parentWidget(), popover.popoverWindow());
    const QPoint anchorOnScreen = anchor_->mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(popover.popoverWindow()->pos(), QPoint(anchorOnScreen.x() + 20 - 80, anchorOnScreen.y() + 20));
    EXPECT_EQ(popover.edge(), PopoverEdge::top);

    // Presenting with no view changes nothing.
    popover.present(content_, nullptr);
    EXPECT_TRUE(popover.isVisible());

    // The window follows the view.
    anchor_->move(200, 150);
    EXPECT_EQ(popover.popoverWindow()->pos(), anchor_->mapToGlobal(QPoint(20 - 80, 20)));

    popover.close();
    EXPECT_FALSE(popover.isVisible());
    EXPECT_EQ(content_->parentWidget(), &window_);
    EXPECT_FALSE(content_->isVisible());
}

// A view inside a container that moves (a banner above it went away) keeps its place within its
// parent: the window must follow the container too.
TEST_F(PresentedPopover, TheWindowFollowsAViewWhoseContainerMoves) {
    auto* container = new QWidget(&window_);  // owned by the window
    container->setGeometry(100, 100, 200, 100);
    anchor_->setParent(container);
    anchor_->setGeometry(80, 40, 40, 20);
    anchor_->show();
    container->show();
    CWPopover popover;
    popover.present(content_, anchor_);
    ASSERT_TRUE(popover.isVisible());
    EXPECT_EQ(popover.popoverWindow()->pos(), anchor_->mapToGlobal(QPoint(20 - 80, 20)));
    container->move(100, 40);
    EXPECT_EQ(popover.popoverWindow()->pos(), anchor_->mapToGlobal(QPoint(20 - 80, 20)));
    popover.close();
}

TEST_F(PresentedPopover, AnEdgeChosenForTheScreenIsUndoneOnClose) {
    // The offscreen screen's top is 0: a box above a view near the top must go below it.
    anchor_->move(180, 0);
    window_.move(0, 0);
    content_->setEdge(PopoverEdge::bottom);
    CWPopover popover;
    popover.present(content_, anchor_);
    EXPECT_EQ(popover.edge(), PopoverEdge::top);
    EXPECT_EQ(content_->edge(), PopoverEdge::top);
    popover.close();
    EXPECT_EQ(content_->edge(), PopoverEdge::bottom);
}

// Beside a view in the corner of a window that stands in the screen's top-left corner, a box taller
// and wider than the room above and left of the view lies whole on the screen, and its pointer
// still touches the view, whichever side it was given.
TEST_F(PresentedPopover, ABoxBesideAViewInTheScreensCornerLiesWholeOnTheScreenAndPointsAtTheView) {
    window_.move(0, 0);
    anchor_->setGeometry(4, 4, 36, 36);
    content_->setBorderRadius(8);
    content_->setTriangleSize(8);
    content_->resize(300, 160);
    const QRect screen = window_.screen()->geometry();
    for (const unsigned edge : {PopoverEdge::left, PopoverEdge::bottom, PopoverEdge::right, PopoverEdge::top}) {
        SCOPED_TRACE(edge);
        content_->setEdge(edge);
        CWPopover popover;
        popover.present(content_, anchor_);
        ASSERT_TRUE(popover.isVisible());
        const QRect box(popover.popoverWindow()->mapToGlobal(QPoint(0, 0)), popover.popoverWindow()->size());
        EXPECT_TRUE(screen.contains(box)) << box.x() << "," << box.y();
        // One pixel inside the pointer's tip, on the line through the view's middle.
        const QPoint middle = content_->mapFromGlobal(anchor_->mapToGlobal(anchor_->rect().center()));
        const QPointF inTip = popover.edge() == PopoverEdge::left     ? QPointF(1, middle.y())
                              : popover.edge() == PopoverEdge::right  ? QPointF(content_->width() - 1, middle.y())
                              : popover.edge() == PopoverEdge::top    ? QPointF(middle.x(), 1)
                                                                      : QPointF(middle.x(), content_->height() - 1);
        EXPECT_TRUE(content_->shapePath().contains(inTip)) << popover.edge();
        popover.close();
    }
}

TEST_F(PresentedPopover, APressElsewhereClosesTheWindowButNotOneInside) {
    CWPopover popover;
    int events = 0;
    popover.setEventsHandler([&](QEvent*) { ++events; });
    popover.present(content_, anchor_);
    ASSERT_TRUE(popover.isVisible());
    QTest::mouseClick(content_, Qt::LeftButton, {}, QPoint(80, 40));
    EXPECT_TRUE(popover.isVisible());
    EXPECT_GT(events, 0);
    QTest::mouseClick(other_, Qt::LeftButton);
    EXPECT_FALSE(popover.isVisible());
    EXPECT_NE(popover.popoverWindow(), nullptr) << "the popover tidies up at its next close";
    popover.close();
    EXPECT_EQ(popover.popoverWindow(), nullptr);
}

TEST_F(PresentedPopover, WithoutCloseOnFocusLostAPressElsewhereLeavesItOpen) {
    content_->setCloseOnFocusLost(false);
    CWPopover popover;
    popover.present(content_, anchor_);
    QTest::mouseClick(other_, Qt::LeftButton);
    EXPECT_TRUE(popover.isVisible());
}

TEST_F(PresentedPopover, DestroyingTheViewClosesThePopover) {
    CWPopover popover;
    popover.present(content_, anchor_);
    delete anchor_;  // the screen drops the view
    EXPECT_FALSE(popover.isVisible());
    EXPECT_EQ(popover.popoverWindow(), nullptr);
}

TEST_F(PresentedPopover, AnAnimatedContentRevealsItselfOverItsDuration) {
    content_->setAnimated(true);
    content_->setAnimationDuration(0.25);
    CWPopover popover;
    popover.present(content_, anchor_);
    ASSERT_NE(content_->reveal(), nullptr);
    EXPECT_EQ(content_->reveal()->duration(), 250);
    EXPECT_EQ(content_->reveal()->startValue().toRectF(), QRectF(content_->revealOrigin(), QSizeF(0, 0)));
    ASSERT_TRUE(testing_support::waitFor([&] { return content_->reveal() == nullptr; }));
    EXPECT_TRUE(content_->mask().isEmpty()) << "fully open at the end";
}

// Where windows are not composed (X11 without a compositing manager, the offscreen platform), a
// window's transparent pixels show black: the pop-over window is then opaque, filled by the
// content and cut to its outline. Content that its layout sizes only when first shown (a screen's
// hint) still gets a window of its size.
TEST_F(PresentedPopover, WithoutCompositionTheWindowIsOpaqueAndCutToTheContentsOutline) {
    ASSERT_FALSE(app::CWPopoverWindow::compositingAvailable()) << QGuiApplication::platformName().toStdString();
    const QColor fill(200, 230, 250);
    auto* hint = new app::CWPopoverView(&window_);  // owned by the window
    hint->hide();
    hint->setEdge(PopoverEdge::top);
    hint->setTriangleSize(8);
    hint->setBorderRadius(8);
    hint->setBackgroundColor(app::DynamicColor(fill));
    hint->setFixedWidth(200);
    auto* layout = new QVBoxLayout(hint);  // owned by the hint
    layout->setContentsMargins(24, 24, 24, 24);
    auto* text = new QLabel(QStringLiteral("A hint long enough to wrap onto a few lines of its box."), hint);  // owned by the hint
    text->setWordWrap(true);
    layout->addWidget(text);

    CWPopover popover;
    popover.present(hint, anchor_);
    ASSERT_TRUE(popover.isVisible());
    QWidget* window = popover.popoverWindow();
    EXPECT_FALSE(window->testAttribute(Qt::WA_TranslucentBackground));
    ASSERT_TRUE(testing_support::waitFor([&] { return window->size() == hint->size(); }))
        << "window " << window->width() << "x" << window->height() << ", content " << hint->width() << "x" << hint->height();
    ASSERT_GT(hint->height(), 60) << "laid out: its margins and the text";

    const int w = window->width();
    const int h = window->height();
    const QRegion cut = window->mask();
    struct Point {
        QPoint at;
        bool shown;
        const char* where;
    };
    const Point points[] = {
        {{w / 2, h / 2}, true, "the middle of the box"},
        {{w / 2, 5}, true, "the pointer above the box"},
        {{1, 1}, false, "the corner outside the box"},
        {{9, 9}, false, "the box's rounded corner"},
        {{3, h / 2}, false, "the margin beside the box"},
        {{w / 2, h - 3}, false, "the margin under the box"},
    };
    for (const Point& point : points) EXPECT_EQ(cut.contains(point.at), point.shown) << point.where;
    // Inside the outline the window shows the content's fill.
    const QImage image = window->grab().toImage();
    EXPECT_EQ(image.pixelColor(w / 2, h - 14), fill);
}

}  // namespace
