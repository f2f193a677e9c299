/*
 * Checks the app's text field and its password variant: where the text goes, which colours apply,
 * how focus and errors look, and how a password is shown and copied. Geometry and colour tests
 * need no window. Tests of focus, keys and clipboard show a window and wait until it is active,
 * because Qt gives the keyboard only to widgets of the active window. Where a state arrives
 * through the event loop they wait for it with waitFor before they check.
 */
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "app/ui/controls/palette.h"
#include "app/ui/controls/text_fields.h"
#include "tests/support/qt_wait.h"

using app::Color;
using app::CWTextField;
using app::DynamicColor;

namespace {

// The margins are 10 on each side, so 200 leaves a width of 180, and a last argument of 40 takes
// that much more: 140. The rectangle moves down to y 14 but keeps its height of 40, so it reaches
// below the bounds it was given.
TEST(TextField, TextRectangleIsCentredFromTheSampleHeightWithFixedMargins) {
    const QRectF inherited(0, 0, 200, 40);
    const QRectF rect = CWTextField::drawingRectForBounds(inherited, 40, 16, 0);
    EXPECT_DOUBLE_EQ(rect.y(), 14.0);
    EXPECT_DOUBLE_EQ(rect.x(), 10.0);
    EXPECT_DOUBLE_EQ(rect.width(), 180.0);
    EXPECT_DOUBLE_EQ(rect.height(), 40.0);
    const QRectF narrower = CWTextField::drawingRectForBounds(inherited, 40, 16, 40);
    EXPECT_DOUBLE_EQ(narrower.width(), 140.0);
}

// No style is set, so each colour goes through the fallback when it is read: to the fill if it is
// unset itself, and to white if the fill is unset too.
TEST(TextField, UnsetColoursFallBackToTheFillAndTheFillToWhite) {
    CWTextField field;
    EXPECT_EQ(field.fillColor(), app::SystemColor::white());
    EXPECT_EQ(field.disabledFillColor(), app::SystemColor::white());
    EXPECT_EQ(field.defaultBorderColor(), app::SystemColor::white());
    EXPECT_EQ(field.focusBorderColor(), app::SystemColor::white());
    EXPECT_EQ(field.accentuatedBorderColor(), app::SystemColor::white());
    EXPECT_EQ(field.borderWidth(), 0.0);
    EXPECT_EQ(field.cornerRadius(), 0.0);
    const DynamicColor green(QColor(Qt::green));
    field.setFillColor(green);
    // Set after the field was made and without a border colour of its own, so the green must come
    // through from the fill.
    EXPECT_EQ(field.accentuatedBorderColor(), green);
}

// The rows are ordered by rising priority. A disabled field drops both the error and the focus
// colour and uses the plain border at half opacity.
TEST(TextField, BorderColourPutsTheErrorOverFocusAndDisabledOverBoth) {
    struct Case {
        const char* what;
        bool inFocus, accentuated, enabled;
        std::optional<DynamicColor> expected;
    };
    const auto& border = Color::TextField::Default::border();
    const Case cases[] = {
        {"plain", false, false, true, border},
        {"in focus", true, false, true, Color::TextField::Default::focusedBorder()},
        {"accentuated", false, true, true, Color::TextField::Default::accentuatedBorder()},
        {"accentuated and in focus", true, true, true, Color::TextField::Default::accentuatedBorder()},
        {"disabled, accentuated, in focus", true, true, false, app::withAlpha(border, 0.5)},
    };
    for (const Case& c : cases) {
        // A new field for each case, so no state is left over from the row before. The style comes
        // first because it supplies the colours that the states choose from.
        CWTextField field;
        field.setStyle(1);
        field.setInFocus(c.inFocus);
        field.setAccentuated(c.accentuated);
        field.setEnabled(c.enabled);
        EXPECT_EQ(field.borderColor(), *c.expected) << c.what;
    }
    CWTextField field;
    field.setStyle(1);
    EXPECT_EQ(field.borderWidth(), 1.0);
    EXPECT_EQ(field.cornerRadius(), 6.0);
    EXPECT_EQ(field.disabledFillColor(), *app::withAlpha(Color::TextField::Default::fill(), 0.5));
}

// Puts the field beside a plain line edit that has the keyboard at the start, so each test decides
// itself when the field gets it.
class FocusTest : public ::testing::Test {
protected:
    // The order matters: focus can be waited for only once the window is active. It then goes to
    // the other field on purpose, since the window may otherwise hand it to the first field.
    void SetUp() override {
        window_.setLayout(new QVBoxLayout);  // owned by the window
        field_ = new CWTextField(&window_);  // owned by the window
        other_ = new QLineEdit(&window_);    // owned by the window
        window_.layout()->addWidget(field_);
        window_.layout()->addWidget(other_);
        field_->setStyle(1);
        window_.show();
        window_.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
        other_->setFocus();
        ASSERT_TRUE(testing_support::waitFor([&] { return other_->hasFocus(); }));
    }
    // Waits until the focus has really arrived, so the lines after a call can check the look
    // without a wait of their own.
    void focusField() {
        field_->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(testing_support::waitFor([&] { return field_->hasFocus(); }));
    }

    // The window owns both fields below, so the raw pointers are valid as long as the fixture and
    // are never deleted here.
    QWidget window_;
    CWTextField* field_ = nullptr;
    QLineEdit* other_ = nullptr;
};

// The error and the focus are separate states: typing removes the first and leaves the second.
TEST_F(FocusTest, TypingClearsTheErrorAtOnce) {
    field_->setAccentuated(true);
    focusField();
    EXPECT_TRUE(field_->isInFocus()) << "a field in error shows the focus too";
    QTest::keyClicks(field_, QStringLiteral("a"));
    EXPECT_FALSE(field_->isAccentuated());
    EXPECT_TRUE(field_->isInFocus());
}

// A field changed while the keyboard is in another field (filled in for the user, or typed into
// through its formatter) loses its error but does not show the keyboard: one field at a time does.
TEST_F(FocusTest, AFieldChangedWhileTheKeyboardIsElsewhereShowsNoFocus) {
    field_->setAccentuated(true);
    // QLineEdit does not emit textEdited for setText, only for changes by the user, so the next
    // line emits it by hand.
    field_->setText(QStringLiteral("4242"));
    emit field_->textEdited(field_->text());
    EXPECT_FALSE(field_->isAccentuated());
    EXPECT_FALSE(field_->isInFocus());
    EXPECT_NE(field_->borderColor(), *Color::TextField::Default::focusedBorder());
    // Confirms the setting of the test: had the keyboard moved to the field, the checks above
    // would say nothing.
    ASSERT_TRUE(other_->hasFocus());
}

// A field in error that has the keyboard looks different from one that has not: a second ring
// in the error colour inside the border; the border itself keeps the error colour.
TEST_F(FocusTest, AFieldInErrorShowsWhetherItHasTheKeyboard) {
    field_->setAccentuated(true);
    // The size is fixed so that both pictures can be compared column by column.
    field_->setFixedSize(200, 36);
    // Draws onto white and without child widgets, so that only the field's own painting is
    // counted.
    auto render = [&] {
        QImage image(field_->size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        field_->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
        return image;
    };
    // A dynamic colour depends on the look in use, so it is resolved for this field before it is
    // compared with pixels.
    const QColor error = Color::TextField::Default::accentuatedBorder()->resolved(field_);
    // How close a pixel is to the error colour, over the row through the field's middle.
    auto errorInkAt = [&](const QImage& image, int x) {
        // Adds up the differences of the three channels. Being 29 off in each gives 87 and still
        // counts as the error colour; 30 in each gives 90 and does not.
        const QColor pixel = image.pixelColor(x, image.height() / 2);
        return std::abs(pixel.red() - error.red()) + std::abs(pixel.green() - error.green()) +
               std::abs(pixel.blue() - error.blue()) < 90;
    };
    // Looks at the ten leftmost columns only, where the border and the ring lie. The text starts
    // 10 pixels in and stays out of the count.
    auto errorColumns = [&](const QImage& image) {
        int count = 0;
        for (int x = 0; x < 10; ++x) count += errorInkAt(image, x) ? 1 : 0;
        return count;
    };
    // Taken while the other field still has the keyboard, so it has to come before focusField().
    const QImage idle = render();
    focusField();
    const QImage focused = render();
    EXPECT_GE(errorColumns(idle), 1) << "the error border";
    // A wider band of the error colour is the sign of the second ring, whatever its exact width.
    EXPECT_GT(errorColumns(focused), errorColumns(idle)) << "the keyboard adds a ring in the error colour";
    EXPECT_EQ(field_->borderColor(), *Color::TextField::Default::accentuatedBorder());
}

// A focus loss because the window was left keeps the look, since the keyboard comes back to the
// same field. Moving to another field ends it.
TEST_F(FocusTest, FocusLookLastsUntilTheFocusMovesOnButNotWhenTheWindowIsLeft) {
    focusField();
    EXPECT_TRUE(field_->isInFocus());
    // Sent by hand with the reason Qt gives when a window loses activation. The real focus does
    // not move, so only the handler's reaction is tested.
    QFocusEvent windowLeft(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(field_, &windowLeft);
    EXPECT_TRUE(field_->isInFocus());
    other_->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(testing_support::waitFor([&] { return other_->hasFocus(); }));
    EXPECT_FALSE(field_->isInFocus());
}

// Note the sense of isEchosBullets(): it is false while the echo mode is Password and true while
// the text can be read.
TEST(SecureTextField, TheEyeSwitchesBetweenBulletsAndTextKeepingTheTextAndTheCaretAtTheEnd) {
    QWidget window;
    window.setLayout(new QVBoxLayout);  // owned by the window
    auto* field = new app::CWSecureTextField(&window);  // owned by the window
    field->setFixedSize(280, 40);
    window.layout()->addWidget(field);
    field->setText(QStringLiteral("s3cret words"));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    QToolButton* eye = field->eyeButton();
    ASSERT_NE(eye, nullptr);
    // The eye is 32 wide, as high as the field and flush with its right edge, so it starts at x
    // 248.
    EXPECT_EQ(eye->geometry(), QRect(280 - 32, 0, 32, 40));
    // 8 more than the eye's width, which keeps the text from touching the eye.
    EXPECT_EQ(field->trallingMargin(), 40.0);
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(field->isEchosBullets());

    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_TRUE(field->isEchosBullets());
    EXPECT_EQ(field->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(eye, Qt::LeftButton);
    EXPECT_FALSE(field->isEchosBullets());
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->text(), QStringLiteral("s3cret words"));
    // 12 is the length of the text, so the caret is at the end after both switches.
    EXPECT_EQ(field->cursorPosition(), 12);
    EXPECT_FALSE(field->hasSelectedText());
    // The clicks went to the eye, yet the keyboard ends up in the field, ready for typing.
    EXPECT_TRUE(testing_support::waitFor([&] { return field->hasFocus(); }));
}

// The eye is no Tab stop: Tab goes from the field to the next control. It never takes the
// keyboard: a focus it gets goes back to the field and a key sent to it types nothing. Ctrl+H in
// the field reveals, and the eye says so.
TEST(SecureTextField, TheEyeIsNoTabStopAndTakesNoKeysWhileCtrlHReveals) {
    QWidget window;
    window.setLayout(new QVBoxLayout);  // owned by the window
    auto* field = new app::CWSecureTextField(&window);  // owned by the window
    field->setFixedSize(280, 40);
    auto* next = new QLineEdit(&window);  // owned by the window
    window.layout()->addWidget(field);
    window.layout()->addWidget(next);
    field->setText(QStringLiteral("s3cret"));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QToolButton* eye = field->eyeButton();
    ASSERT_NE(eye, nullptr);

    field->setFocus(Qt::TabFocusReason);
    // The next line edit was added after the field, so reaching it with a single Tab shows that
    // the eye is passed over.
    QTest::keyClick(field, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), next);
    QTest::keyClick(next, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), field);

    // Gives the eye the focus by code, which works even for a widget that Tab skips, to see that
    // it is handed back.
    eye->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(testing_support::waitFor([&] { return field->hasFocus(); })) << "the eye hands the keyboard back";
    // Sent to the eye itself. A letter could be passed on to the field as text, and Space or
    // Return could press the button, so the text and the reveal state are both checked afterwards.
    for (Qt::Key key : {Qt::Key_A, Qt::Key_Space, Qt::Key_Return}) QTest::keyClick(eye, key);
    EXPECT_EQ(field->text(), QStringLiteral("s3cret")) << "a key pressed on the eye does not reach the field";
    EXPECT_FALSE(field->isEchosBullets());

    // The name tells what a press would do next, not the present state, so it changes to "Hide
    // password" once the text is shown.
    EXPECT_EQ(eye->accessibleName(), "Show password");
    EXPECT_EQ(eye->toolTip(), "Show password (Ctrl+H)");
    EXPECT_TRUE(eye->accessibleDescription().contains("Ctrl+H"));
    QTest::keyClick(field, Qt::Key_H, Qt::ControlModifier);
    EXPECT_TRUE(field->isEchosBullets());
    EXPECT_EQ(eye->accessibleName(), "Hide password");
    // The action and the eye must agree, whichever way the password was revealed.
    EXPECT_EQ(field->revealAction()->text(), "Hide password");
    QTest::keyClick(field, Qt::Key_H, Qt::ControlModifier);
    EXPECT_FALSE(field->isEchosBullets());
    EXPECT_EQ(field->text(), QStringLiteral("s3cret"));
}

// A shown password leaves the field only through the secret copy: the keys and the context
// menu's Copy and Cut mark the clipboard as a secret.
TEST(SecureTextField, AShownPasswordIsCopiedOnlyAsASecret) {
    QWidget window;
    window.setLayout(new QVBoxLayout);  // owned by the window
    auto* field = new app::CWSecureTextField(&window);  // owned by the window
    window.layout()->addWidget(field);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // True shows the text. The test needs this, because a QLineEdit in Password mode copies
    // nothing.
    field->setEchosBullets(true);
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString password = QStringLiteral("s3cret words");

    // Opens the context menu as the menu key would and triggers one of its items. The event is
    // only sent here; the menu is waited for, up to 2 seconds, before its actions are read.
    const auto fromMenu = [field](const char* name) {
        QContextMenuEvent menuKey(QContextMenuEvent::Keyboard, field->rect().center(), field->mapToGlobal(field->rect().center()));
        QApplication::sendEvent(field, &menuKey);
        ASSERT_TRUE(QTest::qWaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 2000));
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QAction* item = nullptr;
        for (QAction* action : menu->actions()) {
            // An item's text is its label, a tab and the shortcut. Including the tab makes the
            // whole label match, not just its beginning.
            if (action->text().startsWith(QLatin1String(name) + QLatin1Char('\t'))) item = action;
        }
        ASSERT_NE(item, nullptr) << name;
        ASSERT_TRUE(item->isEnabled()) << name;
        item->trigger();
        menu->close();
    };
    // Each row pairs a way to copy with the text that must be left in the field: the password
    // after a copy, nothing after a cut.
    struct Case {
        const char* what;
        std::function<void()> copy;
        QString left;  // in the field afterwards
    } const cases[] = {
        {"Ctrl+C", [&] { QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier); }, password},
        {"Ctrl+X", [&] { QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier); }, QString()},
        {"menu Copy", [&] { fromMenu("&Copy"); }, password},
        {"menu Cut", [&] { fromMenu("Cu&t"); }, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew in each round, since a cut in the round before has emptied the field.
        field->setText(password);
        field->setFocus();
        field->selectAll();
        // Without this, the password copied in the round before could make a copy that does
        // nothing look successful.
        clipboard->clear();
        c.copy();
        const QMimeData* copied = clipboard->mimeData();
        ASSERT_NE(copied, nullptr);
        EXPECT_EQ(copied->text(), password);
        // This format with the value "secret" is the convention by which clipboard managers that
        // know it leave a password out of their history.
        EXPECT_EQ(copied->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
        EXPECT_EQ(field->text(), c.left);
    }
}

// Selecting a shown password puts nothing on the X11 selection, where every program of the
// session could read it.
TEST(SecureTextField, AShownPasswordStaysOffTheX11Selection) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Without an X11 selection there is nothing to test, so the test is skipped instead of
    // passing.
    if (!clipboard->supportsSelection()) GTEST_SKIP() << "the platform has no X11 selection";
    QWidget window;
    window.setLayout(new QVBoxLayout);  // owned by the window
    auto* field = new app::CWSecureTextField(&window);  // owned by the window
    window.layout()->addWidget(field);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setEchosBullets(true);
    const QString password = QStringLiteral("s3cret words");
    field->setText(password);
    // Removes whatever was selected earlier, so that a password found at the end can only come
    // from this test's selection.
    clipboard->clear(QClipboard::Selection);
    field->setFocus();
    // setText leaves the caret at the end, so Shift+Home selects the whole text by keyboard, as a
    // user would.
    QTest::keyClick(field, Qt::Key_Home, Qt::ShiftModifier);
    // Without a real selection in the field, the check below would pass for the wrong reason.
    ASSERT_EQ(field->selectedText(), password);
    EXPECT_NE(clipboard->text(QClipboard::Selection), password) << "the shown password went to the X11 selection";
}

}  // namespace
