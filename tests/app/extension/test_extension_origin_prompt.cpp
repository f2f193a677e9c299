// The question about an unknown browser extension: its text, and the keyboard alone answers it
// (Enter and Escape deny, Tab reaches Allow), so a stray Return can never allow.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QTest>

#include <functional>
#include <optional>

#include "app/extension/extension_origin_prompt.h"
#include "tests/support/qt_wait.h"

using namespace app;

TEST(ExtensionOriginPrompt, TheKeyboardAnswersTheQuestion) {
    const QString origin = QStringLiteral("moz-extension://0b1c2d3e-aaaa-bbbb-cccc-0123456789ab");
    // Each act answers the question in its own way, starting from a prompt with the focus on Deny.
    // The keys go to whichever widget has the focus, except for the plain Escape case, which sends
    // its key to the panel.
    const struct {
        const char* what;
        std::function<void(ui::AlertPanel&)> act;
        bool allowed;
    } cases[] = {
        {"Enter", [](ui::AlertPanel&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }, false},
        {"Escape", [](ui::AlertPanel& p) { QTest::keyClick(&p, Qt::Key_Escape); }, false},
        {"Tab to Allow, then Space",
         [](ui::AlertPanel& p) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             // An ASSERT inside a lambda leaves just the lambda. The test then goes on to the
             // count of answers, which fails because no key has answered. value(1) gives null
             // instead of crashing when there is no second button.
             ASSERT_EQ(QApplication::focusWidget(), p.buttons().value(1));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
         },
         true},
        {"Tab to Allow, then Enter",
         [](ui::AlertPanel& p) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             ASSERT_EQ(QApplication::focusWidget(), p.buttons().value(1));
             // Return presses the button that has the focus, not the default one, so it allows
             // after a Tab although the same key denies at the start.
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         },
         true},
        {"Tab to Allow, then Escape",
         [](ui::AlertPanel& p) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             ASSERT_EQ(QApplication::focusWidget(), p.buttons().value(1));
             // Escape denies even with the focus on Allow.
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
         },
         false},
        {"closing the window", [](ui::AlertPanel& p) { p.close(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<bool> answers;
        // The callback refers to answers, which is declared before the prompt and therefore
        // outlives it.
        auto prompt = askToAllowExtensionOrigin(origin, [&](bool allowed) { answers.push_back(allowed); });
        // Until a window of the application is active there is no focus widget, and the key clicks
        // would have no target.
        ASSERT_TRUE(QTest::qWaitForWindowActive(prompt.get()));
        EXPECT_FALSE(prompt->isModal());
        // The focus can arrive after the activation. Sending a key before that could reach the
        // wrong widget or none.
        ASSERT_TRUE(testing_support::waitFor([&] { return QApplication::focusWidget() == prompt->defaultButton(); }));
        EXPECT_EQ(prompt->defaultButton()->text(), QStringLiteral("Deny"));
        c.act(*prompt);
        // Exactly one answer: a button that also closes the window must not cause a second one
        // from the closing.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers.front(), c.allowed);
        EXPECT_FALSE(prompt->isVisible());
    }
}

// Destroying the window withdraws the question: no answer comes.
TEST(ExtensionOriginPrompt, AWithdrawnQuestionHasNoAnswer) {
    int answers = 0;
    auto prompt = askToAllowExtensionOrigin(QStringLiteral("chrome-extension://abc"), [&](bool) { ++answers; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt.get()));
    // Unlike close(), which counts as a denial in the test above, destruction must not call back
    // at all.
    prompt.reset();
    EXPECT_EQ(answers, 0);
}

TEST(ExtensionOriginPrompt, TheQuestionNamesTheOriginAsPlainText) {
    EXPECT_EQ(extensionOriginQuestion(QStringLiteral("chrome-extension://abc")),
              QStringLiteral("Allow the browser extension chrome-extension://abc to use your saved logins?"));
    // The origin contains markup. With its default text format a QLabel guesses, and could render
    // the tags instead of showing them.
    auto panel = extensionOriginAlert(QStringLiteral("chrome-extension://<b>abc</b>")).makePanel();
    const auto labels = panel->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    for (const QLabel* label : labels) {
        if (label->text().contains(QStringLiteral("<b>"))) { EXPECT_EQ(label->textFormat(), Qt::PlainText); }
    }
    auto asked = askToAllowExtensionOrigin(QStringLiteral("chrome-extension://abc"), [](bool) {});
    // Deny comes first and Allow second, the order that the Tab cases above rely on.
    EXPECT_EQ(asked->buttons().value(0)->accessibleName(), QStringLiteral("Deny"));
    EXPECT_EQ(asked->buttons().value(1)->accessibleName(), QStringLiteral("Allow"));
}

// A long extension id has no place to break its line: the question shows it elided, within the
// label, and whole in the tool tip; the window stays on the screen at its size and its minimum.
TEST(ExtensionOriginPrompt, ALongExtensionIdIsElidedAndWholeInTheToolTip) {
    QString id;
    // Repeats the letters a to p without a space or hyphen. With the 19 characters of the scheme
    // the origin is 147 characters long.
    for (int i = 0; i < 128; ++i) id += QChar(u'a' + i % 16);
    const QString origin = QStringLiteral("chrome-extension://") + id;
    auto prompt = askToAllowExtensionOrigin(origin, [](bool) {});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(prompt.get()));
    const QString before = QStringLiteral("Allow the browser extension ");
    const QString after = QStringLiteral(" to use your saved logins?");
    QLabel* question = nullptr;
    for (QLabel* label : prompt->findChildren<QLabel*>()) {
        if (label->text().startsWith(before)) question = label;
    }
    ASSERT_TRUE(question);
    EXPECT_TRUE(question->isVisible());
    EXPECT_EQ(question->toolTip().toStdString(), origin.toStdString());
    ASSERT_TRUE(question->text().endsWith(after)) << question->text().toStdString();
    // Cuts off the fixed text on both sides and leaves the origin as shown. The check of the
    // ending has to come first, because chopped() removes characters by count without looking at
    // them.
    const QString shown = question->text().mid(before.size()).chopped(after.size());
    ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(origin.startsWith(shown.chopped(1))) << shown.toStdString();
    // One character is the ellipsis and 19 are the scheme, so more than 20 means that at least one
    // character of the id is visible.
    EXPECT_GT(shown.size(), 20);
    EXPECT_LE(question->fontMetrics().horizontalAdvance(shown), question->contentsRect().width());

    const QRect screen = prompt->screen()->availableGeometry();
    // Both sizes are read before the first resize. The second is the smallest size the window
    // allows, with the larger of the two minimums in each direction.
    for (const QSize size : {prompt->size(), prompt->minimumSize().expandedTo(prompt->minimumSizeHint())}) {
        prompt->resize(size);
        // Applies the layout now rather than in a later event, so that the geometry checked below
        // belongs to the new size.
        prompt->layout()->activate();
        EXPECT_TRUE(screen.contains(prompt->frameGeometry())) << prompt->frameGeometry().width() << "x" << prompt->frameGeometry().height();
        EXPECT_TRUE(prompt->rect().contains(QRect(question->mapTo(prompt.get(), QPoint(0, 0)), question->size())));
        EXPECT_GE(question->height(), question->heightForWidth(question->width())) << "the question is cut off at the bottom";
    }
}
