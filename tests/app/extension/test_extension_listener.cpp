// The onboarding listener over loopback: every frame of any kind is reported, nothing else is,
// and a taken port is retried with pauses.
#include <gtest/gtest.h>

#include <memory>

#include "app/extension/browser_extension_connection_listener.h"
#include "tests/app/extension/support/extension_server_support.h"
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
    options.port = port;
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
