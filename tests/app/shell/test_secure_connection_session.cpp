// The secure connection as the application core runs it, over NetworkManager (python3-dbusmock's
// template on a private bus): the credentials that sign-out drops, and the user notifications
// that tell of a tunnel that came back by itself or was lost (python3-dbusmock's notification
// daemon on another private bus).
#include <gtest/gtest.h>

#include <memory>

#include "app/secure_connection/secure_connection_texts.h"
#include "app/services/user_notifications_controller.h"
#include "app/shell/secure_connection_link.h"
#include "app/shell/vpn_session_observer.h"
#include "tests/app/secure_connection/secure_connection_fixture.h"
#include "tests/app/services/notification_daemon.h"
#include "tests/app/support/manual_timers.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/network_manager_mock.h"
#include "tests/support/qt_wait.h"

using namespace app;
using app_testing::activations;
using app_testing::LinkOverNetworkManager;
using testing_support::NetworkManagerMock;

// Sign-out drops the user's VPN credentials from the service that outlives the session: a later
// start without new ones is refused and asks NetworkManager for no tunnel.
TEST(SecureConnectionSession, AfterSignOutAStartWithoutNewCredentialsIsRefused) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    app_testing::ScopedSettings scoped;
    LinkOverNetworkManager h(mock, scoped.store());
    session::SecureConnectionService& forSession = *h.link;
    forSession.setupWithUsername(QStringLiteral("vpn-user"), QString::fromUtf8("vpn-secret"));
    forSession.clearCredentials();

    h.link->startConnection();
    ASSERT_TRUE(testing_support::waitFor([&] { return h.link->lastError().has_value(); }));
    EXPECT_EQ(*h.link->lastError(), SecureConnectionTexts::wrongCredentials());
    EXPECT_EQ(h.link->status().get(), int(ConnectionStatus::disconnected));
    EXPECT_EQ(activations(mock), 0u);
}

// A tunnel the user starts posts nothing; one the system re-establishes posts "activated", one
// it loses posts "disconnected", each once, and nothing at all while the Notifications tab's
// "Secure Connection status" box is off.
TEST(SecureConnectionSession, TheTunnelComingBackOrLostIsToldWhileTheSettingIsOn) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    app_testing::NotificationDaemon daemon;
    ASSERT_TRUE(daemon.ok()) << daemon.error().toStdString();
    app_testing::ScopedSettings scoped;
    CWUserNotificationsController::Dependencies dependencies;
    dependencies.timers = std::make_shared<app_testing::ManualTimers>();
    dependencies.settings.contains = [&](const QString& key) { return scoped.store().contains(key); };
    dependencies.settings.boolValue = [&](const QString& key) { return scoped.store().boolForKey(key); };
    dependencies.settings.perUserBool = [](const QString&) { return false; };
    CWUserNotificationsController notifications(daemon.connection(), dependencies);

    for (const bool boxTicked : {false, true}) {
        SCOPED_TRACE(boxTicked ? "box ticked" : "box not ticked");
        scoped.settings().setSecureConnectionStatusNotificationEnabled(boxTicked);
        LinkOverNetworkManager h(mock, scoped.store());
        VpnSessionObserver observer(*h.link, &notifications);
        h.link->setupWithUsername(QStringLiteral("vpn-user"), QString::fromUtf8("vpn-secret"));
        const int before = mock.activeConnections().size();
        h.link->startConnection();
        ASSERT_TRUE(testing_support::waitFor([&] { return mock.activeConnections().size() == before + 1; }));
        const QString active = mock.activeConnections().back();
        mock.setActiveState(active, 2);
        ASSERT_TRUE(h.waitForStatus(4));
        // Re-established by the system (activating again, reconnecting), then lost for good.
        struct Step {
            uint activeState;
            ConnectionStatus status;
        };
        for (const Step step : {Step{1, ConnectionStatus::reconnecting}, Step{2, ConnectionStatus::connected},
                                Step{1, ConnectionStatus::reconnecting}, Step{4, ConnectionStatus::disconnected}}) {
            mock.setActiveState(active, step.activeState);
            ASSERT_TRUE(h.waitForStatus(int(step.status))) << step.activeState;
        }
        EXPECT_TRUE(h.link->service().connectionWasLost());
    }
    // Read on the connection the notifications were sent on, so every one sent has arrived.
    std::vector<QString> summaries;
    for (const auto& call : daemon.notifyCalls()) summaries.push_back(call.summary);
    EXPECT_EQ(summaries, (std::vector<QString>{"Secure Connection activated!", "Secure Connection disconnected!"}));
}
