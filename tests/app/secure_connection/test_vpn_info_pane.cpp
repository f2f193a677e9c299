// The Secure Connection pane over a scripted access object: the five states, the one-time
// consent, the error view with retry and support, all with the keyboard.
#include <algorithm>

#include <QApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "app/secure_connection/secure_connection_texts.h"
#include "app/secure_connection/vpn_info_view_controller.h"
#include "app/services/settings.h"
#include "app/services/statistics/statistic_event.h"
#include "app/shell/screen_main_window.h"
#include "app/ui/controls/button.h"
#include "app/ui/controls/button_cells.h"
#include "app/ui/controls/spinner.h"
#include "app/ui/window_controller.h"
#include "platform/notifications/notification_center.h"
#include "app/shell/secure_connection_link.h"
#include "app/shell/shell_access_objects.h"
#include "app/shell/status_item_menus.h"
#include "tests/app/secure_connection/fake_vpn_access.h"
#include "tests/app/secure_connection/secure_connection_fixture.h"
#include "tests/app/support/clipped_text.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/network_manager_mock.h"
#include "tests/support/qt_wait.h"

using namespace app;
using app_testing::FakeVpnAccess;
using app_testing::activations;
using testing_support::NetworkManagerMock;
using testing_support::waitFor;

namespace {

// The pane in a shown window over a fake access object, recording events and support mails.
class PaneHarness {
public:
    explicit PaneHarness(int status = 0, bool show = true) : access(status) {
        CWVPNInfoViewController::Environment environment;
        environment.settings = &scoped.settings();
        environment.sendEvent = [this](const StatisticEvent& event) { events << event.name(); };
        environment.sendSupportEmail = [this](const QString& subject, const QString& body) { mails << subject + "|" + body; };
        pane = new CWVPNInfoViewController(environment);  // owned by the window controller
        pane->setRepresentedObject(&access);
        window.setContentViewController(pane);
        window.window()->resize(640, 460);
        if (show) this->show();
    }
    void show() {
        window.showWindow();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.window()));
        window.window()->activateWindow();
        EXPECT_TRUE(waitFor([&] { return pane->isAppeared(); }));
    }
    void setStatus(int status) {
        access.setStatus(status);
        EXPECT_TRUE(waitFor([&] { return pane->connectionStatus() == status; }));
    }
    // Sends a key to the focused widget of the window that is in front (a sheet or the pane).
    void key(Qt::Key key) {
        QWidget* target = QApplication::focusWidget();
        if (!target && pane->presentedSheet()) target = pane->presentedSheet()->view();
        if (!target) target = pane->view();
        QTest::keyClick(target, key);
    }
    template <typename T>
    T* sheet() const {
        return qobject_cast<T*>(pane->presentedSheet());
    }
    bool waitForNoSheet() { return waitFor([&] { return pane->presentedSheet() == nullptr; }); }
    template <typename T>
    bool waitForSheet() {
        if (!waitFor([&] { return sheet<T>() && sheet<T>()->isAppeared(); })) return false;
        // Keys go to the sheet once it has focus.
        return waitFor([&] { return QApplication::focusWidget() && sheet<T>()->view()->isAncestorOf(QApplication::focusWidget()); });
    }

    app_testing::ScopedSettings scoped;
    FakeVpnAccess access;
    ui::WindowController window;
    CWVPNInfoViewController* pane = nullptr;
    QStringList events;
    QStringList mails;
};

}  // namespace

TEST(VpnInfoPane, ShowsEachOfTheFiveStates) {
    struct Case {
        int status;
        const char* tabItem;
        QString button;
        std::uint64_t buttonStyle;  // 1 bordered grey, 2 filled blue
        bool spinning;
        bool infoBox;
        const char* titleWord;  // nothing: the plain title
        QString description;    // the sentence under the title
        bool pressable;
    };
    const Case cases[] = {
        {0, "CWVPNDisabledTabItem", "Enable Secure Connection", 2, false, false, "Disabled", SecureConnectionTexts::disabledDescription(), true},
        {1, "CWVPNDisabledTabItem", "Enable Secure Connection", 2, true, false, nullptr, SecureConnectionTexts::disabledDescription(), true},
        // Reconnecting: the title stays, and the sentence says that the connection is being restored.
        {2, "CWVPNEnabledTabItem", "Disable Secure Connection", 1, false, true, "Enabled", SecureConnectionTexts::reconnectingDescription(), true},
        // Connecting: the title and the sentence say so, and the button starts nothing more.
        {3, "CWVPNDisabledTabItem", "Enable Secure Connection", 2, true, false, "Connecting\u2026",
         SecureConnectionTexts::connectingDescription(), false},
        {4, "CWVPNEnabledTabItem", "Disable Secure Connection", 1, false, false, "Enabled", SecureConnectionTexts::enabledDescription(), true},
    };
    const auto check = [](PaneHarness& h, const Case& c) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(h.pane->tabView()->currentWidget()->objectName(), c.tabItem);
        EXPECT_EQ(h.pane->actionButton()->title(), c.button);
        EXPECT_EQ(h.pane->actionButton()->cellAs<CWBevelButtonCell>()->style(), c.buttonStyle);
        EXPECT_EQ(h.pane->actionButton()->isEnabled(), c.pressable);
        EXPECT_TRUE(waitFor([&] { return h.pane->spinner()->isAnimating() == c.spinning; }));
        EXPECT_TRUE(waitFor([&] { return (h.pane->additionalInfoBoxHeight() > 0) == c.infoBox; }));
        EXPECT_TRUE(waitFor([&] { return h.pane->tabViewTop() == (c.infoBox ? 10 : 36); }));
        const QString title = h.pane->titleLabel()->text();
        EXPECT_TRUE(title.contains(c.titleWord ? "Secure Connection: " : "Secure Connection"));
        for (const char* word : {"Enabled", "Disabled", "Connecting\u2026"}) {
            EXPECT_EQ(title.contains(QString::fromUtf8(word)), c.titleWord && QString::fromUtf8(word) == QString::fromUtf8(c.titleWord)) << word;
        }
        QStringList sentences;
        for (QLabel* label : h.pane->tabView()->currentWidget()->findChildren<QLabel*>()) {
            if (label->isVisible()) sentences << label->text();
        }
        EXPECT_EQ(sentences, QStringList{c.description});
    };
    // Each state as the pane finds it when it loads...
    for (const Case& c : cases) {
        PaneHarness h(c.status);
        check(h, c);
    }
    // ...and as it changes while the pane is shown (the info box animates in and out).
    PaneHarness h(0);
    for (const int status : {3, 4, 2, 4, 1, 0, 2, 0}) {
        h.setStatus(status);
        check(h, cases[status]);
    }
}

// In the room the main window leaves the pane at its minimum size, in each state (the info box
// of the reconnecting one too): the pane fits, its button keeps its title whole, no text is cut.
TEST(VpnInfoPane, AtTheMainWindowsMinimumSizeEveryStateFits) {
    for (const int status : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(status);
        PaneHarness h(status, false);
        const QSize room = mainWindowMinimumPaneSize();
        QWidget* view = h.pane->view();
        EXPECT_LE(std::max(view->minimumWidth(), view->minimumSizeHint().width()), room.width());
        const app_testing::PaneRoom shown(h.pane->view(), room);
        EXPECT_EQ(app_testing::clippedTexts(h.pane->view()), QStringList());
    }
}

TEST(VpnInfoPane, TheInfoBoxKeepsItsHeightWhileThePaneIsNotShown) {
    PaneHarness h(0, false);
    h.pane->view();  // loaded, not in view
    h.setStatus(2);
    ASSERT_TRUE(testing_support::flushMainQueue());
    EXPECT_EQ(h.pane->additionalInfoBoxHeight(), 0);
    h.show();
    ASSERT_TRUE(testing_support::flushMainQueue());
    EXPECT_EQ(h.pane->additionalInfoBoxHeight(), 0);
    // The next change while shown brings the box to its state.
    h.setStatus(2);
    EXPECT_TRUE(waitFor([&] { return h.pane->additionalInfoBoxHeight() > 0 && h.pane->tabViewTop() == 10; }));
}

TEST(VpnInfoPane, AsksForConsentOnceAndActsOnTheState) {
    PaneHarness h(0);
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == h.pane->actionButton(); }));
    // Enter on the button opens the consent; Escape declines it and starts nothing.
    h.key(Qt::Key_Return);
    ASSERT_TRUE(h.waitForSheet<SecureConnectionConsentViewController>());
    h.key(Qt::Key_Escape);
    ASSERT_TRUE(h.waitForNoSheet());
    EXPECT_EQ(h.access.starts, 0);
    EXPECT_FALSE(h.scoped.settings().vpnConsentGranted());

    // Confirmed with Enter: remembered, and the session starts.
    h.pane->actionButtonClicked();
    ASSERT_TRUE(h.waitForSheet<SecureConnectionConsentViewController>());
    h.key(Qt::Key_Return);
    ASSERT_TRUE(h.waitForNoSheet());
    EXPECT_EQ(h.access.starts, 1);
    EXPECT_TRUE(h.scoped.settings().vpnConsentGranted());
    EXPECT_TRUE(h.events.contains("vpn_confirmation_connect_click"));

    // From now on the button acts at once: disconnecting counts as not enabled; while connecting
    // a click starts nothing more.
    struct Step {
        int status;
        int starts;
        int stops;
        const char* event;
    };
    const Step steps[] = {
        {0, 2, 0, "vpn_enable_button_click"},
        {3, 2, 0, "vpn_enable_button_click"},
        {1, 3, 0, "vpn_enable_button_click"},
        {2, 3, 1, "vpn_disable_button_click"},
        {4, 3, 2, "vpn_disable_button_click"},
    };
    for (const Step& step : steps) {
        h.setStatus(step.status);
        QTest::mouseClick(h.pane->actionButton(), Qt::LeftButton);
        EXPECT_EQ(h.access.starts, step.starts) << step.status;
        EXPECT_EQ(h.access.stops, step.stops) << step.status;
        EXPECT_EQ(h.events.last(), step.event) << step.status;
        EXPECT_EQ(h.pane->presentedSheet(), nullptr);
    }
}

TEST(VpnInfoPane, TheStatusItemsEnableCommandOpensTheConsent) {
    PaneHarness h(0);
    platform::NotificationCenter::defaultCenter().post("CWStartVPNWithUsersConsentNotification");
    ASSERT_TRUE(h.waitForSheet<SecureConnectionConsentViewController>());
    h.key(Qt::Key_Escape);
    ASSERT_TRUE(h.waitForNoSheet());
    EXPECT_EQ(h.access.starts, 0);
}

TEST(VpnInfoPane, ErrorsOpenTheErrorViewOnlyWhileShownWithRetryAndSupport) {
    // An error while the pane is not in view opens nothing, then or later.
    {
        PaneHarness h(0, false);
        h.access.fail(SecureConnectionTexts::couldNotRetrieveServer());
        ASSERT_TRUE(testing_support::flushMainQueue());
        h.show();
        ASSERT_TRUE(testing_support::flushMainQueue());
        EXPECT_EQ(h.pane->presentedSheet(), nullptr);
    }
    PaneHarness h(0);
    h.scoped.settings().setVpnConsentGranted(true);
    h.access.fail(ConnectionError{SecureConnectionTexts::vpnErrorDomain(), 0, QStringLiteral("NetworkManager is not running")});
    ASSERT_TRUE(h.waitForSheet<CWVPNErrorViewController>());
    auto* errorView = h.sheet<CWVPNErrorViewController>();
    EXPECT_EQ(errorView->view()->findChild<QLabel*>(QStringLiteral("errorMessage"))->text(), "NetworkManager is not running");
    EXPECT_EQ(errorView->view()->findChild<QLabel*>(QStringLiteral("detailedErrorMessage")), nullptr);
    // Retry (Enter) repeats the on/off action and closes the view.
    h.key(Qt::Key_Return);
    ASSERT_TRUE(h.waitForNoSheet());
    EXPECT_EQ(h.access.starts, 1);

    // An error without a description lists the likely reasons; support writes to the maker.
    h.access.fail(ConnectionError{QStringLiteral("SomeDomain"), 7, QString()});
    ASSERT_TRUE(h.waitForSheet<CWVPNErrorViewController>());
    errorView = h.sheet<CWVPNErrorViewController>();
    EXPECT_EQ(errorView->errorMessage(), "Possible reasons of failure:");
    ASSERT_NE(errorView->view()->findChild<QLabel*>(QStringLiteral("detailedErrorMessage")), nullptr);
    EXPECT_EQ(*errorView->detailedErrorMessage(),
              "· internet connection was interrupted;\n· no connection to the Secure Connection server;\n· Secure Connection "
              "provider can not verify your credentials. etc. ");
    errorView->onSupportButton();
    ASSERT_TRUE(h.waitForNoSheet());
    EXPECT_EQ(h.mails, QStringList{"Cannot enable Secure Connection|Hello,\nI would like to report a problem.\n"});
    EXPECT_EQ(h.access.starts, 1);

    // Escape closes the view without acting.
    h.access.fail(SecureConnectionTexts::connectionFailed());
    ASSERT_TRUE(h.waitForSheet<CWVPNErrorViewController>());
    h.key(Qt::Key_Escape);
    ASSERT_TRUE(h.waitForNoSheet());
    EXPECT_EQ(h.access.starts, 1);
    EXPECT_EQ(h.mails.size(), 1);
    // The pane's button has the focus again, so Enter retries from the keyboard.
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == h.pane->actionButton(); }));
}

// Over NetworkManager (python3-dbusmock's template, whose activations wait in "activating"),
// through the access objects the program makes: while a start waits for its activation the pane
// says that it connects and its button is greyed; neither the keyboard, nor a click, nor the
// status item's command asks NetworkManager for a second activation. The pane then follows the
// tunnel up, dropped and re-established by the system, and up again.
TEST(VpnInfoPane, WhileItConnectsThePaneSaysSoAndNothingStartsASecondActivation) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    PaneHarness h(0, false);
    h.scoped.settings().setVpnConsentGranted(true);
    app_testing::LinkOverNetworkManager nm(mock, h.scoped.store());
    nm.link->setupWithUsername(QStringLiteral("vpn-user"), QStringLiteral("vpn-secret"));
    const std::shared_ptr<CWVPNAccessObject> vpn = CWVPNAccessObject::create(nm.link);
    SecureConnectionPaneAccess access(nm.link.get());
    access.setVpnAccessObject(vpn);
    StatusItemMenus::Actions actions;
    actions.vpnConsentGranted = [] { return true; };
    StatusItemMenus menus(std::move(actions), {}, false);
    menus.setVpnAccessObject(vpn);
    h.pane->setRepresentedObject(&access);
    h.show();
    const auto says = [&](const QString& titleWord, const QString& sentence) {
        QStringList sentences;
        for (QLabel* label : h.pane->tabView()->currentWidget()->findChildren<QLabel*>()) {
            if (label->isVisible()) sentences << label->text();
        }
        return h.pane->titleLabel()->isVisible() && h.pane->titleLabel()->text().contains(titleWord) && sentences == QStringList{sentence};
    };

    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == h.pane->actionButton(); }));
    h.key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return mock.activeConnections().size() == 1; }));
    const QString active = mock.activeConnections().front();
    ASSERT_TRUE(waitFor([&] { return says(SecureConnectionTexts::connecting(), SecureConnectionTexts::connectingDescription()); }));
    EXPECT_FALSE(h.pane->actionButton()->isEnabled());
    EXPECT_TRUE(menus.secureConnectionActionMenuItemHidden());

    // Pressed again while the activation is pending: Return, a click, the status item's command.
    h.key(Qt::Key_Return);
    QTest::mouseClick(h.pane->actionButton(), Qt::LeftButton);
    menus.secureConnectionAction();
    ASSERT_TRUE(testing_support::flushMainQueue());
    EXPECT_EQ(nm.serverListRequests(), 1u) << "a second start began";
    EXPECT_EQ(h.access.starts, 0);

    mock.setActiveState(active, 2);
    ASSERT_TRUE(waitFor([&] { return says(SecureConnectionTexts::enabled(), SecureConnectionTexts::enabledDescription()); }));
    EXPECT_TRUE(h.pane->actionButton()->isEnabled());
    EXPECT_EQ(h.pane->actionButton()->title(), SecureConnectionTexts::disableButton());
    // The keyboard's place is the button again.
    EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == h.pane->actionButton(); }));

    // Dropped and re-established by the system.
    mock.setActiveState(active, 1);
    ASSERT_TRUE(waitFor([&] { return says(SecureConnectionTexts::enabled(), SecureConnectionTexts::reconnectingDescription()); }));
    EXPECT_TRUE(waitFor([&] { return h.pane->additionalInfoBox()->isVisible(); }));
    mock.setActiveState(active, 2);
    ASSERT_TRUE(waitFor([&] { return says(SecureConnectionTexts::enabled(), SecureConnectionTexts::enabledDescription()); }));
    EXPECT_EQ(activations(mock), 1u);
}
