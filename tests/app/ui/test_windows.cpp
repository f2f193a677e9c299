/*
 * Exercises the app's window controls with Qt widgets: where a popup is placed, which clicks an
 * overlay swallows, how wide an alert box grows, and when a companion widget or a popup
 * disappears. The placement and width rules are also checked as plain arithmetic, without a
 * window. Activation and exposure reach a window through events, so tests that rely on them wait
 * for them before checking anything.
 */
#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/controls/windows.h"
#include "tests/support/qt_wait.h"

namespace {

// The origin is the pointer's x minus the window's width and the pointer's own y, then moved
// inside the screen that holds the pointer. On the second screen, (1100, 550) first gives (800,
// 550); x rises to that screen's left edge, 1000, and y drops to 600 - 200 = 400. On no screen
// nothing is clamped, so x is just 5000 - 300 = 4700.
TEST(PlaceUnderCursor, TheWindowHangsBelowLeftOfThePointerInsideItsScreen) {
    const QList<QRect> screens = {QRect(0, 0, 1000, 800), QRect(1000, 0, 800, 600)};
    const QSize window(300, 200);
    const struct {
        const char* what;
        QPoint pointer;
        QPoint origin;
    } cases[] = {
        {"free", {500, 300}, {200, 300}},
        {"on the top edge", {500, 0}, {200, 0}},
        {"just above the top edge still counts", {500, -1}, {200, -1}},
        {"near the left edge", {100, 300}, {0, 300}},
        {"near the bottom edge", {500, 700}, {200, 600}},
        {"near both", {50, 790}, {0, 600}},
        {"on the second screen", {1100, 550}, {1000, 400}},
        {"on no screen", {5000, 5000}, {4700, 5000}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::originUnderPointer(c.pointer, window, screens), c.origin) << c.what;
    }
}

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        window_.resize(300, 200);
        under_ = new QPushButton(&window_);  // owned by the window
        under_->setGeometry(0, 0, 300, 200);
        overlay_ = new app::CWBlockEventsView(&window_);  // owned by the window
        overlay_->setGeometry(0, 0, 300, 200);
        overlay_->setWindowButtonsWidth(70);
        overlay_->setWindowButtonsHeight(20);
        window_.show();
        window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    }
    // Sends the click straight to the button, without hit testing, so a count of 0 means the
    // overlay stopped an event that was not addressed to it. Each call has its own spy, so counts
    // do not add up.
    int clicksAt(QPoint point) {
        QSignalSpy clicks(under_, &QPushButton::clicked);
        QTest::mouseClick(under_, Qt::LeftButton, {}, point);
        return int(clicks.count());
    }

    QWidget window_;
    QPushButton* under_ = nullptr;
    app::CWBlockEventsView* overlay_ = nullptr;
};

TEST_F(OverlayTest, SwallowsClicksAwayFromTheMarginAndTheWindowButtons) {
    EXPECT_TRUE(overlay_->isBlocking());
    EXPECT_EQ(clicksAt({150, 100}), 0);
    EXPECT_EQ(clicksAt({5, 100}), 1) << "inside the 10-wide margin";
    EXPECT_EQ(clicksAt({30, 10}), 1) << "inside the buttons area at the top left";
    // Five pixels from the right and bottom edges, so the margin applies there too.
    EXPECT_EQ(clicksAt({295, 195}), 1);
}

TEST_F(OverlayTest, PassesClicksInOtherWindowsAndStopsWhenHidden) {
    QWidget other;
    other.resize(300, 200);
    auto* button = new QPushButton(&other);  // owned by the other window
    button->setGeometry(0, 0, 300, 200);
    other.show();
    QSignalSpy clicks(button, &QPushButton::clicked);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(150, 100));
    EXPECT_EQ(clicks.count(), 1);

    overlay_->hide();
    EXPECT_FALSE(overlay_->isBlocking());
    overlay_->show();
    EXPECT_FALSE(overlay_->isBlocking()) << "showing again does not restart it";
    // The same point gives 0 clicks while the overlay is blocking.
    EXPECT_EQ(clicksAt({150, 100}), 1);
}

TEST(AlertBox, TakesTheTextWidthPlusTenAndAtLeastTwiceTheRadius) {
    // 41.3 rounds up to 42, and 10 more make 52; with radius 30, twice the radius is 60 and wins.
    EXPECT_DOUBLE_EQ(app::CWAlertBox::widthFor(41.3, 0), 52.0);
    EXPECT_DOUBLE_EQ(app::CWAlertBox::widthFor(41.3, 30), 60.0);

    QWidget window;
    auto* box = new app::CWAlertBox(&window);  // owned by the window
    QFont font;
    font.setPixelSize(12);
    box->setTitleFont(font);
    box->setCornerRadius(4);
    box->setAlertMessage(QStringLiteral("Exposed passwords found"));
    // A child only counts as visible once its window is shown.
    window.show();
    const double text = QFontMetricsF(font).horizontalAdvance(QStringLiteral("Exposed passwords found"));
    EXPECT_EQ(box->width(), int(std::ceil(text)) + 10);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->alertTextField()->text(), QStringLiteral("Exposed passwords found"));

    box->setAlertMessage(QString());
    EXPECT_FALSE(box->isVisible());
    box->setAlertMessage(QStringLiteral("1"));
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->width(), 10 + int(std::ceil(QFontMetricsF(font).horizontalAdvance(QStringLiteral("1")))));
    box->setAlertMessage(QStringLiteral(""));
    EXPECT_FALSE(box->isVisible());
}

TEST(ScrollView, TheCompanionShowsOnlyAwayFromTheTop) {
    app::CWScrollView view;
    view.resize(200, 100);
    auto* content = new QLabel(QStringLiteral("long"));  // owned by the scroll view
    // Taller than the 100-high view, so the scroll bar has a range; without one, setValue(1) would
    // be clamped back to 0.
    content->setFixedSize(180, 1000);
    view.setWidget(content);
    QWidget companion;
    view.setHideAtScrollView(&companion);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_TRUE(companion.isHidden());
    view.verticalScrollBar()->setValue(1);
    EXPECT_FALSE(companion.isHidden());
    view.verticalScrollBar()->setValue(0);
    EXPECT_TRUE(companion.isHidden());
}

TEST(BorderlessWindow, ClosesWhenItStopsBeingActive) {
    app::CWBorderlessWindow popup;
    popup.resize(100, 100);
    app::makeFrontFocusedWindow(&popup);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popup));
    EXPECT_TRUE(popup.windowFlags() & Qt::WindowStaysOnTopHint);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Polls, because the popup may react only after the other window has become active.
    EXPECT_TRUE(testing_support::waitFor([&] { return !popup.isVisible(); }));
}

}  // namespace
