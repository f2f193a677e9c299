// The keyboard on the real screens: in every authorization screen focus starts in the first field
// or on the primary button, Tab walks the controls from top to bottom, and every control has a
// name a screen reader can read; the consent screen is answered with keys alone.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>

#include "app/authorization/authorization_tab_view_controller.h"
#include "app/services/settings.h"
#include "app/shell/screen_auto_launch_consent.h"
#include "app/ui/window_controller.h"
#include "platform/notifications/notification_center.h"
#include "tests/app/authorization/authorization_test_support.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/qt_wait.h"

using namespace app;
using Screen = AuthorizationFlowScreen;
using testing_support::waitFor;

namespace {

// The controls of view a user can reach with Tab, in the order Tab visits them.
QList<QWidget*> tabChain(QWidget* view) {
    // The focus chain is a ring through the whole window, so it also passes widgets outside view,
    // which isAncestorOf filters out. The walk ends when it comes back to view, which is itself
    // not listed.
    QList<QWidget*> chain;
    for (QWidget* widget = view->nextInFocusChain(); widget && widget != view; widget = widget->nextInFocusChain()) {
        if (view->isAncestorOf(widget) && widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) {
            chain << widget;
        }
    }
    return chain;
}

// A widget without an accessible interface gives an empty name, so it fails the same check as a
// control that has one but no name.
QString accessibleName(QWidget* widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

}  // namespace

TEST(ScreenKeyboardTest, EveryAuthorizationScreenStartsFocusRightTabsTopDownAndNamesItsControls) {
    authorization_testing::TestEnvironment env;
    env.settings.settings().setFirstSignUpPerformed(true);
    ui::WindowController window;
    auto* flow = new AuthorizationTabViewController(env.make());  // owned by the window controller
    window.setContentViewController(flow);
    window.window()->resize(720, 680);
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
    // QApplication::focusWidget() reports a widget only while a window of the program is active,
    // so the focus checks below depend on this.
    window.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.window()));
    flow->setTransitionOptions(0);

    const Screen all[] = {Screen::logIn,           Screen::signUp,           Screen::forgotPassword,
                          Screen::restorePassword, Screen::createMasterPassword, Screen::confirmationInformation,
                          Screen::rememberSecretCode, Screen::rememberSecretCodeWarning, Screen::enterSecretCode};
    for (const Screen which : all) {
        SCOPED_TRACE(rawValue(which).toStdString());
        flow->selectTabWithIdentifier(rawValue(which));
        AuthorizationTabItemViewController* screen = flow->screen(which);
        // tabChain() skips invisible widgets, so reading it before the screen has appeared could
        // find no controls and let the loop below check nothing.
        ASSERT_TRUE(waitFor([&] { return screen->isAppeared() && !flow->runningSlide(); }));

        // The first editable field in Tab order should have the focus. Read-only fields are passed
        // over, so a screen with no other kind falls back to its primary button.
        QWidget* expected = nullptr;
        for (QWidget* widget : tabChain(screen->view())) {
            auto* field = qobject_cast<QLineEdit*>(widget);
            if (field && !field->isReadOnly()) {
                expected = field;
                break;
            }
        }
        if (!expected) expected = screen->primaryButton();
        ASSERT_NE(expected, nullptr) << "every screen declares its primary button";
        EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == expected; }))
            << "focus is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");

        // Starting at -1 lets a first control at the very top pass. Equal tops pass as well, so
        // controls may stand side by side: 40, 40, 90 is accepted, while 40, 90, 60 fails at the
        // third.
        int previousTop = -1;
        for (QWidget* widget : tabChain(screen->view())) {
            // Controls may sit in nested containers, so their positions are compared in the
            // coordinates of the screen's view and not of their own parents.
            const QPoint topLeft = widget->mapTo(screen->view(), QPoint(0, 0));
            EXPECT_GE(topLeft.y(), previousTop) << "Tab goes down the screen: " << accessibleName(widget).toStdString();
            previousTop = topLeft.y();
            EXPECT_FALSE(accessibleName(widget).isEmpty()) << widget->metaObject()->className() << " without a name";
        }
    }
}

TEST(ScreenKeyboardTest, TheConsentQuestionIsAnsweredWithKeysAlone) {
    app_testing::ScopedSettings scoped;
    Settings& settings = scoped.settings();
    // The setting starts out true, so finding it false at the end shows that the answer was
    // stored.
    settings.setLaunchAtStartupEnabled(true);
    // The observer's lambda holds a reference to this vector, so it is declared before the
    // observation and outlives it.
    std::vector<const void*> finished;
    platform::NotificationObservation observation(
        platform::NotificationCenter::defaultCenter(),
        platform::NotificationCenter::defaultCenter().addObserver(
            "AutoLaunchConsentFinished", [&](const platform::Notification& n) { finished.push_back(n.object); }));

    ui::WindowController window;
    auto* consent = new AutoLaunchConsentViewController(settings, {});  // owned by the window controller
    window.setContentViewController(consent);
    window.showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.window()));
    window.window()->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == consent->continueButton(); }))
        << "no field: focus on Continue";

    // Back to the check box, Space clears it, Return (still on the box) continues.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    // The next keys go to whichever widget has the focus. Stopping here keeps Space from pressing
    // another button, such as Continue, and confusing the later checks.
    ASSERT_EQ(QApplication::focusWidget(), consent->launchOnStartupButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_FALSE(consent->launchOnStartupButton()->isChecked());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(consent->launchOnStartupButton()->isChecked()) << "Return does not toggle the box";
    // The setting and the notification are read right after the key without waiting, so the screen
    // has to store the answer and post while it handles Return.
    EXPECT_FALSE(settings.launchAtStartupEnabled());
    // Comparing the whole vector checks that the notification came exactly once and that its
    // object is this controller.
    EXPECT_EQ(finished, std::vector<const void*>{consent});
}
