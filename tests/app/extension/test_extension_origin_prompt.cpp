// The question about an unknown browser extension: its text, and the keyboard alone answers it
// (Enter and Escape deny, Tab reaches Allow), so a stray Return can never allow.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QTest>

#include <functional>
#include <optional>

#include "app/extension/extension_origin_prompt.h"
#include "tests/support/qt_wait.h"

using namespace app;

TEST(ExtensionOriginPrompt, TheKeyboardAnswersTheQuestion) {
    const QString origin = QStringLiteral("moz-extension://0b1c2d3e-aaaa-bbbb-cccc-0123456789ab");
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
             ASSERT_EQ(QApplication::focusWidget(), p.buttons().value(1));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
         },
         true},
        {"Tab to Allow, then Enter",
         [](ui::AlertPanel& p) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             ASSERT_EQ(QApplication::focusWidget(), p.buttons().value(1));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
         },
         true},
        {"Tab to Allow, then Escape",
         [](ui::AlertPanel& p) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             ASSERT_EQ(QApplication::focusWidget(), p.buttons().value(1));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
         },
         false},
        {"closing the window", [](ui::AlertPanel& p) { p.close(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<bool> answers;
        auto prompt = askToAllowExtensionOrigin(origin, [&](bool allowed) { answers.push_back(allowed); });
        ASSERT_TRUE(QTest::qWaitForWindowActive(prompt.get()));
        EXPECT_FALSE(prompt->isModal());
        ASSERT_TRUE(testing_support::waitFor([&] { return QApplication::focusWidget() == prompt->defaultButton(); }));
        EXPECT_EQ(prompt->defaultButton()->text(), QStringLiteral("Deny"));
        c.act(*prompt);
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
    prompt.reset();
    EXPECT_EQ(answers, 0);
}

TEST(ExtensionOriginPrompt, TheQuestionNamesTheOriginAsPlainText) {
    EXPECT_EQ(extensionOriginQuestion(QStringLiteral("chrome-extension://abc")),
              QStringLiteral("Allow the browser extension chrome-extension://abc to use your saved logins?"));
    auto panel = extensionOriginAlert(QStringLiteral("chrome-extension://<b>abc</b>")).makePanel();
    const auto labels = panel->findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    for (const QLabel* label : labels) {
        if (label->text().contains(QStringLiteral("<b>"))) { EXPECT_EQ(label->textFormat(), Qt::PlainText); }
    }
    auto asked = askToAllowExtensionOrigin(QStringLiteral("chrome-extension://abc"), [](bool) {});
    EXPECT_EQ(asked->buttons().value(0)->accessibleName(), QStringLiteral("Deny"));
    EXPECT_EQ(asked->buttons().value(1)->accessibleName(), QStringLiteral("Allow"));
}
