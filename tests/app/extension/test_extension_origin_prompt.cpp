// The question about an unknown browser extension: its text, and the keyboard alone answers it
// (Enter allows, Escape denies, Tab moves between the two buttons).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <functional>

#include "app/extension/extension_origin_prompt.h"
#include "tests/support/qt_wait.h"

using namespace app;

TEST(ExtensionOriginPrompt, TheKeyboardAnswersTheQuestion) {
    const QString origin = QStringLiteral("moz-extension://0b1c2d3e-aaaa-bbbb-cccc-0123456789ab");
    const struct {
        const char* what;
        std::function<void(ExtensionOriginPrompt&)> act;
        bool allowed;
    } cases[] = {
        {"Enter", [](ExtensionOriginPrompt&) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }, true},
        {"Escape", [](ExtensionOriginPrompt& p) { QTest::keyClick(&p, Qt::Key_Escape); }, false},
        {"Tab to Deny, then Space",
         [](ExtensionOriginPrompt& p) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             ASSERT_EQ(QApplication::focusWidget(), p.denyButton());
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
         },
         false},
        {"closing the window", [](ExtensionOriginPrompt& p) { p.close(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExtensionOriginPrompt prompt(origin);
        QSignalSpy answers(&prompt, &ExtensionOriginPrompt::answered);
        prompt.present();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&prompt));
        ASSERT_TRUE(testing_support::waitFor([&] { return QApplication::focusWidget() == prompt.allowButton(); }));
        c.act(prompt);
        ASSERT_EQ(answers.count(), 1);
        EXPECT_EQ(answers.at(0).at(0).toBool(), c.allowed);
        EXPECT_FALSE(prompt.isVisible());
    }
}

TEST(ExtensionOriginPrompt, TheQuestionNamesTheOriginAsPlainText) {
    EXPECT_EQ(ExtensionOriginPrompt::questionText(QStringLiteral("chrome-extension://abc")),
              QStringLiteral("Allow the browser extension chrome-extension://abc to use your saved logins?"));
    ExtensionOriginPrompt prompt(QStringLiteral("chrome-extension://<b>abc</b>"));
    const auto labels = prompt.findChildren<QLabel*>();
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_EQ(labels.front()->textFormat(), Qt::PlainText);
    EXPECT_EQ(prompt.allowButton()->accessibleName(), QStringLiteral("Allow"));
    EXPECT_EQ(prompt.denyButton()->accessibleName(), QStringLiteral("Deny"));
}
