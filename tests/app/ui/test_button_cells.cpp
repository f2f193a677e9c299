/*
 * Checks how button cells turn state, style and geometry settings into colours and rectangles, and
 * how a button passes clicks, titles and a busy wait through to what is drawn. Colour and layout
 * tests drive a bare cell: they set its inputs and read the derived value back. The tests of
 * button type, underline, clicks and spinner hand the cell to a button, which owns it, and reach
 * it again through a borrowed pointer. Where something is animated or laid out, the test runs the
 * event loop until the expected state appears, so checks placed before such a wait see the
 * starting state.
 */
#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/ui/controls/button.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/spinner.h"
#include "tests/app/support/contrast.h"
#include "tests/support/qt_wait.h"

using app::ButtonType;
using app::CellState;
using app::Color;
using app::CWBevelButtonCell;
using app::DynamicColor;
namespace SystemColor = app::SystemColor;

namespace {

// Setting and expecting a colour both go through this helper, so the two sides of a comparison are
// built the same way. The tests use near-black values that differ in a digit or two, because only
// equality matters, not the look.
DynamicColor named(const char* name) { return DynamicColor(QColor(QString::fromLatin1(name))); }

TEST(BevelCell, AFreshCellIsClearWithoutBorderAndTitledInBlack) {
    CWBevelButtonCell cell;
    EXPECT_EQ(cell.fillColor(), SystemColor::clear());
    EXPECT_EQ(cell.borderColor(), SystemColor::clear());
    EXPECT_EQ(cell.borderWidth(), 0.0);
    EXPECT_EQ(cell.titleColor(), SystemColor::black());
}

// Which background a state picks; colours not named in a case stay unset.
TEST(BevelCell, FillFollowsTheStateWithDisabledFirstAndFallsBackToTheIdleColour) {
    // One row sets the four inputs that decide the fill, and names the single colour that has to
    // win.
    struct Case {
        const char* what;
        CellState state;
        bool enabled, pressed, hovered;
        // False leaves all four selected colours unset, which is how a row reaches the unselected
        // set while its state is on.
        bool withSelectedColours;
        const char* expected;
    };
    // The last digit tells which slot won: 1 idle, 2 disabled, 3 pressed, 4 hovered. A 1 in the
    // place before it marks the selected set. So "selected hovered" expects #000014, and the same
    // inputs without selected colours expect #000004.
    const Case cases[] = {
        {"idle", CellState::off, true, false, false, false, "#000001"},
        {"hovered", CellState::off, true, false, true, false, "#000004"},
        {"pressed beats hovered", CellState::off, true, true, true, false, "#000003"},
        {"disabled beats pressed and hovered", CellState::off, false, true, true, false, "#000002"},
        {"selected without selected colours draws as unselected", CellState::on, true, false, true, false, "#000004"},
        {"mixed counts as selected", CellState::mixed, true, false, false, true, "#000011"},
        {"selected hovered", CellState::on, true, false, true, true, "#000014"},
        {"selected disabled", CellState::on, false, false, false, true, "#000012"},
    };
    for (const Case& c : cases) {
        // A new cell for each row, since a selected colour set by an earlier row would otherwise
        // still be there for a row that needs it unset.
        CWBevelButtonCell cell;
        cell.setEnabledColor(named("#000001"));
        cell.setDisabledColor(named("#000002"));
        cell.setHighlightColor(named("#000003"));
        cell.setHoverColor(named("#000004"));
        if (c.withSelectedColours) {
            cell.setEnabledSelectedColor(named("#000011"));
            cell.setDisabledSelectedColor(named("#000012"));
            cell.setHighlightSelectedColor(named("#000013"));
            cell.setHoverSelectedColor(named("#000014"));
        }
        cell.setState(c.state);
        cell.setEnabled(c.enabled);
        cell.setHighlighted(c.pressed);
        cell.setHovered(c.hovered);
        EXPECT_EQ(cell.fillColor(), named(c.expected)) << c.what;
    }
}

// Walks one cell from a single colour to a selected set, checking after each setter which link of
// the chain now answers.
TEST(BevelCell, UnsetStateColoursFallBackAlongTheirChains) {
    CWBevelButtonCell cell;
    cell.setEnabledColor(named("#000001"));
    // Hovered and pressed are both on with neither colour set, so the fill has to come from the
    // idle colour, whichever of the two is asked first.
    cell.setHovered(true);
    cell.setHighlighted(true);
    // No pressed colour: the idle colour; the border ends in the background colour.
    EXPECT_EQ(cell.fillColor(), named("#000001"));
    EXPECT_EQ(cell.borderColor(), named("#000001"));
    cell.setEnabledBorderColor(named("#0000b1"));
    EXPECT_EQ(cell.borderColor(), named("#0000b1"));
    // A selected pick needs the selected idle colour to be set at all.
    cell.setState(CellState::on);
    // The pressed selected colour alone is not enough: the fill stays #000001 until the selected
    // idle colour is set below, and only then does #000013 show.
    cell.setHighlightSelectedColor(named("#000013"));
    EXPECT_EQ(cell.fillColor(), named("#000001"));
    cell.setEnabledSelectedColor(named("#000011"));
    EXPECT_EQ(cell.fillColor(), named("#000013"));
}

TEST(BevelCell, StylesApplyOnceAndOnlyForOneToTen) {
    CWBevelButtonCell cell;
    cell.setStyle(1);
    EXPECT_EQ(cell.borderWidth(), 1.0);
    EXPECT_EQ(cell.cornerRadius(), 6.0);
    EXPECT_EQ(cell.fillColor(), SystemColor::clear());
    EXPECT_EQ(cell.borderColor(), *Color::Button::Action::border());
    // The same number again does nothing, even after changes.
    cell.setCornerRadius(2.0);
    // Applying style 1 afresh would bring the radius back to 6, so the 2 that remains shows that
    // the repeated number was ignored.
    cell.setStyle(1);
    EXPECT_EQ(cell.cornerRadius(), 2.0);
    // Style 3 does not touch the border of style 1.
    cell.setStyle(3);
    EXPECT_EQ(cell.borderWidth(), 1.0);
    EXPECT_EQ(cell.cornerRadius(), 6.0);
    // Numbers outside 1 to 10 are stored only.
    cell.setEnabledColor(named("#123456"));
    // 0 and 11 are the neighbours just outside the range. The fill set before the loop serves as a
    // marker that a style touching the fill would replace.
    for (const std::uint64_t number : {std::uint64_t(0), std::uint64_t(11), std::uint64_t(400)}) {
        cell.setStyle(number);
        EXPECT_EQ(cell.style(), number);
        EXPECT_EQ(cell.fillColor(), named("#123456"));
    }
}

// Unselected, the border has the same colour as the fill and so does not stand out. Selecting
// changes the border colour alone.
TEST(BevelCell, TheSelectableStyleShowsItsFillWithTheSelectedBorderWhenSelected) {
    CWBevelButtonCell cell;
    cell.setStyle(10);
    EXPECT_EQ(cell.fillColor(), *Color::Button::Selectable::fill());
    EXPECT_EQ(cell.borderColor(), *Color::Button::Selectable::fill());
    cell.setState(CellState::on);
    EXPECT_EQ(cell.fillColor(), *Color::Button::Selectable::fill());
    EXPECT_EQ(cell.borderColor(), *Color::Button::Selectable::selectedBorder());
    EXPECT_TRUE(cell.isBordered());
    EXPECT_EQ(cell.borderWidth(), 2.0);
}

TEST(BevelCell, FilledStylesMakeTheirButtonMomentaryChange) {
    // The type is set to toggle before the style, so the momentary type read afterwards can only
    // come from the style. The cell must already sit in its button for that, because the style is
    // set on the cell and the change shows on the button.
    for (const std::uint64_t style : {2, 4, 6}) {
        app::CWButton button(std::make_unique<CWBevelButtonCell>());
        button.setButtonType(ButtonType::toggle);
        button.cellAs<CWBevelButtonCell>()->setStyle(style);
        EXPECT_EQ(button.buttonType(), ButtonType::momentaryChange) << style;
        EXPECT_FALSE(button.isCheckable()) << style;
    }
}

// Adds one state at a time without clearing the earlier ones, so each new colour has to win over
// those already active.
TEST(CustomTextColorCell, TitleColourFollowsHoverThenPressThenDisabled) {
    app::CWCustomTextColorButtonCell cell;
    cell.setTextColor(named("#000001"));
    // Unset pressed and hover colours read back as the plain text colour.
    EXPECT_EQ(cell.highlightTextColor(), named("#000001"));
    EXPECT_EQ(cell.hoverTextColor(), named("#000001"));
    cell.setHoverTextColor(named("#000002"));
    cell.setHighlightTextColor(named("#000003"));
    cell.setHovered(true);
    EXPECT_EQ(cell.titleColor(), named("#000002"));
    cell.setHighlighted(true);
    EXPECT_EQ(cell.titleColor(), named("#000003"));
    // Without a disabled colour the title keeps the pressed #000003 and does not drop back to the
    // plain #000001.
    cell.setEnabled(false);
    EXPECT_EQ(cell.titleColor(), named("#000003")) << "no disabled colour: unchanged";
    cell.setDisabledTextColor(named("#000004"));
    EXPECT_EQ(cell.titleColor(), named("#000004"));
}

TEST(FixedTitleCell, ShiftsMoveTitleAndImageByTheirAmounts) {
    const QRectF bounds(0, 0, 160, 40);
    // The plain cell gets the same title and image and serves as the baseline. Expected values are
    // offsets from it, so they do not depend on the font's measurements.
    app::ButtonCell plain;
    app::CWFixedTitleButtonCell cell;
    QPixmap image(16, 16);
    plain.setTitle(QStringLiteral("Title"));
    plain.setImage(image);
    cell.setTitle(QStringLiteral("Title"));
    cell.setImage(image);
    const QRectF title0 = plain.titleRectForBounds(bounds);
    const QRectF image0 = plain.imageRectForBounds(bounds);
    EXPECT_DOUBLE_EQ(cell.titleRectForBounds(bounds).y(), title0.y() - 1.5) << "always 1.5 higher";

    cell.setTitleYShift(4);
    cell.setImageYShift(4);
    // The title's shift adds to its constant lift: 1.5 + 4 = 5.5 upwards. The same positive number
    // moves the image down, and both rectangles grow taller by 4.
    EXPECT_DOUBLE_EQ(cell.titleRectForBounds(bounds).y(), title0.y() - 5.5);
    EXPECT_DOUBLE_EQ(cell.titleRectForBounds(bounds).height(), title0.height() + 4);
    EXPECT_DOUBLE_EQ(cell.imageRectForBounds(bounds).y(), image0.y() + 4);
    EXPECT_DOUBLE_EQ(cell.imageRectForBounds(bounds).height(), image0.height() + 4);

    cell.setTitleXShift(3);
    cell.setImageXShift(-2);
    cell.setWidthInset(10);
    // The inset of 10 is split over both sides, so the title starts 3 + 5 = 8 further right and
    // its width changes by 3 - 10 = -7. The image ignores the inset and keeps its width.
    EXPECT_DOUBLE_EQ(cell.titleRectForBounds(bounds).x(), title0.x() + 3 + 5);
    EXPECT_DOUBLE_EQ(cell.titleRectForBounds(bounds).width(), title0.width() + 3 - 10);
    EXPECT_DOUBLE_EQ(cell.imageRectForBounds(bounds).x(), image0.x() - 2);
    EXPECT_DOUBLE_EQ(cell.imageRectForBounds(bounds).width(), image0.width());
    // Shifts count by their size, not their sign: the image's -2 adds 2, giving 3 + 2 + 10 = 15
    // more. The size for given bounds, checked last, grows by the inset alone.
    EXPECT_DOUBLE_EQ(cell.cellSize().width(), plain.cellSize().width() + 3 + 2 + 10);
    EXPECT_DOUBLE_EQ(cell.cellSize().height(), plain.cellSize().height() + 4 + 4);
    EXPECT_DOUBLE_EQ(cell.cellSizeForBounds(bounds).width(), plain.cellSizeForBounds(bounds).width() + 10);
}

// Holds a tab cell inside a button of 120 by 36, the size from which the underline rectangles in
// the tests follow. The button owns the cell, so cell_ is valid only as long as button_ is.
class TabButtonTest : public ::testing::Test {
protected:
    void SetUp() override {
        button_ = std::make_unique<app::CWButton>(std::make_unique<app::CWTabButtonCell>());
        button_->resize(120, 36);
        cell_ = button_->cellAs<app::CWTabButtonCell>();
        cell_->setStyle(1);
    }
    int underlines() const {
        int count = 0;
        // Children of a button that is not shown report isVisible() as false, so it is !isHidden()
        // that counts an underline there.
        for (QWidget* child : button_->findChildren<QWidget*>()) count += child->isVisible() || !child->isHidden();
        return count;
    }

    std::unique_ptr<app::CWButton> button_;
    app::CWTabButtonCell* cell_ = nullptr;
};

TEST_F(TabButtonTest, SelectionGrowsOneUnderlineFromTheCentre) {
    button_->setState(CellState::on);
    QWidget* line = cell_->bottomLine();
    ASSERT_NE(line, nullptr);
    // Read before the event loop runs, so this is the starting rectangle: 2 px wide at (120 - 2) /
    // 2 = 59, and 36 - 2 = 34 down. The wait below lets it grow to the full 120.
    EXPECT_EQ(line->geometry(), QRect(59, 34, 2, 2));
    button_->setState(CellState::on);
    EXPECT_EQ(cell_->bottomLine(), line) << "already shown: no second line";
    EXPECT_EQ(underlines(), 1);
    EXPECT_TRUE(testing_support::waitFor([&] { return line->geometry() == QRect(0, 34, 120, 2); }));

    button_->setState(CellState::off);
    // Switching off clears the pointer at once, with no wait for an animation.
    EXPECT_EQ(cell_->bottomLine(), nullptr);
    button_->setState(CellState::on);
    ASSERT_NE(cell_->bottomLine(), nullptr);
    EXPECT_NE(cell_->bottomLine(), line);
    EXPECT_EQ(cell_->bottomLine()->geometry(), QRect(59, 34, 2, 2)) << "a fresh line from the centre";
}

TEST_F(TabButtonTest, ClickingNeverChangesTheState) {
    // Set after the fixture's style, so toggle is the type in force when the click comes, and the
    // state still has to stay off.
    button_->setButtonType(ButtonType::toggle);
    button_->show();
    QTest::mouseClick(button_.get(), Qt::LeftButton);
    EXPECT_EQ(button_->state(), CellState::off);
    EXPECT_EQ(cell_->bottomLine(), nullptr);
}

TEST_F(TabButtonTest, StyleOneTakesThePrimaryTextColourHalfTransparentWhilePressed) {
    EXPECT_EQ(cell_->foregroundColor(), Color::Text::primary());
    cell_->setHighlighted(true);
    // Pressing keeps the same colour and lowers only its alpha, to 0.5.
    EXPECT_EQ(cell_->foregroundColor(), app::withAlpha(Color::Text::primary(), 0.5));
    EXPECT_TRUE(cell_->isUnderlineEnabled());
    EXPECT_EQ(button_->buttonType(), ButtonType::momentaryChange);
}

TEST(CellButton, AToggleButtonAdvancesItsCellOnClickAndAMomentaryOneDoesNot) {
    app::CWButton button;
    button.resize(80, 30);
    button.show();
    // The type is still the default here, and the click leaves the state off. The same click after
    // the change of type moves it to on, and another one back to off.
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(button.state(), CellState::off);
    button.setButtonType(ButtonType::pushOnPushOff);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(button.state(), CellState::on);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(button.state(), CellState::off);
}

TEST(CellButton, RetitlingCarriesANameThatWasTheTitleAndKeepsANameSetApart) {
    // Made with a title or without one, the name is the title and follows each new one.
    for (const QString& first : {QStringLiteral("Sort"), QString()}) {
        SCOPED_TRACE(first.toStdString());
        QWidget parent;
        app::CWButton* button = app::makeBevelButton(first, app::bevel::borderless, &parent);
        EXPECT_EQ(button->accessibleName(), first);
        // Two titles in a row: the second shows that the name still follows after it has already
        // been carried over once.
        for (const QString& title : {QStringLiteral("Sorted by Name"), QStringLiteral("Sorted by Date")}) {
            button->setTitle(title);
            EXPECT_EQ(button->title(), title);
            EXPECT_EQ(button->accessibleName(), title);
        }
    }
    // A name set apart from the title stays through later titles.
    QWidget parent;
    app::CWButton* back = app::makeBevelButton(QStringLiteral("\u2039"), app::bevel::borderless, &parent);
    // From here the name differs from the title, which is what stops the next title from replacing
    // it.
    back->setAccessibleName(QStringLiteral("Back"));
    back->setTitle(QStringLiteral("\u2039 Back"));
    EXPECT_EQ(back->title(), QStringLiteral("\u2039 Back"));
    EXPECT_EQ(back->accessibleName(), QStringLiteral("Back"));
}

// A button whose action waits shows a turning spinner left of its title, which keeps its words
// and its place; mouse and keys do not press it. Once done it is the plain button again. A
// button as narrow as its title asks for room for the spinner.
TEST(CellButton, ABusyButtonTurnsASpinnerLeftOfItsKeptTitleAndTakesNoPress) {
    struct Case {
        const char* what;
        const char* title;
        int fontSize;
        int fixedWidth;  // 0: as wide as the layout gives it from its size hint
    } const cases[] = {{"wide", "Add Card", 14, 320}, {"tight", "Add Card", 14, 0}, {"a sheet's fixed Send Code", "Send Code", 13, 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        auto* row = new QHBoxLayout(&window);  // owned by the window
        app::CWButton* button = app::makeBevelButton(QString::fromLatin1(c.title), app::bevel::filledBlue, &window, c.fontSize, 34);
        if (c.fixedWidth > 0) button->setFixedWidth(c.fixedWidth);
        row->addWidget(button);
        row->addStretch(1);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QSignalSpy clicks(button, &QAbstractButton::clicked);
        // The title's place and the idle picture are taken before the button turns busy, as the
        // later checks compare against them.
        const QRectF titleBefore = button->titleTextRect();
        const QImage idle = button->grab().toImage();

        button->setBusy(true);
        EXPECT_TRUE(button->isBusy());
        // The pointer is used again after the wait is over, so the spinner has to outlive the busy
        // state and is expected to be hidden, not deleted.
        app::CWUndeterminedSpinner* spinner = button->busySpinner();
        ASSERT_NE(spinner, nullptr);
        // A button of a fixed width keeps it; another grows to the room its size hint asks for.
        ASSERT_TRUE(testing_support::waitFor(
            [&] { return spinner->isAnimating() && (c.fixedWidth > 0 || button->width() >= button->sizeHint().width()); }));
        EXPECT_TRUE(spinner->isVisible());
        EXPECT_EQ(button->title(), QString::fromLatin1(c.title));
        const QRect ring = spinner->geometry();
        EXPECT_TRUE(button->rect().contains(ring)) << ring.x() << "," << ring.y() << " " << ring.width() << "x" << ring.height();
        EXPECT_GE(ring.width(), 10);
        // The focus ring and the line inside it take the outer 4 px: the spinner keeps 2 px off.
        EXPECT_GE(ring.left(), 4 + 2) << "the spinner touches the focus ring";
        EXPECT_LT(ring.right(), button->titleTextRect().left()) << "the spinner covers the title";
        // Only a fixed width allows comparing the title's place. The tight button grows to make
        // room, so its title may move.
        if (c.fixedWidth > 0) {
            EXPECT_EQ(button->titleTextRect(), titleBefore) << "the title moved";
        }
        // The ring is drawn: the button looks different where it stands.
        const QImage busy = button->grab().toImage();
        bool drawn = false;
        for (int y = ring.top(); y <= ring.bottom() && !drawn; ++y) {
            // One differing pixel is enough. The tight button may now be wider than its idle
            // picture, so x is clamped to that picture's last column to keep the read inside it.
            for (int x = ring.left(); x <= ring.right() && !drawn; ++x) drawn = busy.pixel(x, y) != idle.pixel(std::min(x, idle.width() - 1), y);
        }
        EXPECT_TRUE(drawn);
        // The title stays as readable as before: its ink against the bezel beside it.
        const QRect title = button->titleTextRect().toAlignedRect();
        // The background sample lies 4 px from the right edge at half height, on the side away
        // from the spinner.
        const QColor bezel = busy.pixelColor(button->width() - 4, button->height() / 2);
        // 1.0 is the lowest contrast two colours can have. The loop keeps the highest one found in
        // the title's rectangle, so softened glyph edges do not pull the result down; 4.5 is the
        // usual WCAG minimum for normal text.
        double ink = 1.0;
        for (int y = title.top(); y <= title.bottom(); ++y) {
            for (int x = title.left(); x <= title.right(); ++x) ink = std::max(ink, testing_support::contrastRatio(busy.pixelColor(x, y), bezel));
        }
        EXPECT_GE(ink, 4.5) << "the busy button's title";
        // A screen that also disables the button for the wait (the sign-in screens do) gets the
        // same readable title.
        button->setEnabled(false);
        const QImage busyDisabled = button->grab().toImage();
        double disabledInk = 1.0;
        for (int y = title.top(); y <= title.bottom(); ++y) {
            for (int x = title.left(); x <= title.right(); ++x) {
                disabledInk = std::max(disabledInk, testing_support::contrastRatio(busyDisabled.pixelColor(x, y), busyDisabled.pixelColor(button->width() - 4, button->height() / 2)));
            }
        }
        EXPECT_GE(disabledInk, 4.5) << "the busy title of a button disabled for the wait";
        // Enabled again before the presses: a disabled button takes no clicks anyway, and the
        // count of 0 would then say nothing about being busy.
        button->setEnabled(true);

        QTest::mouseClick(button, Qt::LeftButton);
        button->setFocus();
        QTest::keyClick(button, Qt::Key_Space);
        QTest::keyClick(button, Qt::Key_Return);
        EXPECT_EQ(clicks.count(), 0);

        button->setBusy(false);
        EXPECT_FALSE(button->isBusy());
        EXPECT_FALSE(spinner->isVisible());
        // Hiding is checked at once, but the animation may stop a little later, hence the wait.
        EXPECT_TRUE(testing_support::waitFor([&] { return !spinner->isAnimating(); }));
        QTest::mouseClick(button, Qt::LeftButton);
        // Exactly 1 shows both that the button can be pressed again and that none of the presses
        // made while busy was delivered late.
        EXPECT_EQ(clicks.count(), 1);
    }
}

}  // namespace
