// The owner of the other end of a loopback TCP connection, from the kernel's socket diagnostics
// and from the /proc tables: this process's own connections over IPv4, IPv6 and IPv4-mapped
// addresses, a peer that is gone, (as root) a peer that runs as another user, a kernel whose
// diagnostics know no TCP socket, and the lines of the /proc tables.
#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <fcntl.h>
#include <linux/netlink.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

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

// A kernel without the TCP diagnostics handler: every sock_diag request of TCP gets ENOENT, the
// answer it also gives for a socket that does not exist.
platform::SocketOwnerReaders withoutTcpDiagnostics() {
    platform::SocketOwnerReaders readers;
    readers.socketDiagnostics = [](const QByteArray& request) -> std::optional<QByteArray> {
        struct {
            nlmsghdr header;
            nlmsgerr error;
        } reply{};
        reply.header.nlmsg_len = sizeof reply;
        reply.header.nlmsg_type = NLMSG_ERROR;
        reply.error.error = -ENOENT;
        std::memcpy(&reply.error.msg, request.constData(), sizeof reply.error.msg);
        return QByteArray(reinterpret_cast<const char*>(&reply), sizeof reply);
    };
    return readers;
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
    std::optional<uid_t> ownerWithoutTcpDiagnostics;
    bool accepted = false;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        std::unique_ptr<QTcpSocket> connection(server.nextPendingConnection());
        for (int i = 0; i < 3; ++i) owners[i] = tcpPeerOwner(*connection, kOwnerSources[i]);
        ownerWithoutTcpDiagnostics =
            tcpPeerOwner({connection->localAddress(), connection->localPort()}, {connection->peerAddress(), connection->peerPort()},
                         SocketOwnerSource::any, withoutTcpDiagnostics());
        accepted = true;
        connection->abort();
    });
    // The child waits for the server to close the connection, which it does once it has asked.
    const auto outcome = testing_support::talkToLoopbackAs(testing_support::kNobody, server.serverPort(), QByteArray());
    ASSERT_TRUE(outcome.ran);
    ASSERT_TRUE(accepted);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(owners[i], testing_support::kNobody) << nameOf(kOwnerSources[i]);
    EXPECT_EQ(ownerWithoutTcpDiagnostics, testing_support::kNobody);
}

// Where the kernel's diagnostics know no TCP socket at all, the /proc tables decide: this
// process's own connections are still its own, and a connection that is not open is no one's.
TEST(SocketOwner, AKernelWithoutTcpDiagnosticsLeavesTheAnswerToTheProcTables) {
    const platform::SocketOwnerReaders readers = withoutTcpDiagnostics();
    Loopback loopback;
    ASSERT_TRUE(loopback.open(QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHost)));
    const platform::TcpEndpoint local{loopback.accepted->localAddress(), loopback.accepted->localPort()};
    const platform::TcpEndpoint peer{loopback.accepted->peerAddress(), loopback.accepted->peerPort()};
    EXPECT_EQ(tcpPeerOwner(local, peer, SocketOwnerSource::any, readers), ::geteuid());
    EXPECT_EQ(tcpPeerOwner(local, peer, SocketOwnerSource::socketDiagnostics, readers), std::nullopt)
        << "the diagnostics alone cannot tell";

    EXPECT_EQ(tcpPeerOwner({QHostAddress(QHostAddress::LocalHost), 1}, {QHostAddress(QHostAddress::LocalHost), 2},
                           SocketOwnerSource::any, readers),
              std::nullopt)
        << "a connection that never was";
    loopback.client.abort();
    EXPECT_EQ(tcpPeerOwner(local, peer, SocketOwnerSource::any, readers), std::nullopt) << "a peer that is gone";
}

// Lines of /proc/net/tcp and tcp6 as fixtures: the owner is read only from a line of an open
// socket that can be read whole. The connection is 127.0.0.1:8080 here and its peer
// 127.0.0.1:54321 (D431): the peer socket's line has the peer as its local address.
TEST(SocketOwner, TheProcTablesGiveTheOwnerOnlyOfAnOpenSocketWhoseLineReadsWhole) {
    const QByteArray titles =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    const QByteArray peerToLocal = "0100007F:D431 0100007F:1F90";
    const QByteArray mappedPeerToLocal = "0000000000000000FFFF00000100007F:D431 0000000000000000FFFF00000100007F:1F90";
    auto line = [](const QByteArray& addresses, const QByteArray& state, const QByteArray& uid, const QByteArray& inode) {
        return "   0: " + addresses + " " + state + " 00000000:00000000 00:00000000 00000000  " + uid + "        0 " + inode +
               " 1 0000000000000000 20 4 30 10 -1\n";
    };
    const struct {
        const char* what;
        QByteArray tcp;
        QByteArray tcp6;
        std::optional<uid_t> owner;
    } cases[] = {
        {"established", line(peerToLocal, "01", "1000", "4242"), {}, 1000},
        {"listening", line(peerToLocal, "0A", "1000", "4242"), {}, std::nullopt},
        {"time-wait", line(peerToLocal, "06", "1000", "4242"), {}, std::nullopt},
        {"closed by its process (no inode)", line(peerToLocal, "08", "1000", "0"), {}, std::nullopt},
        {"unreadable state", line(peerToLocal, "zz", "1000", "4242"), {}, std::nullopt},
        {"unreadable uid", line(peerToLocal, "01", "u1000", "4242"), {}, std::nullopt},
        {"unreadable inode", line(peerToLocal, "01", "1000", "inode"), {}, std::nullopt},
        {"another connection", line("0100007F:D432 0100007F:1F90", "01", "1000", "4242"), {}, std::nullopt},
        {"a short line", "   0: " + peerToLocal + " 01 00000000:00000000\n", {}, std::nullopt},
        // A connection listed twice: the line in the established state is believed, wherever it stands.
        {"listed closing, then established",
         line(peerToLocal, "08", "1002", "0") + line(peerToLocal, "01", "1000", "4242"), {}, 1000},
        {"listed established, then listening",
         line(peerToLocal, "01", "1000", "4242") + line(peerToLocal, "0A", "1002", "4343"), {}, 1000},
        {"IPv4-mapped in tcp6", {}, line(mappedPeerToLocal, "01", "1001", "4343"), 1001},
        {"IPv4-mapped in tcp6, unreadable state", {}, line(mappedPeerToLocal, "0x", "1001", "4343"), std::nullopt},
    };
    const platform::TcpEndpoint local{QHostAddress(QHostAddress::LocalHost), 8080};
    const platform::TcpEndpoint peer{QHostAddress(QHostAddress::LocalHost), 54321};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        for (const auto& [name, lines] : {std::pair{"tcp", c.tcp}, std::pair{"tcp6", c.tcp6}}) {
            QFile table(folder.filePath(QString::fromLatin1(name)));
            ASSERT_TRUE(table.open(QIODevice::WriteOnly));
            ASSERT_EQ(table.write(titles + lines), titles.size() + lines.size());
        }
        platform::SocketOwnerReaders readers = withoutTcpDiagnostics();
        readers.procNet = folder.path();
        EXPECT_EQ(tcpPeerOwner(local, peer, SocketOwnerSource::procTables, readers), c.owner);
        EXPECT_EQ(tcpPeerOwner(local, peer, SocketOwnerSource::any, readers), c.owner);
    }
}

// /proc reports a size of 0 for its tables and makes them as they are read; a reader that trusts
// the size or its own buffering stops early. Here the tcp table is a FIFO (size 0 as well) fed by
// a thread: 19,999 listening sockets of another account, and the user's connection on the last line.
TEST(SocketOwner, TheProcTablesAreReadToTheirEndWhateverSizeTheyReport) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray titles =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    auto line = [](int number, const QByteArray& addresses, const QByteArray& state, const QByteArray& uid, int inode) {
        return QByteArray::number(number).rightJustified(6, ' ') + ": " + addresses + " " + state +
               " 00000000:00000000 00:00000000 00000000  " + uid + "        0 " + QByteArray::number(inode) +
               " 1 0000000000000000 20 4 30 10 -1\n";
    };
    QByteArray table = titles;
    constexpr int kLines = 20'000;
    for (int i = 0; i < kLines - 1; ++i) {
        const QByteArray port = QByteArray::number(1024 + i, 16).rightJustified(4, '0').toUpper();
        table += line(i, "0100007F:" + port + " 00000000:0000", "0A", "1001", 100'000 + i);
    }
    table += line(kLines - 1, "0100007F:D431 0100007F:1F90", "01", "1000", 4242);
    {
        QFile tcp6(folder.filePath(QStringLiteral("tcp6")));
        ASSERT_TRUE(tcp6.open(QIODevice::WriteOnly));
        ASSERT_EQ(tcp6.write(titles), titles.size());
    }
    const QByteArray fifo = QFile::encodeName(folder.filePath(QStringLiteral("tcp")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0) << std::strerror(errno);
    struct stat status {};
    ASSERT_EQ(::stat(fifo.constData(), &status), 0);
    ASSERT_EQ(status.st_size, 0);

    // The writer ends when the whole table is written or its reader has gone (EPIPE; the signal
    // is blocked in its thread and dropped with it).
    std::thread writer([&] {
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        const int fd = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        for (qsizetype written = 0; written < table.size();) {
            const ssize_t n = ::write(fd, table.constData() + written, static_cast<std::size_t>(table.size() - written));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += n;
        }
        ::close(fd);
    });
    platform::SocketOwnerReaders readers = withoutTcpDiagnostics();
    readers.procNet = folder.path();
    const std::optional<uid_t> owner = tcpPeerOwner({QHostAddress(QHostAddress::LocalHost), 8080},
                                                    {QHostAddress(QHostAddress::LocalHost), 54321}, SocketOwnerSource::any, readers);
    // Should the look-up not have opened the table, a reader that comes and goes lets the writer end.
    ::close(::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    writer.join();
    EXPECT_EQ(owner, std::optional<uid_t>(1000));
}
