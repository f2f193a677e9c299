// The onboarding listener over loopback: every frame of any kind is reported, nothing else is;
// only the program's own Unix user is heard; frames, sockets and silence are bounded; a taken
// port moves it to the next one and a round of taken ports is retried with pauses.
#include <gtest/gtest.h>

#include <unistd.h>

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
    void connectionWasEstablisedForBrowserExtentionListener(CWBrowserExtensionConnectionListener&) override { ++reports; }
    int reports = 0;
};

CWBrowserExtensionConnectionListener::Options listenerOptions(std::uint16_t port) {
    CWBrowserExtensionConnectionListener::Options options;
    options.ports = {port};
    options.allowedOrigins = {QString::fromLatin1(kExtensionOrigin)};
    options.pacing = {20ms, 80ms};
    return options;
}

}  // namespace

TEST(ExtensionListener, ListensOnTheFirstExtensionPortByDefault) {
    EXPECT_EQ(CWBrowserExtensionConnectionListener().listeningPort(), 4481);
}

TEST(ExtensionListener, EveryFrameIsReportedAndNothingElse) {
    auto delegate = std::make_shared<CountingDelegate>();
    CWBrowserExtensionConnectionListener listener(listenerOptions(freePort()));
    listener.setDelegate(delegate);
    listener.startServer();
    ASSERT_TRUE(listener.isListening());
    listener.startServer();
    EXPECT_EQ(listener.startAttempts(), 1) << "a second start while running makes no second server";

    ExtensionClient client;
    ASSERT_TRUE(client.open(listener.listeningPort()));
    // An open socket alone reports nothing; a reply would show up as a received frame.
    ExtensionClient idle;
    ASSERT_TRUE(idle.open(listener.listeningPort()));

    client.sendText(QStringLiteral("not base64, not JSON"));
    ASSERT_TRUE(testing_support::waitFor([&] { return delegate->reports == 1; }));
    for (int i = 0; i < 9; ++i) client.sendText(QStringLiteral("frame %1").arg(i));
    client.socket().sendBinaryMessage(QByteArray("\x00\x01", 2));
    ASSERT_TRUE(testing_support::waitFor([&] { return delegate->reports == 11; }));
    EXPECT_TRUE(client.messages().empty());
    EXPECT_EQ(client.unreadable(), 0) << "nothing is ever sent back";

    // Web pages are not heard.
    ExtensionClient page(QStringLiteral("https://evil.example"));
    EXPECT_FALSE(page.open(listener.listeningPort()));

    listener.stopServer();
    EXPECT_FALSE(listener.isListening());
    EXPECT_TRUE(testing_support::waitFor([&] { return client.closed(); }));
}

TEST(ExtensionListener, ATakenPortIsRetriedWithGrowingPauses) {
    auto taken = std::make_unique<TakenPort>();
    const std::uint16_t port = taken->port();
    CWBrowserExtensionConnectionListener listener(listenerOptions(port));
    listener.startServer();
    EXPECT_FALSE(listener.isListening());
    EXPECT_EQ(listener.startAttempts(), 1);
    EXPECT_EQ(listener.pendingRetryDelay(), 20ms);
    listener.startServer();
    EXPECT_EQ(listener.startAttempts(), 1) << "a start while a retry is pending changes nothing";

    ASSERT_TRUE(testing_support::waitFor([&] { return listener.startAttempts() >= 4; }));
    EXPECT_EQ(listener.pendingRetryDelay(), 80ms) << "20, 40, 80, then capped";
    taken.reset();
    ASSERT_TRUE(testing_support::waitFor([&] { return listener.isListening(); }));
    EXPECT_FALSE(listener.pendingRetryDelay());
}

TEST(ExtensionListener, ATakenPortMovesTheListenerToTheNextPortOfTheList) {
    TakenPort taken;
    const std::uint16_t next = freePort();
    auto options = listenerOptions(taken.port());
    options.ports = {taken.port(), next};
    auto delegate = std::make_shared<CountingDelegate>();
    CWBrowserExtensionConnectionListener listener(options);
    listener.setDelegate(delegate);
    listener.startServer();
    ASSERT_TRUE(listener.isListening());
    EXPECT_EQ(listener.listeningPort(), next);
    EXPECT_EQ(listener.startAttempts(), 2);
    EXPECT_FALSE(listener.pendingRetryDelay());

    ExtensionClient extension;
    ASSERT_TRUE(extension.open(next));
    extension.sendText(QStringLiteral("hello"));
    EXPECT_TRUE(testing_support::waitFor([&] { return delegate->reports == 1; }));
}

TEST(ExtensionListener, ConnectionsOfAnotherUserAreClosedUnheardAndWithoutAnAnswer) {
    std::optional<uid_t> owner = testing_support::kNobody;
    auto options = listenerOptions(freePort());
    options.peerOwner = [&](const QTcpSocket&) { return owner; };
    auto delegate = std::make_shared<CountingDelegate>();
    CWBrowserExtensionConnectionListener listener(options);
    listener.setDelegate(delegate);
    listener.startServer();
    ASSERT_TRUE(listener.isListening());

    const RawAnswer answer = rawUpgrade(listener.listeningPort());
    ASSERT_TRUE(answer.connected);
    EXPECT_TRUE(answer.closed);
    EXPECT_TRUE(answer.bytes.isEmpty()) << answer.bytes.toStdString();
    ExtensionClient other;
    EXPECT_FALSE(other.open(listener.listeningPort()));
    owner.reset();
    ExtensionClient unknown;
    EXPECT_FALSE(unknown.open(listener.listeningPort()));
    EXPECT_EQ(listener.socketCount(), 0u);

    owner = ::geteuid();
    ExtensionClient own;
    ASSERT_TRUE(own.open(listener.listeningPort()));
    own.sendText(QStringLiteral("hello"));
    EXPECT_TRUE(testing_support::waitFor([&] { return delegate->reports == 1; }));
}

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

    const auto own = testing_support::talkToLoopbackAs(::geteuid(), listener.listeningPort(), upgradeRequest());
    ASSERT_TRUE(own.ran);
    EXPECT_TRUE(own.received.startsWith("HTTP/1.1 101")) << own.received.toStdString();
}

TEST(ExtensionListener, FramesAndMessagesAreCappedAndSilentSocketsAndUpgradesClosed) {
    auto options = listenerOptions(freePort());
    options.handshakeTimeout = 300ms;
    auto delegate = std::make_shared<CountingDelegate>();
    CWBrowserExtensionConnectionListener listener(options);
    listener.setDelegate(delegate);
    listener.startServer();
    const std::uint16_t port = listener.listeningPort();

    // One big frame, or a big message in small fragments: closed before it is whole.
    const struct {
        const char* what;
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
        client.socket().setOutgoingFrameSize(c.frameSize);
        client.sendText(QString(c.messageSize, QLatin1Char('A')));
        EXPECT_TRUE(testing_support::waitFor([&] { return client.closed(); }));
        EXPECT_EQ(client.socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    }
    EXPECT_EQ(delegate->reports, 0);

    // A socket that says nothing goes after the time-out; one that spoke stays.
    ExtensionClient talking;
    ASSERT_TRUE(talking.open(port));
    talking.sendText(QStringLiteral("hello"));
    ASSERT_TRUE(testing_support::waitFor([&] { return delegate->reports == 1; }));
    ExtensionClient silent;
    ASSERT_TRUE(silent.open(port));
    EXPECT_TRUE(testing_support::waitFor([&] { return silent.closed(); }));
    EXPECT_FALSE(talking.closed());
    EXPECT_EQ(listener.socketCount(), 1u);

    // A connection that never finishes its upgrade goes too.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(raw.waitForConnected(10'000));
    raw.write("GET / HTTP/1.1\r\n");
    EXPECT_TRUE(testing_support::waitFor([&] { return raw.state() == QAbstractSocket::UnconnectedState; }));
}

TEST(ExtensionListener, ANewSocketTakesThePlaceOfTheIdlestOnceSixteenAreOpen) {
    auto options = listenerOptions(freePort());
    // Silent sockets must outlast the test, even on a busy machine.
    options.handshakeTimeout = 10min;
    auto delegate = std::make_shared<CountingDelegate>();
    CWBrowserExtensionConnectionListener listener(options);
    listener.setDelegate(delegate);
    listener.startServer();
    const std::uint16_t port = listener.listeningPort();
    std::vector<std::unique_ptr<ExtensionClient>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<ExtensionClient>());
        ASSERT_TRUE(clients.back()->open(port)) << i;
    }
    ASSERT_TRUE(testing_support::waitFor([&] { return listener.socketCount() == 16; }));
    clients[0]->sendText(QStringLiteral("hello"));
    ASSERT_TRUE(testing_support::waitFor([&] { return delegate->reports == 1; }));

    ExtensionClient extension;
    ASSERT_TRUE(extension.open(port));
    EXPECT_TRUE(testing_support::waitFor([&] { return clients[1]->closed(); }));
    EXPECT_EQ(listener.socketCount(), 16u);
    EXPECT_FALSE(clients[0]->closed());
    extension.sendText(QStringLiteral("hello"));
    EXPECT_TRUE(testing_support::waitFor([&] { return delegate->reports == 2; }));
}
