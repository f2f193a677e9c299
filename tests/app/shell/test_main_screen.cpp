/*
 * Drives the main screen, its sidebar, status header and banners, and the tray menus, through
 * public methods and simulated keys, and checks visible state, sent events and posted
 * notifications. Tests change observable values on fake access objects; the state provider, the
 * screen and the menus hold the same fakes, so one change reaches them together. Results may
 * arrive through the event loop, so most checks first process events or wait. The default
 * notification centre, the application's palette and the keyboard focus are shared by the whole
 * process. Focus checks therefore activate their window first.
 */
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "app/dark_web/dark_web_tab_view_controller.h"
#include "app/services/user_notifications_controller.h"
#include "app/cards/card_masking_list.h"
#include "app/dark_web/dark_web_main_view_controller.h"
#include "app/passwords/saved_logins_pane.h"
#include "app/shell/privacy_state_provider.h"
#include "app/shell/screen_main.h"
#include "app/shell/screen_switching.h"
#include "app/shell/status_item_menus.h"
#include "app/ui/controls/hover_views.h"
#include "app/ui/controls/palette.h"
#include "app/ui/controls/popover.h"
#include "platform/notifications/notification_center.h"
#include "tests/app/shell/support/main_state_fakes.h"
#include "tests/app/support/contrast.h"
#include "tests/support/qt_wait.h"

using namespace app;
using namespace main_testing;
using testing_support::waitFor;

namespace {

// Names of the notifications posted on the default centre while it lives.
class PostedNotifications {
public:
    // Each observer captures this and the name pointer, not a copy of the text. The object must
    // stay where it was built, and the names must outlive it, which string literals do.
    explicit PostedNotifications(std::initializer_list<const char*> names) {
        auto& center = platform::NotificationCenter::defaultCenter();
        for (const char* name : names) {
            observations_.emplace_back(center, center.addObserver(name, [this, name](const platform::Notification&) {
                                           posted << QString::fromLatin1(name);
                                       }));
        }
    }
    // Names are kept in posting order with repeats, so comparing the whole list also catches a
    // notification posted twice or one too many.
    QStringList posted;

private:
    // Declared after posted, so it is destroyed first: the observations go while the list their
    // callbacks append to still exists.
    std::vector<platform::NotificationObservation> observations_;
};

// At namespace scope the array behind this list lives as long as the list itself, so the tests can
// pass it on at any time.
const std::initializer_list<const char*> kSwitchNotifications = {"UserSwitchedToEDS", "UserSwitchedToSafeLogins",
                                                                  "UserSwitchedToSecureConnection", "UserSwitchedToAntiTracker",
                                                                  "UserSwitchedToSafeCards"};

// Fixture for a shown main screen, signed out until a test calls signIn(). The screen is the last
// member and is destroyed first, while the fakes, the provider and the observable it was given by
// raw pointer are still alive.
struct MainScreenTest : ::testing::Test {
    EventLog events;
    platform::Observable<bool> reachable{true};
    // Counts calls of showWindow. Tests compare it with a value read just before the action,
    // because it is not reset between steps.
    int windowRequests = 0;
    std::shared_ptr<CWPrivacyStateProvider> provider = std::make_shared<CWPrivacyStateProvider>(events.sender());
    std::shared_ptr<Container> container = std::make_shared<Container>();
    std::shared_ptr<FakeDarkWeb> darkWeb = std::make_shared<FakeDarkWeb>();
    std::unique_ptr<CWMainViewController> main;

    // Leaves the screen presented, shown and through its first appearance, so every test starts
    // with the exposed-data scan already open and its opening event already sent. A test that
    // checks exact events clears events.sent first. No pane makers are set, so the features show
    // placeholder panes.
    void SetUp() override {
        CWMainViewController::Environment environment;
        environment.events = events.sender();
        environment.networkReachable = &reachable;
        environment.showWindow = [this] { ++windowRequests; };
        main = std::make_unique<CWMainViewController>(std::move(environment));
        main->setPresented(true);
        main->setPrivacyStateProvider(provider);
        main->view()->resize(900, 600);
        main->view()->show();
        // Begin and end form one complete appearance. Showing the widget is a separate step, and
        // tests repeat this pair with false and then true to make the screen disappear and appear
        // again.
        main->beginAppearance(true);
        main->endAppearance();
    }

    // The provider and the screen get the same fake objects. Setting one fake's value therefore
    // moves both the overall status and the sidebar row that belongs to it.
    void signIn() {
        provider->setContainer(container);
        provider->setDarkWebViewModel(darkWeb);
        main->setVpnAccessObject(container->vpn);
        main->setAntiTrackingAccessObject(container->antiTracking);
        main->setDarkWebViewModel(darkWeb);
    }

    // Runs one of the screen's select methods through a member pointer and turns its completion
    // into a return value. The wait uses EXPECT because gtest's ASSERT macros need a function
    // returning void. If the completion does not come in time the result is empty, which equals
    // neither true nor false, so the caller's comparison fails as well.
    std::optional<bool> select(void (CWMainViewController::*selectFeature)(CWApplicationComponentsSelection::SelectionCompletion)) {
        std::optional<bool> result;
        (main.get()->*selectFeature)([&](bool selected) { result = selected; });
        EXPECT_TRUE(waitFor([&] { return result.has_value(); }));
        return result;
    }
};

// Selects nothing itself: it checks the state that the appearance in SetUp produced, before any
// sign-in.
TEST_F(MainScreenTest, TheFirstAppearanceOpensTheExposedDataScanLikeAClick) {
    EXPECT_EQ(main->selectedTabIdentifier(), "DarkWeb");
    EXPECT_EQ(main->currentComponent(), unsigned(CWApplicationComponentExposedDataScanner));
    EXPECT_TRUE(events.sent.contains("eds_feature_open_click"));
    // The panes of features that are not built say so.
    auto* pane = main->featuresTabViewController()->selectedChild();
    ASSERT_NE(pane, nullptr);
    const QList<QLabel*> labels = pane->view()->findChildren<QLabel*>();
    // Stops here when the pane has no labels at all, so that case is told apart from labels with
    // the wrong text.
    ASSERT_FALSE(labels.isEmpty());
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text().contains("not available yet"); }));
}

// Each row sets all three inputs, so no row depends on the one before it. The same popover is
// opened and closed once per row to read its explanation.
TEST_F(MainScreenTest, TheHeaderAndTheSidebarFollowEveryPrivacyState) {
    signIn();
    // One combination of inputs, followed by what the header, the three sidebar rows and the
    // popover must show for it. An empty badge means no breach count on the dark-web row.
    struct Row {
        int vpn;
        bool antiTracking;
        unsigned breaches;
        const char* text;
        bool vpnWarning;
        bool antiTrackingWarning;
        const char* badge;
        const char* explanation;  // the message over the explanation's list
    };
    // Breaches outrank disabled features. The last row has the VPN disconnected, anti-tracking off
    // and 1 breach: the status is NEEDS ACTION, the badge is "1" and neither row shows a warning.
    // With 0 breaches the same two switches give POTENTIALLY EXPOSED and both warnings. The
    // wording also follows the number of features that are off: "this feature isn't" for one,
    // "these features aren't" for two.
    const Row rows[] = {
        {CWVPNStatusConnected, true, 0, "PROTECTED", false, false, "", "All privacy protection features are enabled. Congrats, keep it up!"},
        {CWVPNStatusConnected, true, 3, "NEEDS ACTION", false, false, "3", "You're seeing this because some features are disabled:"},
        {CWVPNStatusDisconnected, true, 0, "POTENTIALLY EXPOSED", true, false, "", "You're seeing this because this feature isn't enabled:"},
        {CWVPNStatusConnected, false, 0, "POTENTIALLY EXPOSED", false, true, "", "You're seeing this because this feature isn't enabled:"},
        {CWVPNStatusDisconnected, false, 0, "POTENTIALLY EXPOSED", true, true, "", "You're seeing this because these features aren't enabled:"},
        {CWVPNStatusDisconnected, false, 1, "NEEDS ACTION", false, false, "1", "You're seeing this because some features are disabled:"},
    };
    auto* header = qobject_cast<CWHoverStackView*>(main->statusHeader());
    ASSERT_NE(header, nullptr);
    for (const Row& row : rows) {
        container->vpn->status.set(row.vpn);
        container->antiTracking->enabled.set(row.antiTracking);
        darkWeb->uncompletedAccountsCount().set(row.breaches);
        // Lets updates that were queued by the three changes run before the labels and rows are
        // read.
        QCoreApplication::processEvents();
        SCOPED_TRACE(row.text);
        EXPECT_EQ(main->statusLabel()->text(), row.text);
        EXPECT_EQ(main->rowForTab("VPN")->showWarningIcon(), row.vpnWarning);
        EXPECT_EQ(main->rowForTab("AntiTracking")->showWarningIcon(), row.antiTrackingWarning);
        EXPECT_EQ(main->rowForTab("DarkWeb")->alertMessage(), row.badge);
        header->setHovered(true);
        // Hovering opens the popover only after a delay, so it has to be waited for.
        ASSERT_TRUE(waitFor([&] { return main->statusPopoverShown(); }));
        const QList<QLabel*> labels = main->statusPopoverView()->findChildren<QLabel*>();
        EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->text() == row.explanation; }));
        // Closes the popover so that the next row opens it again with its own text.
        header->setHovered(false);
    }
    EXPECT_EQ(privacyStatusDisplay(1).popoverTitle, QStringLiteral("Why is my privacy status \u2018Potentially Exposed\u2019?"));
    // For 7 the display comes back with an empty text, so asking for it must stay possible without
    // a crash.
    EXPECT_TRUE(privacyStatusDisplay(7).text.isEmpty());
}

// Checks the public select methods one after another on the same screen. For each it looks at the
// answer, the selected tab, the window request, the analytics event and the notification.
TEST_F(MainScreenTest, SelectingFeaturesPostsTheirEventsAndNotificationsOrReportsFailure) {
    PostedNotifications notifications(kSwitchNotifications);
    events.sent.clear();
    using Select = void (CWMainViewController::*)(CWApplicationComponentsSelection::SelectionCompletion);
    // The tab is the one selected after the call. A null event or notification means that none may
    // be sent, not that the check is skipped.
    struct Row {
        Select select;
        bool selected;
        const char* tab;
        const char* event;
        const char* notification;
    };
    // The order matters. The social media analyzer cannot be selected, so its row expects
    // "CreditCardMasking", the tab left by the row before it. The exposed-data scan is already
    // open when the test starts, so its row comes after others have moved away from it and is a
    // real change of tab.
    const Row rows[] = {
        {&CWMainViewController::selectAccountManager, true, "AccountManager", "account_manager_feature_open_click", "UserSwitchedToSafeLogins"},
        {&CWMainViewController::selectSecureConnection, true, "VPN", "vpn_feature_open_click", "UserSwitchedToSecureConnection"},
        {&CWMainViewController::selectAntiTracking, true, "AntiTracking", "anti_tracking_feature_open_click", "UserSwitchedToAntiTracker"},
        {&CWMainViewController::selectCreditCardMasking, true, "CreditCardMasking", nullptr, "UserSwitchedToSafeCards"},
        {&CWMainViewController::selectSocialMediaAnalyzer, false, "CreditCardMasking", nullptr, nullptr},
        {&CWMainViewController::selectExposedDataScanner, true, "DarkWeb", "eds_feature_open_click", "UserSwitchedToEDS"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tab);
        events.sent.clear();
        notifications.posted.clear();
        // Taken per row, because each selection must add exactly one request. The one that fails
        // also counts: the window comes forward before the user learns that nothing opened.
        const int windows = windowRequests;
        EXPECT_EQ(select(row.select), row.selected);
        EXPECT_EQ(main->selectedTabIdentifier(), row.tab);
        EXPECT_EQ(windowRequests, windows + 1) << "a selection brings the window forward";
        // Comparing whole lists means exactly one event or none; an extra or repeated event fails
        // too.
        EXPECT_EQ(events.sent, row.event ? QStringList{row.event} : QStringList{});
        EXPECT_EQ(notifications.posted, row.notification ? QStringList{row.notification} : QStringList{});
    }
    // While another whole-window screen is current, a selection shows no window.
    main->setPresented(false);
    const int windows = windowRequests;
    // Not being presented only suppresses the window request. The selection itself still succeeds.
    EXPECT_EQ(select(&CWMainViewController::selectSecureConnection), true);
    EXPECT_EQ(windowRequests, windows);
    std::optional<bool> shown;
    // No card pane was supplied in this fixture, so there is nothing that could show the card, and
    // the completion reports false.
    main->showDetailsForCardWithID(QStringLiteral("card"), [&](bool s) { shown = s; });
    ASSERT_TRUE(waitFor([&] { return shown.has_value(); }));
    // Dereferencing is possible here because the wait above was an ASSERT: without a value the
    // test has already ended.
    EXPECT_FALSE(*shown);
}

// Posts the notifications that follow a user's response to a desktop notification and checks which
// tab is open afterwards. The action number in the payload decides whether the feature opens.
TEST_F(MainScreenTest, UserNotificationActivationsOpenTheirFeatureOnlyWhenClicked) {
    struct Row {
        const char* name;
        unsigned action;
        const char* tab;  // after first moving to saved logins
    };
    // For the data breach, actions 0 and 1 leave the tab alone and 2 opens the scan. For the VPN,
    // 1 does nothing and 3 opens its tab. The weekly report opens the scan even with action 0, so
    // the action filter does not apply to every name.
    const Row rows[] = {
        {kCWDataBreachNotificationCompletedNotificationName, 0, "AccountManager"},
        {kCWDataBreachNotificationCompletedNotificationName, 1, "AccountManager"},
        {kCWDataBreachNotificationCompletedNotificationName, 2, "DarkWeb"},
        {kCWWeeklyScanReportCompletedNotificationName, 0, "DarkWeb"},
        {kCWVPNDidEstablishConnectionNotificationCompletedNotificationName, 3, "VPN"},
        {kCWVPNDidEstablishConnectionNotificationCompletedNotificationName, 1, "AccountManager"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.action));
        // Every row starts from saved logins, so "AccountManager" in the table means that the
        // notification moved nothing.
        ASSERT_EQ(select(&CWMainViewController::selectAccountManager), true);
        platform::NotificationCenter::defaultCenter().post(row.name, nullptr,
                                                            {{QString::fromLatin1(kCWNotificationActionKey), row.action}});
        bool stop = false;
        // A marker queued behind the posted notification. Qt delivers calls queued to the same
        // object in order, so once it has run, work queued earlier for the application has run
        // too. Rows that expect no change need this, as they have no new state to wait for.
        QMetaObject::invokeMethod(qApp, [&] { stop = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(waitFor([&] { return stop; }));
        EXPECT_EQ(main->selectedTabIdentifier(), row.tab);
    }
    ASSERT_EQ(select(&CWMainViewController::selectAccountManager), true);
    platform::NotificationCenter::defaultCenter().post(kCWCredentialsSavedNotificationCompletedNotificationName, nullptr,
                                                        {{QString::fromLatin1(kCWNotificationActionKey), 2u}});
    ASSERT_TRUE(waitFor([&] { return main->selectedTabIdentifier() == "AccountManager"; }));
}

TEST_F(MainScreenTest, TheOfflineOverlayCoversTheScreenWhileTheNetworkIsUnreachable) {
    EXPECT_FALSE(main->offlineView()->isVisible());
    // Reporting the same state twice must not stack overlays. The count of widgets named
    // "offlineView" below has to stay at 1.
    reachable.set(false);
    reachable.set(false);
    EXPECT_TRUE(main->offlineView()->isVisible());
    // The overlay has to fill the whole view, sidebar included, and not just the feature pane.
    EXPECT_EQ(main->offlineView()->geometry(), main->view()->rect());
    EXPECT_EQ(main->view()->findChildren<QWidget*>("offlineView").size(), 1);
    reachable.set(true);
    EXPECT_FALSE(main->offlineView()->isVisible());
}

// The sidebar is a list: the arrows select as they move, and Tab enters it at the selected row.
TEST_F(MainScreenTest, TheArrowsSelectRowsAndTabEntersTheSidebarAtTheSelection) {
    // Observing starts after the first appearance, so the switch to the exposed-data scan made in
    // SetUp is not in the list.
    PostedNotifications notifications(kSwitchNotifications);
    QWidget* window = main->view()->window();
    window->activateWindow();
    // Qt gives keyboard focus only to a widget in the active window. Without this wait,
    // QApplication::focusWidget() could be null and the keys below would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // The view appeared before its window was active: appearing again puts the keyboard on the
    // selected (first) row.
    main->beginAppearance(false);
    main->endAppearance();
    main->beginAppearance(true);
    main->endAppearance();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == main->rows().front(); }));

    struct Step {
        Qt::Key key;
        const char* selected;  // also the row with the keyboard
    };
    // Starts on "DarkWeb", the first row. Up there stays put, and the second Down on
    // "CreditCardMasking", the last row, stays put as well: the list does not wrap round.
    const Step steps[] = {{Qt::Key_Up, "DarkWeb"},  {Qt::Key_Down, "AccountManager"}, {Qt::Key_Down, "VPN"},
                          {Qt::Key_Up, "AccountManager"}, {Qt::Key_Down, "VPN"}, {Qt::Key_Down, "AntiTracking"},
                          {Qt::Key_Down, "CreditCardMasking"}, {Qt::Key_Down, "CreditCardMasking"}, {Qt::Key_Up, "AntiTracking"}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.selected);
        // The key goes to whichever widget has the focus, not to a fixed row, so each step also
        // depends on the focus having followed the selection.
        QTest::keyClick(QApplication::focusWidget(), step.key);
        EXPECT_EQ(main->selectedTabIdentifier(), step.selected);
        EXPECT_EQ(QApplication::focusWidget(), main->rowForTab(step.selected));
        // Exactly one row may be checked at a time, so the others are tested for being unchecked
        // as well.
        for (CWFeatureTableRowView* row : main->rows()) EXPECT_EQ(row->isChecked(), row == main->rowForTab(step.selected));
    }
    // Nine steps give seven notifications. The Up on the first row and the repeated Down on the
    // last one change no selection and post nothing.
    EXPECT_EQ(notifications.posted, (QStringList{"UserSwitchedToSafeLogins", "UserSwitchedToSecureConnection", "UserSwitchedToSafeLogins",
                                                 "UserSwitchedToSecureConnection", "UserSwitchedToAntiTracker", "UserSwitchedToSafeCards",
                                                 "UserSwitchedToAntiTracker"}));

    // Tab leaves the list at once, whichever way; coming back lands on the selected row.
    auto* support = main->view()->findChild<QWidget*>(QStringLiteral("contactSupportButton"));
    ASSERT_TRUE(support);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), support);
    // Qt reports Shift+Tab as the key Backtab with the Shift modifier, so both are sent.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), main->rowForTab("AntiTracking"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    // The header comes just before the sidebar in the Tab order, and the whole sidebar counts as
    // one stop between it and Contact Support.
    EXPECT_EQ(QApplication::focusWidget(), main->statusHeader());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), main->rowForTab("AntiTracking"));
    // Return or Space on the chosen row keeps it chosen.
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        QTest::keyClick(main->rowForTab("AntiTracking"), key);
        EXPECT_TRUE(main->rowForTab("AntiTracking")->isChecked());
    }
}

// Tab goes round every control of the screen, the privacy-status header and Contact Support
// included, and each looks different while it has the keyboard.
TEST_F(MainScreenTest, EveryTabStopShowsThatItHasTheKeyboard) {
    signIn();
    QWidget* window = main->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    main->rows().front()->setFocus(Qt::TabFocusReason);
    QList<QWidget*> stops;
    // Collects stops until the focus reaches one already seen, which means the circle is closed.
    // The limit of 40 ends the loop if the focus never comes back.
    while (QApplication::focusWidget() && !stops.contains(QApplication::focusWidget()) && stops.size() < 40) {
        stops << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_TRUE(stops.contains(main->statusHeader()));
    auto* support = main->view()->findChild<QWidget*>(QStringLiteral("contactSupportButton"));
    ASSERT_TRUE(support);
    EXPECT_TRUE(stops.contains(support));
    for (QWidget* stop : stops) {
        // Draws each control twice, once with the focus given as if by Tab and once after the
        // focus has moved to the screen's own view. If both pictures are equal, a keyboard user
        // cannot see where they are.
        stop->setFocus(Qt::TabFocusReason);
        const QImage focused = stop->grab().toImage();
        main->view()->setFocus(Qt::OtherFocusReason);
        EXPECT_NE(stop->grab().toImage(), focused) << stop->metaObject()->className() << " " << stop->accessibleName().toStdString();
    }
    // Space on the header opens the explanation, Escape closes it.
    main->statusHeader()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(main->statusHeader(), Qt::Key_Space);
    EXPECT_TRUE(main->statusPopoverShown());
    QTest::keyClick(main->statusHeader(), Qt::Key_Escape);
    EXPECT_FALSE(main->statusPopoverShown());
}

// The status label's colour must come from the sidebar's palette, also when the status changes
// while the header has the focus or after the header has lost it.
TEST_F(MainScreenTest, TheStatusKeepsTheSidebarsColoursWhileAndAfterTheHeaderHasTheKeyboard) {
    signIn();
    QWidget* window = main->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // With headerFocused false, the header first gets the focus and then gives it to the first
    // sidebar row before the status changes.
    struct Row {
        int vpn;
        unsigned breaches;
        bool headerFocused;
    };
    const Row rows[] = {
        {CWVPNStatusDisconnected, 0, true}, {CWVPNStatusConnected, 2, true},
        {CWVPNStatusDisconnected, 0, false}, {CWVPNStatusConnected, 2, false},
    };
    // Held on for the whole test, so the status depends only on the VPN and the breach count:
    // disconnected with 0 breaches, or connected with 2.
    container->antiTracking->enabled.set(true);
    for (const Row& row : rows) {
        main->statusHeader()->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitFor([&] { return main->statusHeader()->hasFocus(); }));
        if (!row.headerFocused) main->rows().front()->setFocus(Qt::TabFocusReason);
        container->vpn->status.set(row.vpn);
        darkWeb->uncompletedAccountsCount().set(row.breaches);
        QCoreApplication::processEvents();
        SCOPED_TRACE(main->statusLabel()->text().toStdString() + (row.headerFocused ? " focused" : " after focus"));
        const PrivacyStatusDisplay display = privacyStatusDisplay(provider->status());
        ASSERT_TRUE(display.color);
        // The expected colour is resolved against a sidebar row, the widget whose look the label
        // has to match. QColor::name() without a format gives #RRGGBB, so transparency is not
        // compared.
        EXPECT_EQ(main->statusLabel()->palette().color(QPalette::WindowText).name(), display.color->resolved(main->rows().front()).name());
    }
}

TEST_F(MainScreenTest, TheStatusExplanationOpensOnRestOrFromTheKeyboard) {
    signIn();
    // Removes what the first appearance and the sign-in sent, so the list afterwards holds the
    // popover's events alone.
    events.sent.clear();
    auto* header = qobject_cast<CWHoverStackView*>(main->statusHeader());
    ASSERT_NE(header, nullptr);
    header->setHovered(true);
    ASSERT_TRUE(waitFor([&] { return main->statusPopoverShown(); }));
    EXPECT_EQ(events.sent, QStringList{"why_is_my_privacy_popup_show"});
    const QList<QLabel*> labels = main->statusPopoverView()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->text() == QStringLiteral("Why is my privacy status \u2018Potentially Exposed\u2019?");
    }));
    header->setHovered(false);
    // Checked without waiting: only opening by hover is delayed, and leaving the header closes the
    // popover at once.
    EXPECT_FALSE(main->statusPopoverShown());

    QWidget* window = main->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Taken after the window became active, so that the change in focus, not the change in
    // activation, is what makes the second picture differ.
    const QImage unfocused = header->grab().toImage();
    header->setFocus();
    EXPECT_NE(header->grab().toImage(), unfocused) << "the header shows it has the keyboard";
    QTest::keyClick(header, Qt::Key_Return);
    EXPECT_TRUE(main->statusPopoverShown());
    QTest::keyClick(header, Qt::Key_Escape);
    EXPECT_FALSE(main->statusPopoverShown());
    // One event for the opening by hover and one for the opening by key. Closing the popover sends
    // nothing.
    EXPECT_EQ(events.sent.size(), 2);
}

// The explanation counts the addresses in breaches in words that fit their number, and stands
// beside the header, where the status words it explains stay in sight.
TEST_F(MainScreenTest, TheStatusExplanationCountsInWordsAndLeavesTheStatusInSight) {
    signIn();
    auto* header = qobject_cast<CWHoverStackView*>(main->statusHeader());
    ASSERT_NE(header, nullptr);
    // The popover lives in a window of its own, so its position and the labels' can only be
    // compared in screen coordinates.
    const auto globalRect = [](const QWidget* widget) { return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()); };
    // A count of 1 needs "1 address in a data breach" and a count of 3 needs "3 addresses in data
    // breaches": both nouns change, and the article goes.
    const std::pair<unsigned, const char*> rows[] = {{1, "• Exposed Data Scan found 1 address in a data breach"},
                                                     {3, "• Exposed Data Scan found 3 addresses in data breaches"}};
    for (const auto& [breaches, line] : rows) {
        SCOPED_TRACE(line);
        darkWeb->uncompletedAccountsCount().set(breaches);
        QCoreApplication::processEvents();
        header->setHovered(true);
        // Also waits for visibility, because the position checked below is only meaningful once
        // the window has been placed.
        ASSERT_TRUE(waitFor([&] { return main->statusPopoverShown() && main->statusPopoverView()->isVisible(); }));
        QStringList lines;
        // One label can hold several lines. Splitting them lets the check ask for a complete line
        // instead of a piece of longer text.
        for (const QLabel* label : main->statusPopoverView()->findChildren<QLabel*>()) lines += label->text().split(QLatin1Char('\n'));
        EXPECT_TRUE(lines.contains(QString::fromUtf8(line))) << lines.join(u'|').toStdString();
        // Uses the popover's window and not just its content, so its border may not cover the
        // status either.
        const QRect explanation = globalRect(main->statusPopoverView()->window());
        for (const QLabel* words : header->findChildren<QLabel*>()) {
            // A label without text has nothing that could be hidden.
            if (words->text().isEmpty()) continue;
            EXPECT_FALSE(explanation.intersects(globalRect(words))) << words->text().toStdString() << " is covered";
        }
        header->setHovered(false);
        ASSERT_FALSE(main->statusPopoverShown());
    }
}

// Sign-out and quit destroy the screen, also while the explanation is open.
TEST_F(MainScreenTest, TheScreenGoesWhileTheStatusExplanationIsOpen) {
    signIn();
    QWidget* window = main->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    main->statusHeader()->setFocus();
    QTest::keyClick(main->statusHeader(), Qt::Key_Return);
    ASSERT_TRUE(main->statusPopoverShown());
    // A QPointer turns null when its object is destroyed, so it can be tested after the screen is
    // gone, where a plain pointer would dangle.
    const QPointer<QWidget> explanation = main->statusPopoverView();
    // Destroys the screen in the middle of the test. The fixture's pointer is then empty, so its
    // own clean-up has nothing left to do.
    main.reset();
    EXPECT_TRUE(explanation.isNull());
    // Runs whatever the destroyed screen had left in the main queue, so that a late callback into
    // it would show up in this test and not in a later one.
    EXPECT_TRUE(testing_support::flushMainQueue());
}

TEST_F(MainScreenTest, BannersShowTheirButtonAndAct) {
    PostedNotifications notifications({"OpenPreferencesNotification", "CWNPSBannerClicked"});
    // Each banner's button keeps room between its border and its title.
    for (const bool survey : {false, true}) {
        // Each method replaces the banner shown before, so the button is looked up again on every
        // pass.
        if (survey) main->showNPSBanner();
        else main->showInstallBrowserExtensionBanner();
        // Applies the layout at once. Otherwise the button could still have its old width when it
        // is measured.
        main->view()->layout()->activate();
        auto* button = main->bannerBox()->findChild<app::CWButton*>();
        // The ampersand marks the mnemonic and is not drawn, so counting it would make the title
        // look wider than it is.
        const QString title = button->text().remove(QLatin1Char('&'));
        SCOPED_TRACE(title.toStdString());
        // The free width is shared by both sides: a button 120 wide with a title 90 wide leaves
        // (120 - 90) / 2 = 15 on each. That share must reach the padding constant.
        EXPECT_GE((button->width() - button->fontMetrics().horizontalAdvance(title)) / 2, CWMainViewController::kBannerButtonPadding);
    }
    // The loop ended with the survey banner, so the install banner has to be put back before its
    // button is clicked.
    main->showInstallBrowserExtensionBanner();
    EXPECT_TRUE(main->installBannerShown());
    events.sent.clear();
    main->bannerBox()->findChild<app::CWButton*>()->click();
    EXPECT_EQ(notifications.posted, QStringList{"OpenPreferencesNotification"});
    EXPECT_EQ(events.sent, QStringList{"browser_extension_not_found_install_clicked"});
    main->showNPSBanner();
    EXPECT_TRUE(main->npsBannerShown());
    main->bannerBox()->findChild<app::CWButton*>()->click();
    // Looks at the last entry because the list still holds the notification from the install
    // banner.
    EXPECT_EQ(notifications.posted.last(), "CWNPSBannerClicked");
    main->hideBanner();
    EXPECT_FALSE(main->bannerBox()->isVisible());
}

// Covers the information button by mouse and by keyboard, and how its popover and the status
// popover exclude each other.
TEST_F(MainScreenTest, TheInstallBannerExplainsTheExtensionInThePopoverTheStatusUses) {
    main->showInstallBrowserExtensionBanner();
    QAbstractButton* info = main->installExtensionInfoButton();
    ASSERT_TRUE(info && info->isVisible());
    // The sign is a drawn icon: a character for it is missing from many desktops' fonts.
    EXPECT_TRUE(info->text().isEmpty());
    EXPECT_FALSE(info->icon().isNull());
    info->click();
    ASSERT_TRUE(main->installExtensionInfoShown());
    const QList<QLabel*> labels = main->installExtensionPopoverView()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel* l) { return l->text() == "Why install the browser extension?"; }));
    info->click();
    EXPECT_FALSE(main->installExtensionInfoShown()) << "a second click closes it";

    // From the keyboard: Enter opens, Escape closes.
    QWidget* window = main->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    info->setFocus();
    QTest::keyClick(info, Qt::Key_Return);
    EXPECT_TRUE(main->installExtensionInfoShown());
    QTest::keyClick(info, Qt::Key_Escape);
    EXPECT_FALSE(main->installExtensionInfoShown());

    // One popover: the status explanation takes its place, and the information closes it again.
    info->click();
    main->statusHeader()->setFocus();
    // Return on the header while the information is open only closes it. A second Return is needed
    // to open the status explanation, which is why the same key is sent twice below.
    QTest::keyClick(main->statusHeader(), Qt::Key_Return);
    EXPECT_FALSE(main->installExtensionInfoShown()) << "the open popover closes first";
    QTest::keyClick(main->statusHeader(), Qt::Key_Return);
    ASSERT_TRUE(main->statusPopoverShown());
    // The same rule the other way round: with the status explanation open, this click closes it
    // and does not open the information.
    info->click();
    EXPECT_FALSE(main->statusPopoverShown());
    EXPECT_FALSE(main->installExtensionInfoShown());

    // The survey banner has no such button.
    main->showNPSBanner();
    // isVisibleTo() asks whether the button would be visible if the banner box were, so the answer
    // concerns the button itself and not whether its parents are on screen.
    EXPECT_FALSE(info->isVisibleTo(main->bannerBox()));
}

// The install banner's information sign stands left of its button: Tab reaches the sign first,
// then the button, and the sign shows it has the keyboard by a ring that stands out of the
// banner's tint at 3:1 or more all round it, in both looks.
TEST_F(MainScreenTest, TheInstallBannersSignComesFirstToTheKeyboardAndShowsItsRing) {
    main->showInstallBrowserExtensionBanner();
    QWidget* window = main->view()->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QAbstractButton* info = main->installExtensionInfoButton();
    auto* button = main->bannerBox()->findChild<app::CWButton*>();
    ASSERT_TRUE(info && button);
    // The expected Tab order rests on this layout, so the positions are confirmed before the order
    // is tested.
    ASSERT_LT(info->mapTo(window, QPoint()).x(), button->mapTo(window, QPoint()).x());
    main->rows().front()->setFocus(Qt::TabFocusReason);
    QList<QWidget*> stops;
    while (QApplication::focusWidget() && !stops.contains(QApplication::focusWidget()) && stops.size() < 40) {
        stops << QApplication::focusWidget();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // Needed before the comparison below, because indexOf() returns -1 for a missing widget. With
    // the sign missing and the button at 0, 0 == -1 + 1 would hold.
    ASSERT_TRUE(stops.contains(info) && stops.contains(button));
    EXPECT_EQ(stops.indexOf(button), stops.indexOf(info) + 1) << "Tab goes from the sign to the button right of it";

    // The screen made in each look, as the program makes it under the desktop's appearance.
    const QPalette original = QApplication::palette();
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        // Set before the screen is built, so that the screen is created under this look and not
        // restyled afterwards.
        QApplication::setPalette(standardPalette(look));
        CWMainViewController::Environment environment;
        environment.networkReachable = &reachable;
        CWMainViewController screen(std::move(environment));
        screen.view()->resize(900, 600);
        screen.view()->show();
        screen.showInstallBrowserExtensionBanner();
        screen.view()->window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen.view()->window()));
        QAbstractButton* sign = screen.installExtensionInfoButton();
        sign->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitFor([&] { return sign->hasFocus(); }));
        // Grabs the banner box in the sign's area and not the sign alone, so the picture has the
        // banner's tint behind the ring. Coordinates in it start at the sign's top left corner.
        const QImage shown = screen.bannerBox()->grab(sign->geometry()).toImage();
        const QColor tint = screen.bannerBox()->palette().color(QPalette::Window);
        // At the middle of each side, within the three pixels at the edge.
        const auto edgeContrast = [&](QPoint from, QPoint step) {
            double best = 1.0;
            for (int i = 0; i < 3; ++i, from += step) best = std::max(best, testing_support::contrastRatio(shown.pixelColor(from), tint));
            return best;
        };
        const int w = shown.width();
        const int h = shown.height();
        // The four calls start in the middle of a side and step towards the centre; the bottom and
        // right ones begin at h - 1 and w - 1, the last valid pixels, and step backwards.
        EXPECT_GE(edgeContrast(QPoint(w / 2, 0), QPoint(0, 1)), 3.0) << "top";
        EXPECT_GE(edgeContrast(QPoint(w / 2, h - 1), QPoint(0, -1)), 3.0) << "bottom";
        EXPECT_GE(edgeContrast(QPoint(0, h / 2), QPoint(1, 0)), 3.0) << "left";
        EXPECT_GE(edgeContrast(QPoint(w - 1, h / 2), QPoint(-1, 0)), 3.0) << "right";
    }
    QApplication::setPalette(original);
}

// Fixture for the tray menus alone, without a main screen. Each action the menus can ask for is
// recorded in calls or stops. The menus are the last member, so they are destroyed before the
// fields their callbacks write to.
struct StatusItemMenusTest : ::testing::Test {
    EventLog events;
    bool consent = false;
    int stops = 0;
    // What the fake selection of the VPN pane answers. Empty counts as true, so only a test about
    // failure needs to set it.
    std::optional<bool> selectAnswer;
    QStringList calls;
    std::shared_ptr<CWPrivacyStateProvider> provider = std::make_shared<CWPrivacyStateProvider>(events.sender());
    std::shared_ptr<Container> container = std::make_shared<Container>();
    std::shared_ptr<FakeDarkWeb> darkWeb = std::make_shared<FakeDarkWeb>();
    std::unique_ptr<StatusItemMenus> menus;

    void SetUp() override {
        StatusItemMenus::Actions actions;
        actions.showMainWindow = [this] { calls << "show"; };
        actions.logOut = [this] { calls << "logOut"; };
        actions.logIn = [this] { calls << "logIn"; };
        actions.quit = [this] { calls << "quit"; };
        actions.showPreferences = [this] { calls << "preferences"; };
        actions.checkForUpdates = [this] { calls << "updates"; };
        // Counted separately, so stopping the VPN does not appear in calls.
        actions.stopVPNService = [this] { ++stops; };
        // Reads the field on each call, so a test can grant consent after the menus have been
        // built.
        actions.vpnConsentGranted = [this] { return consent; };
        // Calls the completion before returning, so the tests can check its consequences without
        // running the event loop.
        actions.selectSecureConnection = [this](std::function<void(bool)> completion) {
            calls << "selectVPN";
            completion(selectAnswer.value_or(true));
        };
        menus = std::make_unique<StatusItemMenus>(std::move(actions), events.sender(), false);
        menus->setPrivacyStateProvider(provider);
    }

    void signIn() {
        provider->setContainer(container);
        provider->setDarkWebViewModel(darkWeb);
        menus->setVpnAccessObject(container->vpn);
    }

    // Finds an item by object name, since the visible texts change with the status. Returns null
    // when the menu has no such item, and the callers use the result unchecked, so a renamed item
    // has to be renamed here too.
    QAction* item(QMenu* menu, const char* name) {
        for (QAction* action : menu->actions()) {
            if (action->objectName() == QLatin1String(name)) return action;
        }
        return nullptr;
    }
};

TEST_F(StatusItemMenusTest, TheMenuFollowsTheScreenAndTheAuthorizationStep) {
    // Each row is a tab, a step within it and the menu that must result. On the authorization tab
    // step 0 gives the log-in menu and step 5 the log-out menu. On the main tab the menu is the
    // authorized one even with step 5, and with a locked keyring there is none of the three.
    const std::pair<std::pair<unsigned, int>, const char*> rows[] = {
        {{CWMainTabUserAuthorization, 0}, "logIn"}, {{CWMainTabUserAuthorization, 5}, "logOut"},
        {{CWMainTabOnboarding, 1}, "logIn"},        {{CWMainTabLoading, 5}, "logOut"},
        {{CWMainTabLoadingData, 2}, "logIn"},       {{CWMainTabMain, 5}, "authorized"},
        {{CWMainTabAutoLaunchConsent, 0}, "authorized"}, {{CWMainTabKeyringLocked, 0}, "none"},
    };
    for (const auto& [where, expected] : rows) {
        menus->setCurrentTab(where.first);
        menus->setCurrentScreen(where.second);
        QMenu* menu = menus->statusItemMenu();
        // Turns the pointer into a name so that a failure prints something readable. Null ends up
        // as "none", as would any menu other than these three.
        const QString name = menu == menus->authorizedMenu() ? "authorized"
                             : menu == menus->logInMenu()    ? "logIn"
                             : menu == menus->logOutMenu()   ? "logOut"
                                                             : "none";
        EXPECT_EQ(name, expected) << "tab " << where.first << " screen " << where.second;
    }
    // "Quit Quillon" closes every menu; every item with a letter to press has one of its own.
    signIn();
    for (QMenu* menu : {menus->authorizedMenu(), menus->logInMenu(), menus->logOutMenu()}) {
        EXPECT_EQ(menu->actions().last()->objectName(), "quit");
        EXPECT_EQ(menu->actions().last()->text(), "&Quit Quillon");
        QMap<QKeySequence, QString> letters;
        for (QAction* action : menu->actions()) {
            // Separators and items that are disabled, hidden or without text cannot be chosen by a
            // letter, so they need none and cannot clash.
            if (action->isSeparator() || !action->isEnabled() || action->text().isEmpty() || !action->isVisible()) continue;
            // The mnemonic comes from the ampersand in the text: "&Enable Secure Connection" gives
            // Alt+E. A text without one gives an empty sequence, which the next check rejects.
            const QKeySequence letter = QKeySequence::mnemonic(action->text());
            EXPECT_FALSE(letter.isEmpty()) << action->text().toStdString();
            EXPECT_FALSE(letters.contains(letter)) << action->text().toStdString() << " shares its letter with "
                                                   << letters.value(letter).toStdString();
            letters.insert(letter, action->text());
        }
    }
}

TEST_F(StatusItemMenusTest, IconAndTitlesFollowThePrivacyStatusAndTheSecureConnection) {
    // Signed out: nothing connected, no issues.
    EXPECT_EQ(menus->statusItemIconName(), "StatusItemUnsecuredNoIssues");
    EXPECT_EQ(menus->applicationStatusTitle(), "Quillon: Potentially Exposed");
    EXPECT_EQ(menus->secureConnectionStatusMenuItemTitle(), "Secure Connection: Disconnected");
    signIn();
    // Inputs first, then the expected icon, title, connection line and action text. The last field
    // says whether the action is hidden.
    struct Row {
        int vpn;
        bool antiTracking;
        unsigned breaches;
        bool dark;
        const char* icon;
        const char* title;
        const char* line;
        const char* action;
        bool actionHidden;
    };
    // The icon name is built from three answers. Connected, with 2 breaches, on a dark panel gives
    // Secured, WithIssues and Dark. In the last row Connecting still counts as Unsecured, and
    // anti-tracking being off is no issue for the icon although it lowers the title to Potentially
    // Exposed.
    const Row rows[] = {
        {CWVPNStatusConnected, true, 0, false, "StatusItemSecuredNoIssues", "Quillon: Protected", "Secure Connection: Connected",
         "&Disable Secure Connection", false},
        {CWVPNStatusConnected, true, 2, true, "StatusItemSecuredWithIssuesDark", "Quillon: Needs Action", "Secure Connection: Connected",
         "&Disable Secure Connection", false},
        {CWVPNStatusDisconnected, true, 1, false, "StatusItemUnsecuredWithIssues", "Quillon: Needs Action",
         "Secure Connection: Disconnected", "&Enable Secure Connection", false},
        {CWVPNStatusConnecting, false, 0, true, "StatusItemUnsecuredNoIssuesDark", "Quillon: Potentially Exposed",
         "Secure Connection: Connecting", "&Enable Secure Connection", true},
    };
    menus->setCurrentTab(CWMainTabMain);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.icon);
        container->vpn->status.set(row.vpn);
        container->antiTracking->enabled.set(row.antiTracking);
        darkWeb->uncompletedAccountsCount().set(row.breaches);
        menus->setDarkPanel(row.dark);
        QCoreApplication::processEvents();
        EXPECT_EQ(menus->statusItemIconName(), row.icon);
        QMenu* menu = menus->authorizedMenu();
        EXPECT_EQ(item(menu, "applicationStatus")->text(), row.title);
        // The status line only informs, so it must not be selectable.
        EXPECT_FALSE(item(menu, "applicationStatus")->isEnabled());
        EXPECT_EQ(item(menu, "secureConnectionStatus")->text(), row.line);
        EXPECT_EQ(item(menu, "secureConnectionAction")->text(), row.action);
        // While the connection is being set up there is nothing sensible to switch, so the action
        // disappears instead of being greyed out.
        EXPECT_EQ(item(menu, "secureConnectionAction")->isVisible(), !row.actionHidden);
    }
    // Checks that a drawing exists behind the name, as the comparisons above look only at the
    // names.
    EXPECT_FALSE(StatusItemMenus::iconNamed("StatusItemSecuredWithIssuesDark").isNull());
}

TEST_F(StatusItemMenusTest, ASheetOrNoNetworkDisablesTheSecureConnectionAndLogOut) {
    signIn();
    QMenu* menu = menus->authorizedMenu();
    // All four combinations. A sheet blocks both items; a missing network blocks only the secure
    // connection. So with no sheet and no network, logging out stays possible.
    for (const auto& [sheet, network] : {std::pair{false, true}, std::pair{true, true}, std::pair{false, false}, std::pair{true, false}}) {
        menus->setSheetPresent(sheet);
        menus->setNetworkReachable(network);
        EXPECT_EQ(item(menu, "secureConnectionAction")->isEnabled(), !sheet && network);
        EXPECT_EQ(item(menu, "logOut")->isEnabled(), !sheet);
    }
}

// One continuous story in which every step keeps the state of the one before, so the totals below
// add up over the whole test and the steps cannot be reordered.
TEST_F(StatusItemMenusTest, TheSecureConnectionItemStartsStopsOrAsksForConsent) {
    signIn();
    PostedNotifications notifications({"CWStartVPNWithUsersConsentNotification"});
    // Without consent: the pane is opened and asked to get it.
    item(menus->authorizedMenu(), "secureConnectionAction")->trigger();
    EXPECT_EQ(calls, QStringList{"selectVPN"});
    EXPECT_EQ(notifications.posted, QStringList{"CWStartVPNWithUsersConsentNotification"});
    EXPECT_EQ(container->vpn->starts, 0);
    // The pane could not be opened: no consent question.
    selectAnswer = false;
    menus->secureConnectionAction();
    // Still 1, the notification from the first step: a failed selection must not lead to the
    // consent question.
    EXPECT_EQ(notifications.posted.size(), 1);
    // With consent: the session starts.
    consent = true;
    menus->secureConnectionAction();
    EXPECT_EQ(container->vpn->starts, 1);
    // The event reports the choice of the item, not its success, so all three attempts count: the
    // one without consent, the one whose pane failed to open and the one that started the session.
    EXPECT_EQ(events.sent.filter("tray_enable_secure_connection_menu_selected").size(), 3);
    // Connected: the item stops it.
    container->vpn->status.set(CWVPNStatusConnected);
    menus->secureConnectionAction();
    // Stopping goes through the stopVPNService action, whereas starting was called on the access
    // object directly.
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(events.sent.last(), "tray_disable_secure_connection_menu_selected");
}

TEST_F(StatusItemMenusTest, ItemsRunTheirActionsAndTheMenuReportsOpeningAndClosing) {
    menus->setCurrentTab(CWMainTabMain);
    QMenu* menu = menus->authorizedMenu();
    events.sent.clear();
    item(menu, "openApp")->trigger();
    item(menu, "preferences")->trigger();
    item(menu, "logOut")->trigger();
    item(menus->logInMenu(), "logIn")->trigger();
    item(menu, "checkForUpdates")->trigger();
    item(menu, "quit")->trigger();
    // Six items give seven calls, because logging in first brings the main window forward and so
    // adds a second "show".
    EXPECT_EQ(calls, (QStringList{"show", "preferences", "logOut", "show", "logIn", "updates", "quit"}));
    // Checking for updates and quitting send no event, so four remain from the six items.
    EXPECT_EQ(events.sent, (QStringList{"tray_open_app_menu_selected", "tray_preferences_menu_selected", "tray_log_out_menu_selected",
                                        "tray_log_in_menu_selected"}));

    // Keyboard: the menu opens, a mnemonic runs its item, Escape closes it.
    events.sent.clear();
    calls.clear();
    // popup() returns at once, unlike exec(), so the test can go on to send keys to the open menu.
    menu->popup(QPoint(100, 100));
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
    QTest::keyClick(menu, Qt::Key_P);
    ASSERT_TRUE(waitFor([&] { return !menu->isVisible(); }));
    EXPECT_EQ(calls, QStringList{"preferences"});
    menu->popup(QPoint(100, 100));
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !menu->isVisible(); }));
    // The hide event comes before the one for the chosen item: the menu closes first and the item
    // runs afterwards.
    EXPECT_EQ(events.sent, (QStringList{"tray_window_show", "tray_window_hide", "tray_preferences_menu_selected", "tray_window_show",
                                        "tray_window_hide"}));
    // A menu that is not the current one reports nothing.
    events.sent.clear();
    // The current tab is the main one, so the authorized menu is the current menu and this one is
    // not.
    menus->logInMenu()->popup(QPoint(100, 100));
    ASSERT_TRUE(waitFor([&] { return menus->logInMenu()->isVisible(); }));
    menus->logInMenu()->close();
    EXPECT_TRUE(events.sent.isEmpty());
}

}  // namespace

// A feature's pane is made when it is first asked for (not with the main screen's view) and gets
// its user's objects then (also when that is after the sign-in), again at every set-up, and empty
// ones at sign-out; panes without a user setter, and features without a maker, are left alone.
TEST(MainScreenPanesTest, PanesGetTheirUsersObjectsWhenMadeAndAtEverySetUpAndSignOut) {
    // Each entry is a pane's name and the address of the container it was given. Comparing
    // addresses tells the two users apart, and null stands for a signed-out user.
    std::vector<std::pair<QString, const session::AccessObjectsContainer*>> handed;
    auto recordingMaker = [&handed](const QString& name) {
        return ui::makePaneMaker<ui::ViewController, FeaturePaneUser>(
            [name] {
                auto* pane = new ui::ViewController;
                pane->setObjectName(name);
                return pane;
            },
            [&handed](ui::ViewController& pane, const FeaturePaneUser& user) {
                handed.emplace_back(pane.objectName(), user.accessObjects.get());
            });
    };
    CWMainViewController::Environment environment;
    environment.panes.vpn = recordingMaker(QStringLiteral("vpn"));
    environment.panes.antiTracking = recordingMaker(QStringLiteral("antiTracking"));
    // This maker has no function for taking a user, so its pane must never appear in the list.
    environment.panes.accountManager = ui::makePaneMaker<ui::ViewController>([] { return new ui::ViewController; });
    CWMainViewController main(std::move(environment));

    const auto first = std::make_shared<Container>();
    FeaturePaneUser user;
    user.accessObjects = first;
    // The user is set while no pane exists. The screen has to remember it, because the VPN pane
    // gets it only when it is made further down.
    main.setFeaturePaneUser(user);
    EXPECT_TRUE(handed.empty()) << "no pane exists before the view loads";
    main.view();
    EXPECT_TRUE(handed.empty()) << "no pane is made before it is asked for";
    using Handed = std::vector<std::pair<QString, const session::AccessObjectsContainer*>>;
    EXPECT_EQ(main.featurePane(FeatureTab::vpn)->objectName(), "vpn");
    EXPECT_EQ(handed, (Handed{{"vpn", first.get()}}));

    handed.clear();
    // An empty user stands for signing out. The pane already made is told at once.
    main.setFeaturePaneUser({});
    const auto second = std::make_shared<Container>();
    user.accessObjects = second;
    main.setFeaturePaneUser(user);
    EXPECT_EQ(main.featurePane(FeatureTab::antiTracking)->objectName(), "antiTracking");
    EXPECT_EQ(main.featurePane(FeatureTab::vpn)->objectName(), "vpn") << "made once";
    // Three entries in order: the VPN pane gets null at sign-out and the second container at the
    // new set-up, then the anti-tracking pane gets the second container when it is made. Asking
    // for the VPN pane again adds nothing, since it exists already.
    EXPECT_EQ(handed, (Handed{{"vpn", nullptr}, {"vpn", second.get()}, {"antiTracking", second.get()}}));

    handed.clear();
    main.setFeaturePaneUser({});
    EXPECT_EQ(handed, (Handed{{"vpn", nullptr}, {"antiTracking", nullptr}}));
}

// A pane that asks for it learns whether the main screen is the window's presented screen: when
// it is made, and after every change (the dark-web pane allows its first-use hints only then).
TEST(MainScreenPanesTest, APaneFollowsWhetherTheMainScreenIsPresented) {
    std::vector<bool> told;
    CWMainViewController::Environment environment;
    // The empty second argument leaves out the user setter; the third is the function that hears
    // about the presented state.
    environment.panes.darkWeb = ui::makePaneMaker<ui::ViewController>([] { return new ui::ViewController; }, {},
                                                                      [&told](ui::ViewController&, bool presented) { told.push_back(presented); });
    CWMainViewController main(std::move(environment));
    main.view();
    // Loading the view already makes this pane, and it is told the current state straight away,
    // here false because setPresented() has not been called.
    EXPECT_EQ(told, std::vector<bool>{false});
    // The repeated false is passed on as well: three calls give three more entries, not two.
    for (const bool presented : {true, false, false}) main.setPresented(presented);
    ASSERT_TRUE(testing_support::waitFor([&] { return told.size() == 4; }));
    EXPECT_EQ(told, (std::vector<bool>{false, true, false, false}));
}

namespace {

// Records its appearance calls.
class AppearanceProbe final : public ui::ViewController {
public:
    // Holds the calls in order, so a missing, doubled or swapped call shows in a plain list
    // comparison.
    QStringList calls;

protected:
    void viewWillAppear() override { calls << "willAppear"; }
    void viewDidAppear() override { calls << "didAppear"; }
    void viewWillDisappear() override { calls << "willDisappear"; }
    void viewDidDisappear() override { calls << "didDisappear"; }
};

}  // namespace

// The selected feature pane appears and disappears with the main screen, and with its tab; a
// feature's pane is made when the feature is first selected.
TEST(MainScreenPanesTest, TheSelectedPaneAppearsAndDisappearsWithTheScreenAndItsTab) {
    AppearanceProbe* darkWeb = nullptr;
    AppearanceProbe* logins = nullptr;
    CWMainViewController::Environment environment;
    // The maker also stores the pane in a local pointer, which stays null until the screen really
    // asks for the pane. That makes the pointer a test of when it was made.
    environment.panes.darkWeb = ui::makePaneMaker<AppearanceProbe>([&] { return darkWeb = new AppearanceProbe; });
    environment.panes.accountManager = ui::makePaneMaker<AppearanceProbe>([&] { return logins = new AppearanceProbe; });
    CWMainViewController main(std::move(environment));
    main.setPresented(true);
    main.view()->resize(900, 600);
    main.view()->show();
    ASSERT_TRUE(darkWeb);

    main.beginAppearance(true);
    main.endAppearance();
    EXPECT_EQ(darkWeb->calls, (QStringList{"willAppear", "didAppear"}));
    EXPECT_EQ(logins, nullptr);

    main.featuresTabViewController()->setTransitionOptions(0);
    std::optional<bool> selected;
    main.selectAccountManager([&](bool ok) { selected = ok; });
    // The completion alone is not enough: the new pane must also have both appearance calls before
    // the lists are compared.
    ASSERT_TRUE(waitFor([&] { return selected.has_value() && logins && logins->calls.size() == 2; }));
    EXPECT_EQ(darkWeb->calls, (QStringList{"willAppear", "didAppear", "willDisappear", "didDisappear"}));
    EXPECT_EQ(logins->calls, (QStringList{"willAppear", "didAppear"}));

    main.beginAppearance(false);
    main.endAppearance();
    EXPECT_EQ(logins->calls, (QStringList{"willAppear", "didAppear", "willDisappear", "didDisappear"}));
    // Still the four calls from before: a pane whose tab is not selected hears nothing when the
    // screen disappears.
    EXPECT_EQ(darkWeb->calls.size(), 4);
}

namespace {

// The dark-web tab's main screen, counting the requests for its list of compromised addresses.
class CompromisedListProbe final : public ui::ViewController, public dark_web::DarkWebMainScreen {
public:
    int compromised = 0;
    void selectCompromisedAccounts() override { ++compromised; }
};

}  // namespace

// Opening a data-breach notification opens the exposed-data scan on its compromised addresses.
TEST(MainScreenPanesTest, ADataBreachNotificationOpensTheCompromisedAddresses) {
    CompromisedListProbe* probe = nullptr;
    CWMainViewController::Environment environment;
    // The real tab controller is used with the probe as its main screen, so the request travels
    // the path from the notification through the tab to the list.
    environment.panes.darkWeb = ui::makePaneMaker<dark_web::DarkWebTabViewController>(
        [&] { return new dark_web::DarkWebTabViewController(probe = new CompromisedListProbe, nullptr); });
    environment.panes.accountManager = ui::makePaneMaker<ui::ViewController>([] { return new ui::ViewController; });
    CWMainViewController main(std::move(environment));
    main.setPresented(true);
    main.view()->resize(900, 600);
    main.view()->show();
    main.beginAppearance(true);
    main.endAppearance();
    ASSERT_TRUE(probe);
    // The counts add up because the probe is not reset: actions 0 and 1 leave it at 0, action 2
    // makes it 1 and action 3 makes it 2.
    const std::pair<unsigned, int> rows[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}};  // action, requests after it
    for (const auto& [action, requests] : rows) {
        std::optional<bool> selected;
        main.selectAccountManager([&](bool ok) { selected = ok; });
        ASSERT_TRUE(waitFor([&] { return selected.has_value(); }));
        platform::NotificationCenter::defaultCenter().post(kCWDataBreachNotificationCompletedNotificationName, nullptr,
                                                            {{QString::fromLatin1(kCWNotificationActionKey), action}});
        // Empties the main queue, so for actions 0 and 1 an unchanged count means that no request
        // is still on its way.
        EXPECT_TRUE(testing_support::flushMainQueue());
        EXPECT_EQ(probe->compromised, requests) << action;
        EXPECT_EQ(main.selectedTabIdentifier(), action >= 2 ? "DarkWeb" : "AccountManager") << action;
    }
}

namespace {

// A pane with a text field, which its own appearance gives the keyboard.
class FieldPane final : public ui::ViewController {
public:
    // Null until the view is loaded, because loadView() creates it. The tests may use it only
    // after the pane has been shown.
    QLineEdit* field = nullptr;

protected:
    QWidget* loadView() override {
        auto* view = new QWidget;
        auto* layout = new QVBoxLayout(view);
        field = new QLineEdit(view);
        field->setPlaceholderText(QStringLiteral("Search"));
        layout->addWidget(field);
        return view;
    }
};

}  // namespace

// When the screen appears the keyboard is on the sidebar's selected row, not in the pane that
// appeared with it, whether the window was active before or only becomes active afterwards;
// Down moves between features and Tab goes on into the pane, through the same stops for a pane
// made when its feature was first selected as for the first one.
TEST(MainScreenPanesTest, TheKeyboardStartsOnTheSelectedSidebarRow) {
    // Every pass builds a new screen and new panes, so the second order of activation is not
    // helped by focus left over from the first.
    for (const bool activeFirst : {true, false}) {
        SCOPED_TRACE(activeFirst ? "window active before the screen appears" : "window activated afterwards");
        FieldPane* darkWeb = nullptr;
        FieldPane* logins = nullptr;
        CWMainViewController::Environment environment;
        environment.panes.darkWeb = ui::makePaneMaker<FieldPane>([&] { return darkWeb = new FieldPane; });
        environment.panes.accountManager = ui::makePaneMaker<FieldPane>([&] { return logins = new FieldPane; });
        CWMainViewController main(std::move(environment));
        main.setPresented(true);
        QWidget* window = main.view()->window();
        window->resize(900, 600);
        window->show();
        ASSERT_TRUE(darkWeb);
        auto activate = [&] {
            window->activateWindow();
            return QTest::qWaitForWindowActive(window);
        };
        if (activeFirst) {
            ASSERT_TRUE(activate());
        }
        main.beginAppearance(true);
        main.endAppearance();
        if (!activeFirst) {
            ASSERT_TRUE(activate());
        }
        ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == main.rowForTab("DarkWeb"); }))
            << "focus is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");

        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        EXPECT_EQ(QApplication::focusWidget(), main.rowForTab("AccountManager"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        EXPECT_EQ(QApplication::focusWidget(), main.rowForTab("DarkWeb"));
        // Tab leaves the sidebar for the pane's field after the remaining rows and buttons.
        auto stopsToField = [](QLineEdit* field) {
            QWidgetList stops;
            for (int i = 0; i < 20 && QApplication::focusWidget() != field; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
                stops << QApplication::focusWidget();
            }
            EXPECT_EQ(QApplication::focusWidget(), field);
            stops.removeLast();
            return stops;
        };
        const QWidgetList firstStops = stopsToField(darkWeb->field);

        // Appearing again after another feature was chosen starts on that feature's row.
        main.featuresTabViewController()->setTransitionOptions(0);
        std::optional<bool> selected;
        main.selectAccountManager([&](bool ok) { selected = ok; });
        ASSERT_TRUE(waitFor([&] { return selected.has_value() && logins && logins->isAppeared(); }));
        main.beginAppearance(false);
        main.endAppearance();
        main.beginAppearance(true);
        main.endAppearance();
        EXPECT_TRUE(waitFor([&] { return QApplication::focusWidget() == main.rowForTab("AccountManager"); }));
        // The lists hold widget pointers, so they match only if the very same controls are passed
        // in the same order. The fields differ, but they were removed from both lists.
        EXPECT_EQ(stopsToField(logins->field), firstStops);
        // Takes this window off the screen before the next pass shows and activates its own.
        window->hide();
    }
}

// One feature, one name: each feature's pane is titled as its row in the sidebar.
TEST(FeaturePanes, AreTitledAsTheirSidebarRows) {
    // Stores functions rather than finished panes, so each pane is built only in its own pass and
    // is gone before the next.
    const std::pair<const char*, std::function<std::unique_ptr<ui::ViewController>()>> panes[] = {
        {FeatureTab::darkWeb, [] { return std::make_unique<dark_web::DarkWebMainViewController>(); }},
        {FeatureTab::accountManager, [] { return std::make_unique<SavedLoginsPane>(); }},
        {FeatureTab::creditCardMasking, [] { return std::make_unique<CWCardMaskingListViewController>(); }},
    };
    for (const auto& [identifier, make] : panes) {
        SCOPED_TRACE(identifier);
        const auto& items = allFeaturesListItems();
        const auto row = std::find_if(items.begin(), items.end(), [&](const CWFeaturesListItem& item) {
            return item.tabIdentifier == QLatin1String(identifier);
        });
        // The row is dereferenced below, so an identifier that is missing from the sidebar's list
        // has to end the test here.
        ASSERT_NE(row, items.end());
        auto pane = make();
        // The pane's heading must keep the object name "paneTitle"; it is the only way this test
        // finds it.
        auto* title = pane->view()->findChild<QLabel*>(QStringLiteral("paneTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), row->title);
    }
}

// The amber warning beside a sidebar row keeps a visible outline (3:1) on the selected row's
// accent, where the amber alone is nearly as bright as the accent, in both looks.
TEST(FeatureRowWarning, KeepsItsOutlineOnTheSelectedRowInBothLooks) {
    for (const Appearance look : {Appearance::light, Appearance::dark}) {
        SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
        CWFeatureTableRowView row(CWFeaturesListItem{QStringLiteral("VPN"), QStringLiteral("Secure Connection"), QStringLiteral("vpn"),
                                                     QStringLiteral("vpn"), nullptr, nullptr});
        row.setPalette(standardPalette(look));
        // Has to come before setChecked(), because a Qt button that is not checkable ignores being
        // checked, and the row would then be drawn without the accent.
        row.setCheckable(true);
        row.setChecked(true);
        row.setShowWarningIcon(true);
        row.resize(246, 40);
        const QImage drawn = row.grab().toImage();
        const QColor accent = standardPalette(look).color(QPalette::Highlight);
        // The warning sits 20 px from the right edge, 18 px square; across its lower half, from
        // the accent into the triangle's left side.
        const int right = row.width() - 20;
        const int y = row.height() / 2 + 4;
        double outline = 1.0;
        // Here x runs from 226 - 18 - 3 = 205 up to 214. That starts three pixels left of the
        // warning, on the accent, and stops short of its centre at 217. The outline is crossed
        // somewhere on the way, and the highest contrast found is taken as its own.
        for (int x = right - 18 - 3; x < right - 9 - 2; ++x) outline = std::max(outline, testing_support::contrastRatio(drawn.pixelColor(x, y), accent));
        EXPECT_GE(outline, 3.0);
    }
}
