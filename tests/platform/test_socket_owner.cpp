// The owner of the other end of a loopback TCP connection, from the kernel's socket diagnostics
// and from the /proc tables: this process's own connections over IPv4, IPv6 and IPv4-mapped
// addresses, a peer that is gone, and (as root) a peer that runs as another user.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

#include <memory>
#include <string>

#include "platform/network/socket_owner.h"
#include "tests/support/other_user.h"
#include "tests/support/qt_wait.h"

using platform::SocketOwnerSource;
using platform::tcpPeerOwner;

namespace {

constexpr SocketOwnerSource kOwnerSources[] = {SocketOwnerSource::any, SocketOwnerSource::socketDiagnostics,
                                          SocketOwnerSource::procTables};

const char* nameOf(SocketOwnerSource source) {
    switch (source) {
    case SocketOwnerSource::any: return "any";
    case SocketOwnerSource::socketDiagnostics: return "socket diagnostics";
    case SocketOwnerSource::procTables: return "/proc tables";
    }
    return "?";
}

// A connection of this process to itself: the client and the server's accepted end.
struct Loopback {
    QTcpServer server;
    QTcpSocket client;
    std::unique_ptr<QTcpSocket> accepted;

    bool open(const QHostAddress& listenOn, const QHostAddress& connectTo) {
        if (!server.listen(listenOn, 0)) return false;
        client.connectToHost(connectTo, server.serverPort());
        if (!server.waitForNewConnection(10'000)) return false;
        accepted.reset(server.nextPendingConnection());
        return accepted && client.waitForConnected(10'000);
    }
};

}  // namespace

TEST(SocketOwner, ThisProcessOwnsItsOwnLoopbackConnectionsWhicheverTheAddresses) {
    const struct {
        const char* what;
        QHostAddress listenOn;
        QHostAddress connectTo;
    } cases[] = {
        {"IPv4", QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHost)},
        {"IPv6", QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QHostAddress::LocalHostIPv6)},
        // A dual-stack listener sees an IPv4 client under its IPv4-mapped address.
        {"IPv4-mapped", QHostAddress(QHostAddress::Any), QHostAddress(QHostAddress::LocalHost)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Loopback loopback;
        if (!loopback.open(c.listenOn, c.connectTo)) {
            if (c.listenOn == QHostAddress(QHostAddress::LocalHostIPv6)) continue;  // no IPv6 on this machine
            FAIL() << "no loopback connection";
        }
        if (std::string(c.what) == "IPv4-mapped") {
            ASSERT_EQ(loopback.accepted->peerAddress().protocol(), QAbstractSocket::IPv6Protocol)
                << loopback.accepted->peerAddress().toString().toStdString();
        }
        for (SocketOwnerSource source : kOwnerSources) {
            SCOPED_TRACE(nameOf(source));
            EXPECT_EQ(tcpPeerOwner(*loopback.accepted, source), ::geteuid());
            // And from the client's side: the server's end.
            EXPECT_EQ(tcpPeerOwner(loopback.client, source), ::geteuid());
        }
    }
}

TEST(SocketOwner, APeerThatIsGoneOrNeverWasHasNoOwner) {
    Loopback loopback;
    ASSERT_TRUE(loopback.open(QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHost)));
    const platform::TcpEndpoint local{loopback.accepted->localAddress(), loopback.accepted->localPort()};
    const platform::TcpEndpoint peer{loopback.accepted->peerAddress(), loopback.accepted->peerPort()};
    ASSERT_EQ(tcpPeerOwner(local, peer), ::geteuid());
    // Closed by its process: what the kernel keeps of it (closing, TIME_WAIT) belongs to no one.
    loopback.client.abort();
    for (SocketOwnerSource source : kOwnerSources) EXPECT_EQ(tcpPeerOwner(local, peer, source), std::nullopt) << nameOf(source);

    // A connection that never was, and endpoints that are not addresses.
    EXPECT_EQ(tcpPeerOwner({QHostAddress(QHostAddress::LocalHost), 1}, {QHostAddress(QHostAddress::LocalHost), 2}), std::nullopt);
    EXPECT_EQ(tcpPeerOwner({QHostAddress(), 1}, {QHostAddress(), 2}), std::nullopt);
}

TEST(SocketOwner, APeerRunningAsAnotherUserIsOwnedByThatUser) {
    if (!testing_support::canActAsAnotherUser())
        GTEST_SKIP() << "needs root to run a peer as another user (nobody); CI runs the tests as root";
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    std::optional<uid_t> owners[3];
    bool accepted = false;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        std::unique_ptr<QTcpSocket> connection(server.nextPendingConnection());
        for (int i = 0; i < 3; ++i) owners[i] = tcpPeerOwner(*connection, kOwnerSources[i]);
        accepted = true;
        connection->abort();
    });
    // The child waits for the server to close the connection, which it does once it has asked.
    const auto outcome = testing_support::talkToLoopbackAs(testing_support::kNobody, server.serverPort(), QByteArray());
    ASSERT_TRUE(outcome.ran);
    ASSERT_TRUE(accepted);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(owners[i], testing_support::kNobody) << nameOf(kOwnerSources[i]);
}
