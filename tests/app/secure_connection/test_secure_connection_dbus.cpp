/*
 * Drives the service through ServiceHarness with a manager that talks D-Bus to a mock
 * NetworkManager, while the server list stays scripted. The tests push active-connection states
 * into the mock and wait for the service's status to follow, and profileAddress reads back over
 * the bus which server the saved profile names. Each test uses a fresh bus name and drops it only
 * after its harness is gone.
 */
#include <QDBusArgument>
#include <QUuid>

#include <gtest/gtest.h>

#include "platform/vpn/network_manager_vpn.h"
#include "tests/app/secure_connection/secure_connection_fixture.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/network_manager_mock.h"

using namespace app;
using app_testing::ServiceHarness;
using app_testing::activations;
using testing_support::NetworkManagerMock;

namespace {

QString profileAddress(const NetworkManagerMock& mock) {
    // Empty unless exactly one profile exists, so the address checks also fail if failover leaves
    // a second profile behind.
    if (mock.connections().size() != 1) return {};
    const QDBusMessage reply = mock.call(mock.connections().front(), QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection"),
                                         QStringLiteral("GetSettings"));
    const auto settings = qdbus_cast<platform::NmSettings>(reply.arguments().value(0).value<QDBusArgument>());
    // The inner map sits in a variant, which Qt hands over still marshalled as a QDBusArgument,
    // hence a second cast.
    const auto data = qdbus_cast<platform::NmStringMap>(
        settings.value(QStringLiteral("vpn")).value(QStringLiteral("data")).value<QDBusArgument>());
    return data.value(QStringLiteral("address"));
}

}  // namespace

// The service over NetworkManager (python3-dbusmock's template on a private bus): the closest
// server's profile, failover to the next server when an activation fails, a tunnel that is lost
// and re-established, and a clear error when NetworkManager is not there.
TEST(SecureConnectionOverNetworkManager, ConnectsFailsOverAndFollowsTheTunnel) {
    NetworkManagerMock mock;
    ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
    const QString busName = QStringLiteral("vpn-service-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    app_testing::ScopedSettings scoped;
    {
        // With a manager passed in, h.vpn stays null, so waitForStarts cannot be used here.
        ServiceHarness h(platform::makeNetworkManagerVpn(mock.connect(busName), scoped.store()));
        h.service->setup(QStringLiteral("vpn-user"), QStringLiteral("vpn-secret"));
        h.service->startConnection();
        ASSERT_TRUE(testing_support::waitFor([&] { return activations(mock) == 1u && mock.activeConnections().size() == 1; }));
        EXPECT_EQ(profileAddress(mock), "10.0.0.1");
        EXPECT_EQ(h.status(), 3);

        // The first server fails: the profile moves to the next one and is activated again.
        const QString first = mock.activeConnections().front();
        mock.setActiveState(first, 3);
        ASSERT_TRUE(h.waitForStatus(1));
        mock.setActiveState(first, 4);
        // The second activation is awaited only after state 4; state 3 has so far just taken the
        // status to 1.
        ASSERT_TRUE(testing_support::waitFor([&] { return activations(mock) == 2u; }));
        EXPECT_EQ(profileAddress(mock), "10.0.0.2");
        EXPECT_EQ(mock.connections().size(), 1);

        // The ended first connection still counts in the mock's list, so the new one makes two and
        // is at the back.
        ASSERT_TRUE(testing_support::waitFor([&] { return mock.activeConnections().size() == 2; }));
        const QString second = mock.activeConnections().back();
        mock.setActiveState(second, 2);
        ASSERT_TRUE(h.waitForStatus(4));
        // Lost and re-established by the system.
        mock.setActiveState(second, 1);
        ASSERT_TRUE(h.waitForStatus(2));
        mock.setActiveState(second, 2);
        ASSERT_TRUE(h.waitForStatus(4));
        EXPECT_TRUE(h.service->reconnectedAutomatically());
        // The first server's failed activation counts here too: a failover that finds another
        // server must not reach the delegate.
        EXPECT_TRUE(h.failures.empty());

        // The user stops: the tunnel is deactivated, and its end is not a failed attempt.
        h.service->stopConnection();
        // Waiting for the request makes the two states below follow the stop instead of overtaking
        // it.
        ASSERT_TRUE(testing_support::waitFor([&] {
            return mock.methodCalls(QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("DeactivateConnection")).size() == 1u;
        }));
        mock.setActiveState(second, 3);
        mock.setActiveState(second, 4);
        ASSERT_TRUE(h.waitForStatus(0));
        // Runs callbacks still queued, so a late third activation or failure would show up in the
        // checks below.
        ASSERT_TRUE(h.settle());
        EXPECT_EQ(activations(mock), 2u);
        EXPECT_TRUE(h.failures.empty());
    }
    QDBusConnection::disconnectFromBus(busName);
}

TEST(SecureConnectionOverNetworkManager, ConnectWithoutNetworkManagerSaysItIsMissing) {
    NetworkManagerMock bareBus(false);
    ASSERT_TRUE(bareBus.ok()) << bareBus.error().toStdString();
    const QString busName = QStringLiteral("vpn-bare-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    app_testing::ScopedSettings scoped;
    {
        ServiceHarness h(platform::makeNetworkManagerVpn(bareBus.connect(busName), scoped.store()));
        h.service->setup(QStringLiteral("u"), QStringLiteral("p"));
        h.service->startConnection();
        ASSERT_TRUE(testing_support::waitFor([&] { return !h.failures.empty(); }));
        // The delegate receives an optional, which must hold an error before the next line
        // dereferences it.
        ASSERT_TRUE(h.failures[0]);
        EXPECT_TRUE(h.failures[0]->localizedDescription.contains("NetworkManager is not running"))
            << h.failures[0]->localizedDescription.toStdString();
        EXPECT_EQ(h.status(), 0);
    }
    QDBusConnection::disconnectFromBus(busName);
}
