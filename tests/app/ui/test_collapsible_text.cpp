#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/controls/collapsible_text.h"
#include "tests/support/qt_wait.h"

using namespace app;
using testing_support::waitFor;

namespace {

TEST(CollapsibleText, EachExpansionSendsOneEventAndTheHeightIsWholePixels) {
    QWidget window;
    auto* button = new QPushButton(&window);  // owned by the window
    auto* text = new QLabel(QStringLiteral("Why this matters"), &window);  // owned by the window
    QStringList sent;
    CWCollapsableStateHandler handler(button, text, 57.6, [&](const StatisticEvent& event) { sent << event.name(); });
    EXPECT_EQ(handler.multiTextFieldHeight(), 57);
    EXPECT_EQ(text->maximumHeight(), 0);
    EXPECT_EQ(button->text(), "Learn More");
    EXPECT_EQ(handler.buttonImageName(), "ArrowDownSmallGrey");

    // Without an event the paragraph toggles and nothing is sent.
    button->click();
    EXPECT_EQ(button->text(), "Show Less");
    EXPECT_EQ(handler.buttonImageName(), "ArrowUpSmallGrey");
    ASSERT_TRUE(waitFor([&] { return text->maximumHeight() == 57; }));
    button->click();
    ASSERT_TRUE(waitFor([&] { return text->maximumHeight() == 0; }));
    EXPECT_TRUE(sent.isEmpty());

    handler.setLearnMoreEvent(StatisticEvent(QStringLiteral("learn_more_click"), EventSource::user));
    // Two quick clicks: expanded, then collapsed again; one event, for the expansion.
    button->click();
    button->click();
    EXPECT_TRUE(handler.collapsed().get());
    ASSERT_TRUE(waitFor([&] { return text->maximumHeight() == 0; }));
    EXPECT_EQ(sent, QStringList{"learn_more_click"});
    // The keyboard works the button like a click.
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return text->maximumHeight() == 57; }));
    EXPECT_EQ(sent.size(), 2);
}

}  // namespace
