// The onboarding listener over loopback: every frame of any kind is reported, nothing else is;
// only the program's own Unix user is heard; frames, sockets and silence are bounded; a taken
// port moves it to the next one and a round of taken ports is retried with pauses.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <linux/netlink.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "app/extension/browser_extension_connection_listener.h"
#include "tests/app/extension/support/extension_server_support.h"
#include "tests/support/other_user.h"
#include "tests/support/qt_wait.h"

using namespace app;
using namespace extension_testing;
using namespace std::chrono_literals;

namespace {

class CountingDelegate final : public CWBrowserExtensionConnectionListenerDelegate {
public:
    // Counts calls and nothing else: the interface passes no frame content, so tests tell frames
    // apart by the total alone.
    void connectionWasEstablisedForBrowserExtentionListener(CWBrowserExtensionConnectionListener&) override { ++reports; }
    int reports = 0;
};

CWBrowserExtensionConnectionListener::Options listenerOptions(std::uint16_t port) {
    CWBrowserExtensionConnectionListener::Options options;
    // A single port, so that a test meets neither the default ports nor another listener. Tests
    // about moving on to the next port put their own list here.
    options.ports = {port};
    options.allowedOrigins = {QString::fromLatin1(kExtensionOrigin)};
    // The first pause and the longest one, kept short so that a test can sit through several
    // retries.
    options.pacing = {20ms, 80ms};
    return options;
}

// Starts the listener with the delegate; its port.
std::uint16_t startWith(CWBrowserExtensionConnectionListener& listener, const std::shared_ptr<CountingDelegate>& delegate) {
    // The delegate goes in before the server starts, so even the first frame is counted.
    listener.setDelegate(delegate);
    listener.startServer();
    return listener.listeningPort();
}

}  // namespace

TEST(ExtensionListener, ListensOnTheFirstExtensionPortByDefault) {
    // The listener is never started here: the port is reported from the default options, and no
    // real port gets occupied.
    EXPECT_EQ(CWBrowserExtensionConnectionListener().listeningPort(), 4481);
}

TEST(ExtensionListener, EveryFrameIsReportedAndNothingElse) {
    auto delegate = std::make_shared<CountingDelegate>();
    CWBrowserExtensionConnectionListener listener(listenerOptions(freePort()));
    listener.setDelegate(delegate);
    listener.startServer();
    ASSERT_TRUE(listener.isListening());
    // A repeated start must leave the running server alone; the attempt count would go to 2 if it
    // tried to listen again.
    listener.startServer();
    EXPECT_EQ(listener.startAttempts(), 1) << "a second start while running makes no second server";

    ExtensionClient client;
    ASSERT_TRUE(client.open(listener.listeningPort()));
    // An open socket alone reports nothing; a reply would show up as a received frame.
    ExtensionClient idle;
    // Stays open and silent for the whole test, so a listener that reported connections instead of
    // frames would spoil the exact totals below.
    ASSERT_TRUE(idle.open(listener.listeningPort()));

    client.sendText(QStringLiteral("not base64, not JSON"));
    ASSERT_TRUE(testing_support::waitFor([&] { return delegate->reports == 1; }));
    // Nine text frames and one binary frame, on top of the one already counted, make the 11
    // awaited below.
    for (int i = 0; i < 9; ++i) client.sendText(QStringLiteral("frame %1").arg(i));
    // The length is given because the first byte is zero; without it the array would end there and
    // be empty.
    client.socket().sendBinaryMessage(QByteArray("\x00\x01", 2));
    ASSERT_TRUE(testing_support::waitFor([&] { return delegate->reports == 11; }));
    // Looked at after eleven frames were handled, so an answer to the earlier ones would have had
    // time to arrive.
    EXPECT_TRUE(client.messages().empty());
    EXPECT_EQ(client.unreadable(), 0) << "nothing is ever sent back";

    // Web pages are not heard.
    ExtensionClient page(QStringLiteral("https://evil.example"));
    // This origin is not among the allowed ones, so the upgrade itself is refused and the socket
    // never gets to send a frame.
    EXPECT_FALSE(page.open(listener.listeningPort()));

    // Stopping has to end the sockets that are already open as well, not just refuse new ones; the
    // client sees its own close.
    listener.stopServer();
    EXPECT_FALSE(listener.isListening());
    EXPECT_TRUE(testing_support::waitFor([&] { return client.closed(); }));
}

TEST(ExtensionListener, ATakenPortIsRetriedWithGrowingPauses) {
    // Held by pointer so that the port can be freed in the middle of the test.
    auto taken = std::make_unique<TakenPort>();
    const std::uint16_t port = taken->port();
    CWBrowserExtensionConnectionListener listener(listenerOptions(port));
    listener.startServer();
    // The first attempt is made inside startServer(). Nothing runs the event loop before the
    // waitFor() below, so the first retry cannot fire between these checks.
    EXPECT_FALSE(listener.isListening());
    EXPECT_EQ(listener.startAttempts(), 1);
    EXPECT_EQ(listener.pendingRetryDelay(), 20ms);
    listener.startServer();
    EXPECT_EQ(listener.startAttempts(), 1) << "a start while a retry is pending changes nothing";

    // The pause doubles after each failed attempt: 20 ms after the first, 40 after the second, 80
    // after the third. After the fourth it would be 160, but the cap holds it at 80, so from the
    // fourth attempt on the value no longer changes.
    ASSERT_TRUE(testing_support::waitFor([&] { return listener.startAttempts() >= 4; }));
    EXPECT_EQ(listener.pendingRetryDelay(), 80ms) << "20, 40, 80, then capped";
    // Frees the port; the retry already pending then succeeds without another call to
    // startServer().
    taken.reset();
    ASSERT_TRUE(testing_support::waitFor([&] { return listener.isListening(); }));
    EXPECT_FALSE(listener.pendingRetryDelay());
}

TEST(ExtensionListener, ATakenPortMovesTheListenerToTheNextPortOfTheList) {
    TakenPort taken;
    const std::uint16_t next = freePort();
    auto options = listenerOptions(taken.port());
    // The taken port comes first, so reaching the second one proves that the listener went through
    // the list.
    options.ports = {taken.port(), next};
    auto delegate = std::make_shared<CountingDelegate>();
    CWBrowserExtensionConnectionListener listener(options);
    listener.setDelegate(delegate);
    listener.startServer();
    ASSERT_TRUE(listener.isListening());
    EXPECT_EQ(listener.listeningPort(), next);
    // One failed attempt and one that worked. Both happen within startServer(): pauses are for a
    // whole round of taken ports, not for moving on to the next one.
    EXPECT_EQ(listener.startAttempts(), 2);
    EXPECT_FALSE(listener.pendingRetryDelay());

    ExtensionClient extension;
    ASSERT_TRUE(extension.open(next));
    extension.sendText(QStringLiteral("hello"));
    EXPECT_TRUE(testing_support::waitFor([&] { return delegate->reports == 1; }));
}

TEST(ExtensionListener, ConnectionsOfAnotherUserAreClosedUnheardAndWithoutAnAnswer) {
    // The look-up below captures this by reference, so changing it changes the answer for later
    // connections: first another user, then unknown, then the user running the test.
    std::optional<uid_t> owner = testing_support::kNobody;
    auto options = listenerOptions(freePort());
    // Connections come in batches, and the result needs one owner for each of them, in the same
    // order.
    options.peerOwner = [&](const std::vector<platform::TcpConnectionEnds>& connections) {
        return std::vector<std::optional<uid_t>>(connections.size(), owner);
    };
    auto delegate = std::make_shared<CountingDelegate>();
    CWBrowserExtensionConnectionListener listener(options);
    listener.setDelegate(delegate);
    listener.startServer();
    ASSERT_TRUE(listener.isListening());

    // A bare TCP client shows what ExtensionClient would hide: the connection is accepted by the
    // system, then closed without a single byte, not even an HTTP error.
    const RawAnswer answer = rawUpgrade(listener.listeningPort());
    ASSERT_TRUE(answer.connected);
    EXPECT_TRUE(answer.closed);
    EXPECT_TRUE(answer.bytes.isEmpty()) << answer.bytes.toStdString();
    ExtensionClient other;
    EXPECT_FALSE(other.open(listener.listeningPort()));
    // An owner that cannot be found is treated like another user: the connection is refused.
    owner.reset();
    ExtensionClient unknown;
    EXPECT_FALSE(unknown.open(listener.listeningPort()));
    // Refused connections must not go on holding places among the limited number of sockets.
    EXPECT_EQ(listener.socketCount(), 0u);

    // The control: same listener, same look-up, different owner. It shows that the refusals above
    // came from the owner and not from the set-up.
    owner = ::geteuid();
    ExtensionClient own;
    ASSERT_TRUE(own.open(listener.listeningPort()));
    own.sendText(QStringLiteral("hello"));
    EXPECT_TRUE(testing_support::waitFor([&] { return delegate->reports == 1; }));
}

// The same rule with real processes: no look-up is put in, so the listener finds the owner through
// the system.
TEST(ExtensionListener, AProcessOfAnotherUnixUserIsNotHeard) {
    if (!testing_support::canActAsAnotherUser())
        GTEST_SKIP() << "needs root to connect as another user (nobody); CI runs the tests as root";
    CWBrowserExtensionConnectionListener listener(listenerOptions(freePort()));
    listener.startServer();
    ASSERT_TRUE(listener.isListening());
    const auto other = testing_support::talkToLoopbackAs(testing_support::kNobody, listener.listeningPort(), upgradeRequest());
    ASSERT_TRUE(other.ran);
    EXPECT_TRUE(other.closedByServer);
    EXPECT_TRUE(other.received.isEmpty()) << other.received.toStdString();

    // The same helper and request under the user's own id. Without this, a helper that could not
    // talk to the listener at all would look like a refusal.
    const auto own = testing_support::talkToLoopbackAs(::geteuid(), listener.listeningPort(), upgradeRequest());
    ASSERT_TRUE(own.ran);
    EXPECT_TRUE(own.received.startsWith("HTTP/1.1 101")) << own.received.toStdString();
}

TEST(ExtensionListener, FramesAndMessagesAreCapped) {
    // The usual silence time-out, so that a message still arriving on a slow machine is closed
    // for its size and not for silence.
    auto delegate = std::make_shared<CountingDelegate>();
    CWBrowserExtensionConnectionListener listener(listenerOptions(freePort()));
    const std::uint16_t port = startWith(listener, delegate);

    // One big frame, or a big message in small fragments: closed before it is whole.
    const struct {
        const char* what;
        // The largest frame the client sends, against the size of the whole message. In the first
        // row 64 KiB fits into one frame; in the second 1 MiB goes out as 256 fragments of 4 KiB,
        // each small, so that the cap on the message has to catch it.
        qint64 frameSize;
        int messageSize;
    } oversized[] = {
        {"one frame", 1 << 20, 64 * 1024},
        {"fragments", 4 * 1024, 1 << 20},
    };
    for (const auto& c : oversized) {
        SCOPED_TRACE(c.what);
        ExtensionClient client;
        ASSERT_TRUE(client.open(port));
        // Has to be set before sending, since it decides how the text is cut into frames.
        client.socket().setOutgoingFrameSize(c.frameSize);
        client.sendText(QString(c.messageSize, QLatin1Char('A')));
        EXPECT_TRUE(testing_support::waitFor([&] { return client.closed(); }));
        // The close code names the size as the reason, which tells this close apart from one for
        // silence.
        EXPECT_EQ(client.socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    }
    // An oversized message is not reported either, although smaller junk is.
    EXPECT_EQ(delegate->reports, 0);
}

TEST(ExtensionListener, SilentSocketsAndUnfinishedUpgradesAreClosed) {
    auto options = listenerOptions(freePort());
    // Long enough for the talking socket to speak first on a busy machine.
    options.handshakeTimeout = 2s;
    auto delegate = std::make_shared<CountingDelegate>();
    CWBrowserExtensionConnectionListener listener(options);
    const std::uint16_t port = startWith(listener, delegate);

    // A socket that says nothing goes after the time-out; one that spoke stays.
    ExtensionClient talking;
    ASSERT_TRUE(talking.open(port));
    talking.sendText(QStringLiteral("hello"));
    // The frame must have been heard before the silent socket's wait begins, or the first socket
    // could be closed for silence too.
    ASSERT_TRUE(testing_support::waitFor([&] { return delegate->reports == 1; }));
    ExtensionClient silent;
    ASSERT_TRUE(silent.open(port));
    EXPECT_TRUE(testing_support::waitFor([&] { return silent.closed(); }));
    // This socket is older than the silent one, so its own time-out has passed as well: one frame
    // is enough to lift the limit.
    EXPECT_FALSE(talking.closed());
    EXPECT_EQ(listener.socketCount(), 1u);

    // A connection that never finishes its upgrade goes too.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(raw.waitForConnected(10'000));
    // A request line without the blank line that ends the headers, so the server goes on waiting
    // for the rest of the upgrade.
    raw.write("GET / HTTP/1.1\r\n");
    EXPECT_TRUE(testing_support::waitFor([&] { return raw.state() == QAbstractSocket::UnconnectedState; }));
}

TEST(ExtensionListener, ANewSocketTakesThePlaceOfTheIdlestOnceSixteenAreOpen) {
    auto options = listenerOptions(freePort());
    // Silent sockets must outlast the test, even on a busy machine.
    options.handshakeTimeout = 10min;
    auto delegate = std::make_shared<CountingDelegate>();
    CWBrowserExtensionConnectionListener listener(options);
    const std::uint16_t port = startWith(listener, delegate);
    std::vector<std::unique_ptr<ExtensionClient>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<ExtensionClient>());
        ASSERT_TRUE(clients.back()->open(port)) << i;
    }
    ASSERT_TRUE(testing_support::waitFor([&] { return listener.socketCount() == 16; }));
    // Makes the oldest socket the most recently active one. The idlest is then clients[1], which
    // tells eviction by idleness apart from eviction by age.
    clients[0]->sendText(QStringLiteral("hello"));
    ASSERT_TRUE(testing_support::waitFor([&] { return delegate->reports == 1; }));

    ExtensionClient extension;
    // The seventeenth socket is let in rather than refused, so silent sockets cannot keep the
    // extension out.
    ASSERT_TRUE(extension.open(port));
    EXPECT_TRUE(testing_support::waitFor([&] { return clients[1]->closed(); }));
    // One left and one came, so the number stays at the limit.
    EXPECT_EQ(listener.socketCount(), 16u);
    EXPECT_FALSE(clients[0]->closed());
    extension.sendText(QStringLiteral("hello"));
    EXPECT_TRUE(testing_support::waitFor([&] { return delegate->reports == 2; }));
}

namespace {

// A kernel without the TCP socket diagnostics: every look-up gets ENOENT, and the owners come
// from the /proc tables.
platform::SocketOwnerReaders procTablesOnly(const QString& procNet) {
    platform::SocketOwnerReaders readers;
    readers.socketDiagnostics = [](const QByteArray& request) -> std::optional<QByteArray> {
        // The layout of a netlink error message: the general header, followed by the error code
        // and the header of the request it answers.
        struct {
            nlmsghdr header;
            nlmsgerr error;
        } reply{};
        reply.header.nlmsg_len = sizeof reply;
        reply.header.nlmsg_type = NLMSG_ERROR;
        // Netlink carries errors as negative errno values.
        reply.error.error = -ENOENT;
        // Copies the header of the request into the reply, as the kernel does, so that the reader
        // can match the two. The request must be at least one nlmsghdr long.
        std::memcpy(&reply.error.msg, request.constData(), sizeof reply.error.msg);
        return QByteArray(reinterpret_cast<const char*>(&reply), sizeof reply);
    };
    readers.procNet = procNet;
    return readers;
}

// A line of /proc/net/tcp: an open socket of uid from the client's port to the server's.
QByteArray tcpTableLine(std::uint16_t from, std::uint16_t to, uid_t uid, int inode) {
    const auto endpoint = [](std::uint16_t port) { return "0100007F:" + QByteArray::number(port, 16).rightJustified(4, '0').toUpper(); };
    // The fields follow the order of the titles written by the test. 01 is the state of an
    // established connection; uid and inode are decimal, unlike the ports.
    return "   0: " + endpoint(from) + " " + endpoint(to) + " 01 00000000:00000000 00:00000000 00000000 " +
           QByteArray::number(uid) + " 0 " + QByteArray::number(inode) + " 1 0000000000000000 20 4 30 10 -1\n";
}

}  // namespace

// Other users' connections flood the listener where only the /proc tables tell owners. The
// user's own connection, behind 2,000 of theirs, is served after a few reads of the tables, not
// after one read for each of theirs.
TEST(ExtensionListener, TheUsersConnectionBehindAFloodOfOtherUsersWaitsForAFewTableReads) {
    constexpr int kStrangers = 2000;
    // Both ends of every connection are this process's.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // Two descriptors for each connection plus room for the rest of the process: 2 * 2000 + 1024 =
    // 5024.
    const rlim_t needed = 2 * kStrangers + 1024;
    if (files.rlim_cur < needed) {
        // The soft limit can be raised as far as the hard one without privileges; beyond that the
        // test is skipped instead of failing.
        if (files.rlim_max < needed) GTEST_SKIP() << "needs " << needed << " open files";
        files.rlim_cur = needed;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    QTemporaryDir procNet;
    ASSERT_TRUE(procNet.isValid());
    std::atomic<int> tableReads = 0;
    auto options = listenerOptions(freePort());
    // Counts calls, and each call may cover many connections at once. That is what the test
    // measures: looking up a batch costs one read of the tables.
    options.peerOwner = [&tableReads, readers = procTablesOnly(procNet.path())](const std::vector<platform::TcpConnectionEnds>& connections) {
        ++tableReads;
        return platform::tcpPeerOwners(connections, platform::SocketOwnerSource::any, readers);
    };
    auto delegate = std::make_shared<CountingDelegate>();
    CWBrowserExtensionConnectionListener listener(options);
    listener.setDelegate(delegate);
    listener.startServer();
    ASSERT_TRUE(listener.isListening());

    // Each client's port is known before it connects, so the tables can name its owner.
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    const QByteArray titles = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    QByteArray tcp = titles;
    // Runs one past the strangers: clients 0 to 1999 belong to nobody and client 2000, the last,
    // to the user.
    for (int i = 0; i <= kStrangers; ++i) {
        auto client = std::make_unique<QTcpSocket>();
        // Port 0 lets the system choose a free port, and binding now makes localPort() known
        // before connecting.
        ASSERT_TRUE(client->bind(QHostAddress::LocalHost, 0));
        const uid_t owner = i < kStrangers ? testing_support::kNobody : ::geteuid();
        tcp += tcpTableLine(client->localPort(), listener.listeningPort(), owner, 1000 + i);
        clients.push_back(std::move(client));
    }
    // Both tables are written before any client connects. The tcp6 one has its titles and no rows,
    // as the connections use IPv4.
    for (const auto& [name, table] : {std::pair{"tcp", tcp}, std::pair{"tcp6", titles}}) {
        QFile file(procNet.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(table), table.size());
    }

    // Connecting in order puts the user's own connection behind the strangers in the queue.
    for (const auto& client : clients) client->connectToHost(QHostAddress::LocalHost, listener.listeningPort());
    QTcpSocket& own = *clients.back();
    // Written before the connection is up; Qt keeps the bytes and sends them once it is.
    own.write(upgradeRequest());
    QByteArray answer;
    ASSERT_TRUE(testing_support::waitFor([&] {
        // The answer may come in pieces, so it is gathered until the blank line that ends the
        // headers. A closed socket ends the wait too, so a refusal fails at once instead of timing
        // out.
        answer += own.readAll();
        return answer.contains("\r\n\r\n") || own.state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 101")) << answer.toStdString();
    // One look-up for each connection would come to about 2,000, so a handful shows that they are
    // handled in batches.
    EXPECT_LE(tableReads.load(), 5);

    ASSERT_TRUE(testing_support::waitFor([&] {
        // Stops before the last client, which is the user's own and is meant to stay connected.
        return std::all_of(clients.begin(), clients.end() - 1,
                           [](const auto& client) { return client->state() == QAbstractSocket::UnconnectedState; });
    }));
    // The strangers were closed without an answer, just like a single connection of another user.
    for (auto it = clients.begin(); it != clients.end() - 1; ++it) ASSERT_EQ((*it)->bytesAvailable(), 0);
}
