/*
 * Runs the connection service against a scripted tunnel and a scripted server list, and checks
 * what comes out of it: status values, events, failures told to the delegate, and the saves and
 * starts asked of the tunnel. A typical test stores credentials, calls startConnection, waits
 * until the tunnel has recorded a start, and then plays the system's part by reporting tunnel
 * states by hand. That wait has to come first, because the server list and the save are worked
 * through asynchronously. The harness keeps what it hears in lists, so tests can compare whole
 * histories as well as the latest value.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/secure_connection/secure_connection_texts.h"
#include "tests/app/secure_connection/secure_connection_fixture.h"

using namespace app;
using app_testing::ServiceHarness;
using platform::VpnStatus;

namespace {

// Raw values of the five connection states, as status() and statuses give them.
// connectionStatusFromRaw agrees with this numbering: it takes 2 for reconnecting and has no state
// for 5, the first value past the range.
constexpr int kDisconnected = 0, kDisconnecting = 1, kReconnecting = 2, kConnecting = 3, kConnected = 4;

// Starts with credentials and brings the scripted tunnel up on the closest server.
void connectUp(ServiceHarness& h) {
    h.service->setup(QStringLiteral("vpn-user"), QStringLiteral("vpn-secret"));
    h.service->startConnection();
    // A failed ASSERT_ leaves this helper only, not the test that called it. The macro also needs
    // a function returning void, so connectUp can't hand back a result.
    ASSERT_TRUE(h.waitForStarts(1));
    h.vpn->report(VpnStatus::connecting);
    h.vpn->report(VpnStatus::connected);
    ASSERT_EQ(h.status(), kConnected);
}

}  // namespace

TEST(SecureConnectionService, ConnectsToTheClosestServerWithTheStoredCredentials) {
    ServiceHarness h;
    h.service->setup(QStringLiteral("vpn-user"), QStringLiteral("vpn-secret"));
    h.service->startConnection();
    // Read without a wait: startConnection sets connecting before it returns, long before the
    // tunnel is asked for anything.
    EXPECT_EQ(h.status(), kConnecting);
    ASSERT_TRUE(h.waitForStarts(1));
    ASSERT_EQ(h.vpn->saves.size(), 1u);
    EXPECT_EQ(h.vpn->saves[0].serverAddress, "10.0.0.1");
    EXPECT_EQ(h.vpn->saves[0].remoteIdentifier, "a.vpn.example");
    EXPECT_EQ(h.vpn->starts[0].username, "vpn-user");
    EXPECT_EQ(h.vpn->starts[0].password, "vpn-secret");
    EXPECT_EQ(h.service->currentServerConfiguration(), (ServerConfiguration{"10.0.0.1", "a.vpn.example"}));

    h.vpn->report(VpnStatus::connecting);
    h.vpn->report(VpnStatus::connected);
    // A repeated report is assigned again: observers hear it and the success event repeats.
    h.vpn->report(VpnStatus::connected);
    // The first connecting comes from startConnection and the second from the tunnel's report. The
    // two share one vpn_start_connecting, whereas each connected brings a success event of its
    // own.
    EXPECT_EQ(h.statuses, (std::vector<int>{kConnecting, kConnecting, kConnected, kConnected}));
    EXPECT_EQ(h.events, (std::vector<QString>{"vpn_start_connecting", "vpn_successfull_connect", "vpn_successfull_connect"}));
    EXPECT_TRUE(h.failures.empty());

    // The next start on the same server reuses the saved configuration.
    h.vpn->report(VpnStatus::disconnected);
    h.service->startConnection();
    ASSERT_TRUE(h.waitForStarts(2));
    // Two starts but still one save, since the server has not changed. A move to another server
    // saves again, as the next test shows.
    EXPECT_EQ(h.vpn->saves.size(), 1u);
}

// A report of disconnected during an attempt that never reached connected counts as a failed
// attempt. The service then goes back to connecting with the next server, and gives up when the
// list has no further one.
TEST(SecureConnectionService, EachFailedAttemptMovesOneServerFurtherAndTheEndIsCode3) {
    ServiceHarness h;
    h.service->setup(QStringLiteral("u"), QStringLiteral("p"));
    h.service->startConnection();
    // attempt is also the number of starts recorded so far, because the list of starts is never
    // cleared: in round 2 the wait is for the second start, made to 10.0.0.2.
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        ASSERT_TRUE(h.waitForStarts(attempt));
        h.vpn->report(VpnStatus::connecting);
        h.vpn->report(VpnStatus::disconnecting);
        EXPECT_EQ(h.status(), kDisconnecting);
        h.vpn->report(VpnStatus::disconnected);
        // After rounds 1 and 2 the service is already connecting again when report returns. After
        // round 3 there is no fourth server, so the final state is waited for below the loop.
        if (attempt < 3) {
            EXPECT_EQ(h.status(), kConnecting) << attempt;
        }
    }
    ASSERT_TRUE(h.waitForStatus(kDisconnected));
    ASSERT_EQ(h.vpn->saves.size(), 3u);
    EXPECT_EQ(h.vpn->saves[1].serverAddress, "10.0.0.2");
    EXPECT_EQ(h.vpn->saves[2].serverAddress, "10.0.0.3");
    // The first two failed attempts stay silent; the delegate is told once, when the whole list is
    // used up.
    ASSERT_EQ(h.failures.size(), 1u);
    EXPECT_EQ(*h.failures[0], SecureConnectionTexts::connectionFailed());
    // The delegate hears of the failure before the status turns disconnected.
    EXPECT_EQ(h.statusAtFailure[0], kConnecting);
    EXPECT_EQ(h.events.back(), "vpn_failed_connect");
    EXPECT_EQ(h.lastPayload.value(QStringLiteral("error")).toString(), "Failed to connect.");
}

TEST(SecureConnectionService, FailuresReachTheDelegateWithTheirCodeOrOwnError) {
    // Each record misses one condition: "a" offers IKEv2 but is in DE, "b" is in the US but has
    // the flag set to false. The list therefore decodes well and still leaves no server to choose.
    const QByteArray noUsServer =
        R"({"a": {"hostname": "a", "country": "DE", "protocols": {"ikev2": true}, "distance": 1}, "b": {"hostname": "b", "country": "US", "protocols": {"ikev2": false}, "distance": 2}})";
    // One way for a start to fail, with the error the delegate must get. An empty saveError or
    // startError lets that step of the scripted tunnel succeed.
    struct Case {
        const char* name;
        QByteArray serverList;
        bool credentials;
        std::optional<platform::VpnError> saveError;
        std::optional<platform::VpnError> startError;
        QString domain;
        int code;
        // Shows how far the start got: 0 when it ends at the server list, 1 when it ends at the
        // save or later. The refused save counts too, since the scripted tunnel records the
        // request before the outcome matters.
        std::size_t saves;
    };
    const platform::VpnError refused{platform::VpnError::Code::refused};
    const platform::VpnError missing{platform::VpnError::Code::managerMissing};
    const Case cases[] = {
        {"no qualifying server", noUsServer, true, {}, {}, SecureConnectionTexts::errorDomain(), 1, 0},
        {"server list answered with an array", "[]", true, {}, {}, "ServerListDecodingErrorDomain", 0, 0},
        {"no credentials: the closest server is still saved", ServiceHarness::kThreeServers, false, {}, {},
         SecureConnectionTexts::errorDomain(), 2, 1},
        {"the save is refused", ServiceHarness::kThreeServers, true, refused, {}, SecureConnectionTexts::vpnErrorDomain(),
         int(platform::VpnError::Code::refused), 1},
        {"the start fails", ServiceHarness::kThreeServers, true, {}, missing, SecureConnectionTexts::vpnErrorDomain(),
         int(platform::VpnError::Code::managerMissing), 1},
    };
    for (const Case& c : cases) {
        // A harness for each case, so that failures and saves count from zero. The faults are set
        // before startConnection, which sets the work going.
        ServiceHarness h;
        h.serverList = c.serverList;
        h.vpn->saveError = c.saveError;
        h.vpn->startError = c.startError;
        if (c.credentials) h.service->setup(QStringLiteral("u"), QStringLiteral("p"));
        h.service->startConnection();
        ASSERT_TRUE(testing_support::waitFor([&] { return !h.failures.empty(); })) << c.name;
        // The delegate's error is optional, so it must be known to be there before the lines below
        // reach into it.
        ASSERT_TRUE(h.failures[0].has_value()) << c.name;
        EXPECT_EQ(h.failures[0]->domain, c.domain) << c.name;
        EXPECT_EQ(h.failures[0]->code, c.code) << c.name;
        EXPECT_FALSE(h.failures[0]->localizedDescription.isEmpty()) << c.name;
        EXPECT_EQ(h.status(), kDisconnected) << c.name;
        EXPECT_EQ(h.vpn->saves.size(), c.saves) << c.name;
        EXPECT_EQ(h.lastPayload.value(QStringLiteral("error")).toString(), h.failures[0]->localizedDescription) << c.name;
        // waitFor returns at the first failure. The count is taken again once pending work has
        // run, so that a second report of the same failure would be noticed.
        ASSERT_TRUE(h.settle());
        EXPECT_EQ(h.failures.size(), 1u) << c.name;
    }
}

TEST(SecureConnectionService, ALostTunnelThatComesBackOrReturnsWithTheNetworkIsReported) {
    ServiceHarness h;
    connectUp(h);
    // The system re-establishes the tunnel by itself.
    h.vpn->report(VpnStatus::reasserting);
    EXPECT_EQ(h.status(), kReconnecting);
    h.vpn->report(VpnStatus::connected);
    EXPECT_TRUE(h.service->reconnectedAutomatically());
    // flagsAtChange holds the flags as an observer saw them during the change. The service must
    // therefore set the flag before it announces the status, or observers would read the old
    // value.
    EXPECT_TRUE(h.flagsAtChange.back().reconnectedAutomatically);

    // Lost for good: disconnected with connectionWasLost, then the network returns.
    h.vpn->report(VpnStatus::reasserting);
    // A new loss takes back the earlier automatic reconnect. connectionWasLost stays false at this
    // point, because the system may still bring the tunnel back; it turns true with the
    // disconnected report.
    EXPECT_FALSE(h.service->reconnectedAutomatically());
    EXPECT_FALSE(h.service->connectionWasLost());
    h.vpn->report(VpnStatus::disconnected);
    EXPECT_EQ(h.status(), kDisconnected);
    EXPECT_TRUE(h.service->connectionWasLost());
    EXPECT_TRUE(h.flagsAtChange.back().connectionWasLost);

    const std::size_t listRequests = h.transport->requests().size();
    // Only a returning network may start the tunnel. The loss of the network is reported first to
    // show that it leaves the count of starts at 1.
    h.networkChanged(false);
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.vpn->starts.size(), 1u);
    h.networkChanged(true);
    ASSERT_TRUE(h.waitForStarts(2));
    EXPECT_EQ(h.transport->requests().size(), listRequests);  // the stored server, no new list
    EXPECT_EQ(h.vpn->saves.size(), 1u);
    h.vpn->report(VpnStatus::connecting);
    h.vpn->report(VpnStatus::connected);
    // Both ways back, by the system's own reasserting and by a new start when the network returns,
    // set reconnectedAutomatically. Reaching connected also clears the loss, so a later network
    // change has nothing left to restore.
    EXPECT_TRUE(h.service->reconnectedAutomatically());
    EXPECT_FALSE(h.service->connectionWasLost());
}

TEST(SecureConnectionService, AUserStopStaysStopped) {
    // A stop while the system connects ends the attempt instead of moving to the next server.
    {
        ServiceHarness h;
        h.service->setup(QStringLiteral("u"), QStringLiteral("p"));
        h.service->startConnection();
        ASSERT_TRUE(h.waitForStarts(1));
        h.vpn->report(VpnStatus::connecting);
        h.service->stopConnection();
        EXPECT_EQ(h.vpn->stops, 1);
        // These are the same reports as in a failed attempt, which would move on to the next
        // server. The stop made before them is the only difference, so the service has to remember
        // it until disconnected arrives.
        h.vpn->report(VpnStatus::disconnecting);
        h.vpn->report(VpnStatus::disconnected);
        ASSERT_TRUE(h.settle());
        EXPECT_EQ(h.status(), kDisconnected);
        EXPECT_EQ(h.vpn->saves.size(), 1u);
        EXPECT_EQ(h.vpn->starts.size(), 1u);
        EXPECT_TRUE(h.failures.empty());
        // A later failed attempt still moves on.
        h.service->startConnection();
        // The second start brings no new save, so the stop left the chosen server at 10.0.0.1. The
        // failure that follows moves on to 10.0.0.2.
        ASSERT_TRUE(h.waitForStarts(2));
        h.vpn->report(VpnStatus::connecting);
        h.vpn->report(VpnStatus::disconnecting);
        h.vpn->report(VpnStatus::disconnected);
        ASSERT_TRUE(testing_support::waitFor([&] { return h.vpn->saves.size() == 2u; }));
        EXPECT_EQ(h.vpn->saves[1].serverAddress, "10.0.0.2");
    }
    // A stop while the start is still being prepared ends it at once; its later steps do nothing.
    {
        ServiceHarness h;
        h.service->setup(QStringLiteral("u"), QStringLiteral("p"));
        h.service->startConnection();
        h.service->stopConnection();
        // The tunnel was never asked to start, so no report from it could end the attempt;
        // stopConnection has to set disconnected itself.
        EXPECT_EQ(h.status(), kDisconnected);
        // The list request still goes out after the stop. Waiting for it makes sure that its
        // answer has a chance to set off the later steps, which must then do nothing.
        ASSERT_TRUE(testing_support::waitFor([&] { return h.transport->requests().size() == 1u; }));
        ASSERT_TRUE(h.settle());
        // One round may do no more than deliver the list answer; the second leaves time for work
        // which that answer queued.
        ASSERT_TRUE(h.settle());
        EXPECT_TRUE(h.vpn->saves.empty());
        EXPECT_TRUE(h.vpn->starts.empty());
        EXPECT_TRUE(h.failures.empty());
    }
    // A stop while the system's VPN service is still starting (before the tunnel was asked for)
    // ends the attempt when that start reports its cancellation: no failure, no next server.
    {
        ServiceHarness h;
        // The scripted tunnel records the start but leaves it unanswered, so the service is held
        // between asking for the start and the first status report.
        h.vpn->holdStarts = true;
        h.service->setup(QStringLiteral("u"), QStringLiteral("p"));
        h.service->startConnection();
        ASSERT_TRUE(h.waitForStarts(1));
        EXPECT_EQ(h.status(), kConnecting);
        h.service->stopConnection();
        // The test sends no report here, so the change to disconnected can come only from the stop
        // and the end of the held start.
        ASSERT_TRUE(h.waitForStatus(kDisconnected));
        ASSERT_TRUE(h.settle());
        EXPECT_TRUE(h.failures.empty());
        EXPECT_EQ(std::count(h.events.begin(), h.events.end(), QStringLiteral("vpn_failed_connect")), 0);
        EXPECT_EQ(h.vpn->saves.size(), 1u);
        EXPECT_EQ(h.vpn->starts.size(), 1u);
    }
    // A stop after a lost connection is not undone when the network returns.
    {
        ServiceHarness h;
        connectUp(h);
        h.vpn->report(VpnStatus::reasserting);
        h.vpn->report(VpnStatus::disconnected);
        ASSERT_TRUE(h.service->connectionWasLost());
        h.service->stopConnection();
        // The returning network acts on this flag. With it cleared by the stop,
        // networkChanged(true) leaves the count of starts at 1, where the lost tunnel in the test
        // above got a second one.
        EXPECT_FALSE(h.service->connectionWasLost());
        h.networkChanged(true);
        ASSERT_TRUE(h.settle());
        EXPECT_EQ(h.vpn->starts.size(), 1u);
    }
}

TEST(SecureConnectionService, LoadStatusReportsATunnelAlreadyUp) {
    ServiceHarness h;
    // Sets what the tunnel answers when asked, without reporting a change. The service can learn
    // of it only by loading the status.
    h.vpn->current = VpnStatus::connected;
    h.service->loadStatus();
    ASSERT_TRUE(h.waitForStatus(kConnected));
    EXPECT_EQ(h.vpn->loads, 1);
    // A tunnel found up gives the success event alone; vpn_start_connecting is missing because
    // this service started nothing.
    EXPECT_EQ(h.events, (std::vector<QString>{"vpn_successfull_connect"}));
    EXPECT_EQ(ConnectionProvider::convertedValue(VpnStatus::invalid), ConnectionStatus::disconnected);
    EXPECT_EQ(ConnectionProvider::convertedValue(VpnStatus::reasserting), ConnectionStatus::reconnecting);
    EXPECT_EQ(connectionStatusFromRaw(5), std::nullopt);
    EXPECT_EQ(connectionStatusFromRaw(2), ConnectionStatus::reconnecting);
}

TEST(SecureConnectionService, ClearedCredentialsAreWipedAndAStartWithoutThemIsRefused) {
    ServiceHarness h;
    // The service keeps a copy of its own and wipes that where it is; the caller's string, which
    // may live on elsewhere, stays whole.
    const QString password = QString::fromUtf8("vpn-secret");
    // fromUtf8 gave password a buffer on the heap, unlike a QStringLiteral, whose characters lie
    // in static data. Passing it on shares that buffer unless the service makes a deep copy, which
    // the last check on password relies on.
    h.service->setup(QStringLiteral("vpn-user"), password);
    ASSERT_TRUE(h.service->connectionCredentials());
    // Copying a QString shares its buffer, so kept goes on looking at the service's own characters
    // after the credentials are gone. It must not be changed, since a write would detach it from
    // that buffer.
    const QString kept = h.service->connectionCredentials()->password;
    h.service->clearCredentials();
    EXPECT_FALSE(h.service->connectionCredentials());
    // "vpn-secret" has ten characters, so a wiped buffer reads as ten null characters; the length
    // stays as it was.
    EXPECT_EQ(kept, QString(10, QChar(0))) << "the service's buffer is wiped where it is, not a copy of it";
    EXPECT_EQ(password, QStringLiteral("vpn-secret"));

    h.service->startConnection();
    ASSERT_TRUE(testing_support::waitFor([&] { return !h.failures.empty(); }));
    EXPECT_EQ(h.failures[0], SecureConnectionTexts::wrongCredentials());
    // The refusal comes before the tunnel is asked to start, although the closest server may
    // already have been saved by then, as the table of failures above expects.
    EXPECT_TRUE(h.vpn->starts.empty());
    EXPECT_EQ(h.status(), kDisconnected);
}
