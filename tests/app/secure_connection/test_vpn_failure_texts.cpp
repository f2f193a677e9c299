// The Secure Connection error page says each failure a user can act on in a sentence of its own:
// NetworkManager not running, not permitted, no VPN support installed, any other refusal of
// NetworkManager, and a server list that could not be fetched or read. The service runs over
// NetworkManager on a private bus (python3-dbusmock's template) whose methods answer with the
// D-Bus errors NetworkManager sends; the page shows the error the service reported.
#include <QLabel>
#include <QTest>
#include <QUuid>

#include <gtest/gtest.h>

#include "app/secure_connection/vpn_info_view_controller.h"
#include "platform/vpn/network_manager_vpn.h"
#include "tests/app/secure_connection/secure_connection_fixture.h"
#include "tests/app/support/plain_words.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/support/network_manager_mock.h"

using namespace app;
using app_testing::ServiceHarness;
using testing_support::NetworkManagerMock;

namespace {

// Replaces a method of the mock with one that raises the D-Bus error name with message.
bool raiseFrom(const NetworkManagerMock& mock, const QString& path, const QString& interface, const QString& method,
               const QString& inSignature, const QString& name, const QString& message) {
    // AddMethod is python-dbusmock's call for defining a method on a mocked object, with its body
    // given as Python source. A message M and a name N become: raise
    // dbus.exceptions.DBusException('M', name='N'). The message goes between the quotes as it is,
    // so it must hold no single quote or backslash. Both values are filled in by one arg call, so
    // a percent sign with a digit in the message is not taken for a placeholder.
    const QDBusMessage reply = mock.mockCall(
        path, QStringLiteral("AddMethod"),
        {interface, method, inSignature, QStringLiteral("o"),
         QStringLiteral("raise dbus.exceptions.DBusException(%1, name='%2')").arg(QStringLiteral("'") + message + QStringLiteral("'"), name)});
    EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // The result is returned as well as checked, so that the test can stop with ASSERT_TRUE when
    // the mock did not accept the new method.
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool refuseAdding(const NetworkManagerMock& mock, const QString& name, const QString& message) {
    // Refuses the first step, storing the connection profile. The signature is that of the real
    // method, one map of setting groups, so the call still finds its replacement.
    return raiseFrom(mock, QStringLiteral("/org/freedesktop/NetworkManager/Settings"), QStringLiteral("org.freedesktop.NetworkManager.Settings"),
                     QStringLiteral("AddConnection"), QStringLiteral("a{sa{sv}}"), name, message);
}

bool refuseActivating(const NetworkManagerMock& mock, const QString& name, const QString& message) {
    // Refuses the later step. Adding the profile still works, so the failure arises only when the
    // stored profile is activated. The three object paths are the connection, the device and a
    // specific object.
    return raiseFrom(mock, QStringLiteral("/org/freedesktop/NetworkManager"), QStringLiteral("org.freedesktop.NetworkManager"),
                     QStringLiteral("ActivateConnection"), QStringLiteral("ooo"), name, message);
}

// What the error page shows for the error: its message line, as a person sees it.
QString shownOnTheErrorPage(const std::optional<ConnectionError>& error) {
    CWVPNErrorViewController page;
    page.setError(error);
    // The page has to be really shown: a child widget counts as visible only while its parents
    // are, and isVisible is checked below.
    page.view()->resize(480, 320);
    page.view()->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(page.view()));
    auto* line = page.view()->findChild<QLabel*>(QStringLiteral("errorMessage"));
    EXPECT_TRUE(line && line->isVisible());
    // A missing label has already failed the check above; the empty string merely keeps the null
    // pointer from being used.
    return line ? line->text() : QString();
}

}  // namespace

TEST(VpnFailureTexts, EachFailureAUserCanActOnHasItsSentence) {
    // The sentences are written out here and not taken from the program's own texts, so that a
    // change of wording makes the test fail.
    const QString notRunning = QStringLiteral(
        "NetworkManager is not running on this computer, and the secure connection needs it. Install and start NetworkManager "
        "with its strongSwan plugin (network-manager-strongswan).");
    const QString notPermitted =
        QStringLiteral("This computer does not allow your account to set up a VPN connection. Ask the computer's administrator to allow it.");
    const QString noSupport = QStringLiteral(
        "This computer has no support for the secure connection's VPN. Install NetworkManager's strongSwan plugin "
        "(network-manager-strongswan) and try again.");
    const QString otherRefusal = QStringLiteral("NetworkManager could not set up the secure connection. Try again later.");
    // What the server list request gets: the harness's normal list, a refused connection, or an
    // answer that is valid JSON but no list of servers.
    enum class Server { answers, refused, unreadable };
    const struct {
        const char* name;
        bool networkManager;
        // Changes the mock before the service starts. It may be null, which is tested before the
        // call because calling an empty std::function throws.
        std::function<bool(const NetworkManagerMock&)> arrange;
        Server server;
        // A list because the text for an unreachable server may take more than one form; the page
        // has to show one of them exactly.
        QStringList said;  // the sentences the page may show
    } cases[] = {
        {"NetworkManager is not running", false, nullptr, Server::answers, {notRunning}},
        {"the profile may not be added",
         true,
         [](const NetworkManagerMock& mock) {
             // The raw message names an internal permission. The page must show the sentence about
             // the account in its place, since the comparison is with the whole text.
             return refuseAdding(mock, QStringLiteral("org.freedesktop.NetworkManager.Settings.PermissionDenied"),
                                 QStringLiteral("Insufficient privileges: org.freedesktop.NetworkManager.settings.modify.own"));
         },
         Server::answers, {notPermitted}},
        {"the strongSwan plugin is not installed",
         true,
         [](const NetworkManagerMock& mock) {
             // The only case that fails at activation, because a missing plugin is noticed when
             // the VPN is to be started and not when its profile is stored.
             return refuseActivating(mock, QStringLiteral("org.freedesktop.NetworkManager.ConnectionNotAvailable"),
                                     QStringLiteral("The VPN service org.freedesktop.NetworkManager.strongswan was not installed."));
         },
         Server::answers, {noSupport}},
        {"another D-Bus error",
         true,
         [](const NetworkManagerMock& mock) {
             // The same method fails as in the permission case, with another error name and
             // message, so the sentence can't be chosen by the failed call alone. The technical
             // message must not reach the page.
             return refuseAdding(mock, QStringLiteral("org.freedesktop.NetworkManager.Settings.Failed"),
                                 QStringLiteral("nm_settings_plugin::add_connection: keyfile writer failed"));
         },
         Server::answers, {otherRefusal}},
        {"the server list: connection refused", true, nullptr, Server::refused, app_testing::notReached()},
        {"the server list: an answer that is not a list", true, nullptr, Server::unreadable, {app_testing::serviceError()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new mock for each case, so that a method replaced in one does not stay replaced in the
        // next.
        NetworkManagerMock mock(c.networkManager);
        ASSERT_TRUE(mock.ok()) << mock.error().toStdString();
        if (c.arrange) {
            ASSERT_TRUE(c.arrange(mock));
        }
        // Qt keeps bus connections by name for the whole process. A name used twice would give
        // back the earlier connection, which belongs to another case's mock, so each gets a random
        // one.
        const QString busName = QStringLiteral("vpn-failure-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        // Declared outside the inner block so that the settings store outlives the harness, whose
        // VPN object is given that store.
        app_testing::ScopedSettings scoped;
        {
            ServiceHarness h(platform::makeNetworkManagerVpn(mock.connect(busName), scoped.store()));
            if (c.server == Server::refused) {
                // The failure comes before NetworkManager is involved: without a server list there
                // is no server to save or start.
                h.transport->setResponder([](const platform::HttpRequest&) {
                    return platform::HttpResult::fromError(platform::HttpError::Code::connectionRefused, QStringLiteral("Connection refused"));
                });
            } else if (c.server == Server::unreadable) {
                h.serverList = "[\"not\", \"a\", \"list of servers\"]";
            }
            h.service->setup(QStringLiteral("vpn-user"), QStringLiteral("vpn-secret"));
            h.service->startConnection();
            // Waits for up to a minute, as the calls go over a real bus to another process; it
            // ends as soon as the first failure is reported.
            ASSERT_TRUE(testing_support::waitFor([&] { return !h.failures.empty(); }, std::chrono::seconds(60)));
            // Takes the error just as the delegate received it, so the check covers the way from
            // the D-Bus error through the service to the visible sentence.
            const QString shown = shownOnTheErrorPage(h.failures.front());
            EXPECT_TRUE(c.said.contains(shown)) << shown.toStdString();
            EXPECT_TRUE(app_testing::readsPlainly(shown));
        }
        // Comes after the inner block, when the harness and its VPN object are gone. Qt closes a
        // connection only when the last reference to it has been dropped, so one still held would
        // keep it open.
        QDBusConnection::disconnectFromBus(busName);
    }
}
