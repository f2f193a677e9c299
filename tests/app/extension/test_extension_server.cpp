// The extension server end to end over loopback: a test extension (QWebSocket with an extension
// origin plus the Noise initiator) against the real server. Ports and paced retries, which
// upgrades are accepted, the two state messages after a handshake, broadcasts, and the
// application and safe-card commands, the question about unknown extension origins, and the
// limits on frame sizes and on sockets that never complete a handshake.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QTcpSocket>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/cards/card_masking_manager.h"
#include "app/extension/browser_extension_controller.h"
#include "app/extension/credit_card_masking_commands.h"
#include "app/extension/extension_message_log.h"
#include "app/extension/extension_origin_permissions.h"
#include "app/extension/handled_extension_commands.h"
#include "app/services/app_deployment.h"
#include "app/services/data_generation_controller.h"
#include "platform/core/log.h"
#include "tests/app/extension/support/extension_server_support.h"
#include "tests/app/support/scoped_settings.h"
#include "tests/app/support/signed_in_api.h"
#include "tests/support/api_base_url.h"
#include "tests/support/other_user.h"
#include "tests/support/qt_wait.h"

using namespace app;
using namespace extension_testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Saved logins held in memory, for the replies' shape (the Engine's model is tested with the
// saved-login commands).
class FixedSavedLogins final : public AccountManagerExtensionCommunication {
public:
    std::vector<AccountCredentials> getItemsFor(const std::string& domain) override {
        if (domain != "example.com") return {};
        return {{std::string("alice"), std::nullopt, "id-1"}};
    }
    void addOrUpdate(const std::string&, const std::string&, const std::string&, StoreCompletion completion,
                     std::shared_ptr<StoreTicket>) override {
        // Never completes: a store that hangs.
        held_.push_back(std::move(completion));
    }

private:
    std::vector<StoreCompletion> held_;
};

class ExtensionServerTest : public ::testing::Test {
protected:
    ExtensionServerTest() {
        perUserSettings->setCurrentUser(QStringLiteral("alice"));
        cards->self = cards;
    }
    void TearDown() override {
        if (server) server->stopServer();
    }

    CWBrowserExtensionController::Options options() {
        CWBrowserExtensionController::Options o;
        o.ports = {freePort()};
        o.allowedOrigins = {QString::fromLatin1(kExtensionOrigin), QStringLiteral("moz-extension://*")};
        return o;
    }

    std::shared_ptr<CWBrowserExtensionController> start(CWBrowserExtensionController::Options o, bool withCards = false) {
        CWBrowserExtensionController::Collaborators c;
        c.dataGenerationController = dataGeneration;
        c.applicationComponentsManager = components;
        if (withCards) {
            if (cardAccess) {
                c.cardMaskingAccess = cardAccess;
            } else {
                c.cardMaskingAccess = cards;
            }
        }
        c.trackerManager = tracker;
        c.accountManagerExtensionCommunicator = savedLogins;
        c.showBrowserExtensionHandler = [this](const QString& domain) {
            std::lock_guard lock(mutex);
            shownDomains.push_back(domain);
        };
        c.clientKeysProvider = keys;
        c.handledCommands = std::make_shared<HandledExtensionCommands>(perUserSettings);
        c.settings = &scopedSettings.settings();
        c.deviceID = [this] { return deviceID; };
        c.originPermissions = std::make_shared<ExtensionOriginPermissions>(perUserSettings);
        c.askToAllowOrigin = [this](const QString& origin, std::function<void(bool)> answer) {
            auto window = std::make_unique<QObject>();
            questions.push_back({origin, std::move(answer), window.get()});
            return window;
        };
        if (!withComponents) {
            c.applicationComponentsManager.reset();
            c.showBrowserExtensionHandler = nullptr;
        }
        server = CWBrowserExtensionController::create(std::move(c), std::move(o));
        server->startServer();
        return server;
    }

    // A client that has completed its handshake and read the two state messages.
    std::unique_ptr<ExtensionClient> connected() {
        auto client = std::make_unique<ExtensionClient>();
        EXPECT_TRUE(client->open(*server->listeningPort()));
        EXPECT_TRUE(client->handshake());
        EXPECT_TRUE(client->waitForMessages(2));
        return client;
    }

    app_testing::ScopedSettings scopedSettings;
    // The stand-in of a test that uses it; made first so that it outlives the server and the card
    // access, which send their requests to it until they are gone.
    std::optional<api_testing::SignedInApi> api;
    std::shared_ptr<FakePerUserSettings> perUserSettings = std::make_shared<FakePerUserSettings>();
    std::shared_ptr<FakeKeysProvider> keys = std::make_shared<FakeKeysProvider>();
    std::shared_ptr<FakeAntiTracking> tracker = std::make_shared<FakeAntiTracking>();
    std::shared_ptr<FakeComponents> components = std::make_shared<FakeComponents>();
    std::shared_ptr<FakeCardService> cards = std::make_shared<FakeCardService>();
    // When set, the card commands use it in place of the fake.
    std::shared_ptr<CWCardMaskingAccess> cardAccess;
    std::shared_ptr<FakeMaskedEmails> emails = std::make_shared<FakeMaskedEmails>();
    std::shared_ptr<CWDataGenerationController> dataGeneration = CWDataGenerationController::create(emails);
    std::shared_ptr<FixedSavedLogins> savedLogins = std::make_shared<FixedSavedLogins>();
    std::optional<QString> deviceID = QString(64, QLatin1Char('A'));
    std::mutex mutex;
    std::vector<QString> shownDomains;
    bool withComponents = true;
    // The questions about extension origins, in the order they were asked.
    struct Question {
        QString origin;
        std::function<void(bool)> answer;
        QPointer<QObject> window;
    };
    std::vector<Question> questions;
    std::shared_ptr<CWBrowserExtensionController> server;
};

std::vector<std::string> types(const std::vector<json>& messages) {
    std::vector<std::string> out;
    for (const auto& message : messages) out.push_back(message.value("type", "?"));
    return out;
}

}  // namespace

TEST(ExtensionServerPorts, TheListIsTheOneTheExtensionKnows) {
    EXPECT_EQ(extensionPortNumbers(), (std::vector<std::uint16_t>{4481, 27387, 50873, 65425}));
}

TEST_F(ExtensionServerTest, ATakenPortMovesTheServerToTheNextAndFullRoundsArePaced) {
    {
        TakenPort taken;
        auto o = options();
        o.ports = {taken.port(), freePort()};
        start(o);
        EXPECT_EQ(server->listeningPort(), o.ports[1]);
        EXPECT_EQ(server->startAttempts(), 2);
        server->stopServer();
        server.reset();
    }

    // Every port taken: one round of attempts, then the next round waits, the wait doubling up
    // to its cap.
    TakenPort first;
    auto second = std::make_unique<TakenPort>();
    const std::uint16_t secondPort = second->port();
    auto o = options();
    o.ports = {first.port(), secondPort};
    o.pacing = {20ms, 80ms};
    start(o);
    EXPECT_FALSE(server->listeningPort());
    EXPECT_EQ(server->startAttempts(), 2) << "a failed round must not be retried at once";
    EXPECT_EQ(server->pendingRetryDelay(), 20ms);
    ASSERT_TRUE(testing_support::waitFor([&] { return server->startAttempts() >= 8; }));
    EXPECT_EQ(server->pendingRetryDelay(), 80ms) << "20, 40, 80, then capped at 80";

    second.reset();
    ASSERT_TRUE(testing_support::waitFor([&] { return server->listeningPort().has_value(); }));
    EXPECT_EQ(server->listeningPort(), secondPort);
    EXPECT_FALSE(server->pendingRetryDelay());
}

TEST(ExtensionOrigins, OnlyTheExtensionOriginsAreAllowed) {
    const QStringList allowed = {QStringLiteral("chrome-extension://abcdef"), QStringLiteral("moz-extension://*"),
                                 QStringLiteral("*")};
    const struct {
        const char* origin;
        bool allowed;
    } cases[] = {
        {"chrome-extension://abcdef", true},
        {"chrome-extension://abcdefg", false},
        {"chrome-extension://other", false},
        {"moz-extension://0b1c2d3e-aaaa-bbbb-cccc-0123456789ab", true},
        {"moz-extension://", false},
        {"https://evil.example", false},
        {"http://127.0.0.1:8080", false},
        {"null", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(extensionOriginAllowed(QString::fromLatin1(c.origin), allowed), c.allowed) << c.origin;

    // Without a deployment value no origin is accepted without asking: not even an extension.
    testing_support::ScopedApiBaseUrl noDeploymentFile{QUrl(QStringLiteral("http://127.0.0.1:9"))};
    const QStringList defaults = deployment::extensionOrigins();
    for (const char* origin : {"chrome-extension://abcdef", "moz-extension://0b1c2d3e", "https://evil.example", "null", ""})
        EXPECT_FALSE(extensionOriginAllowed(QString::fromLatin1(origin), defaults)) << origin;
}

TEST(ExtensionOrigins, OnlyBrowserExtensionOriginsCanBeAskedAbout) {
    const struct {
        const char* origin;
        bool extension;
    } cases[] = {
        {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", true},
        {"moz-extension://0b1c2d3e-aaaa-bbbb-cccc-0123456789ab", true},
        {"chrome-extension://", false},
        {"chrome-extension://abc/def", false},
        {"chrome-extension://abc def", false},
        {"moz-extension://abc\nforged", false},
        {"Chrome-Extension://abc", false},
        {"safari-web-extension://abc", false},
        {"https://chrome-extension.example", false},
        {"null", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isBrowserExtensionOrigin(QString::fromLatin1(c.origin)), c.extension) << c.origin;
    EXPECT_TRUE(isBrowserExtensionOrigin(QStringLiteral("chrome-extension://") + QString(128, QLatin1Char('a'))));
    EXPECT_FALSE(isBrowserExtensionOrigin(QStringLiteral("chrome-extension://") + QString(129, QLatin1Char('a'))));
}

TEST_F(ExtensionServerTest, AnUnknownExtensionIsAskedAboutOnceAndConnectsOnlyOnceAllowed) {
    auto o = options();
    o.allowedOrigins = {QString::fromLatin1(kExtensionOrigin)};
    start(o);
    const std::uint16_t port = *server->listeningPort();
    const QString unknown = QStringLiteral("moz-extension://0b1c2d3e-aaaa-bbbb-cccc-0123456789ab");
    const QString other = QStringLiteral("chrome-extension://othermadeupextension");

    // Refused with 403 while the question is open, and asked only once however often it tries.
    ExtensionClient first(unknown);
    EXPECT_FALSE(first.open(port));
    ExtensionClient again(unknown);
    EXPECT_FALSE(again.open(port));
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].origin, unknown);
    EXPECT_EQ(server->pendingOriginQuestions(), QStringList{unknown});

    // Web pages are refused without a question; the configured origin needs none.
    ExtensionClient page(QStringLiteral("https://evil.example"));
    EXPECT_FALSE(page.open(port));
    ExtensionClient configured;
    EXPECT_TRUE(configured.open(port));
    EXPECT_EQ(questions.size(), 1u);

    // Allowed: the next attempt connects and may read saved logins.
    questions[0].answer(true);
    ASSERT_TRUE(testing_support::waitFor([&] { return server->pendingOriginQuestions().isEmpty() && !questions[0].window; }));
    ExtensionClient allowed(unknown);
    ASSERT_TRUE(allowed.open(port));
    ASSERT_TRUE(allowed.handshake());
    auto reply = allowed.request("GetLoginCredentials", 1, {{"domain", "example.com"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["payload"]["credentialItems"][0]["email"], "alice");

    // Denied: refused from then on, without asking again.
    ExtensionClient denied(other);
    EXPECT_FALSE(denied.open(port));
    ASSERT_EQ(questions.size(), 2u);
    questions[1].answer(false);
    ASSERT_TRUE(testing_support::waitFor([&] { return server->pendingOriginQuestions().isEmpty(); }));
    ExtensionClient deniedAgain(other);
    EXPECT_FALSE(deniedAgain.open(port));
    EXPECT_EQ(questions.size(), 2u);

    // The answers belong to the signed-in user and outlive the server.
    server->stopServer();
    questions.clear();
    start(o);
    ExtensionClient afterRestart(unknown);
    EXPECT_TRUE(afterRestart.open(*server->listeningPort()));
    ExtensionClient deniedAfterRestart(other);
    EXPECT_FALSE(deniedAfterRestart.open(*server->listeningPort()));
    EXPECT_TRUE(questions.empty());
    perUserSettings->setCurrentUser(QStringLiteral("bob"));
    ExtensionClient forBob(unknown);
    EXPECT_FALSE(forBob.open(*server->listeningPort()));
    EXPECT_EQ(questions.size(), 1u) << "another user is asked again";

    // Stopping withdraws an open question: its window goes and a late answer changes nothing.
    server->stopServer();
    ASSERT_TRUE(testing_support::waitFor([&] { return !questions[0].window; }));
    questions[0].answer(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(ExtensionOriginPermissions(perUserSettings).decision(unknown), std::nullopt);
}

// One question at a time: while it is open, every other unknown extension is refused without a
// window of its own (a burst of origins opens one window, not one each) and is asked on an
// attempt after the open question was answered. A removed answer is asked again.
TEST_F(ExtensionServerTest, OneQuestionIsOpenAtATimeAndARemovedAnswerIsAskedAgain) {
    auto o = options();
    o.allowedOrigins = {QString::fromLatin1(kExtensionOrigin)};
    start(o);
    const std::uint16_t port = *server->listeningPort();
    QStringList origins;
    for (int i = 0; i < 4; ++i) origins << QStringLiteral("chrome-extension://unknownextension%1").arg(i);

    for (const QString& origin : origins) {
        ExtensionClient client(origin);
        EXPECT_FALSE(client.open(port)) << origin.toStdString();
    }
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(server->pendingOriginQuestions(), QStringList{origins[0]});
    ExtensionClient configured;
    EXPECT_TRUE(configured.open(port)) << "the configured origin needs no question";

    questions[0].answer(false);
    ASSERT_TRUE(testing_support::waitFor([&] { return server->pendingOriginQuestions().isEmpty(); }));
    ExtensionClient next(origins[1]);
    EXPECT_FALSE(next.open(port));
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1].origin, origins[1]);
    questions[1].answer(true);
    ASSERT_TRUE(testing_support::waitFor([&] { return server->pendingOriginQuestions().isEmpty(); }));

    // The denied origin, its answer removed, is asked again.
    ExtensionOriginPermissions permissions(perUserSettings);
    ExtensionClient stillDenied(origins[0]);
    EXPECT_FALSE(stillDenied.open(port));
    EXPECT_EQ(questions.size(), 2u);
    permissions.remove(origins[0]);
    ExtensionClient askedAgain(origins[0]);
    EXPECT_FALSE(askedAgain.open(port));
    ASSERT_EQ(questions.size(), 3u);
    EXPECT_EQ(questions[2].origin, origins[0]);
    ExtensionClient allowed(origins[1]);
    EXPECT_TRUE(allowed.open(port)) << "an allowed origin connects while another's question is open";
}

TEST_F(ExtensionServerTest, OversizedFramesAndMessagesCloseTheSocket) {
    start(options());
    const std::uint16_t port = *server->listeningPort();
    // Before the handshake: one big frame, or a big message in small fragments.
    const struct {
        const char* what;
        qint64 frameSize;
        int messageSize;
    } before[] = {
        {"one frame", 1 << 20, 64 * 1024},
        {"fragments", 4 * 1024, 64 * 1024},
    };
    for (const auto& c : before) {
        SCOPED_TRACE(c.what);
        ExtensionClient client;
        ASSERT_TRUE(client.open(port));
        client.socket().setOutgoingFrameSize(c.frameSize);
        client.sendText(QString(c.messageSize, QLatin1Char('A')));
        EXPECT_TRUE(testing_support::waitFor([&] { return client.closed(); }));
        EXPECT_EQ(client.socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        EXPECT_TRUE(testing_support::waitFor([&] { return server->socketCount() == 0; }));
    }

    // After it, the largest request the protocol makes (two full 65,500-byte pieces) is read.
    auto client = connected();
    json request = {{"type", "GetLoginCredentials"}, {"id", 1}, {"payload", {{"domain", ""}}}};
    request["payload"]["domain"] = std::string(2 * 65500 - request.dump().size(), 'd');
    ASSERT_EQ(request.dump().size(), 2u * 65500);
    client->sendEncrypted(request);
    ASSERT_TRUE(testing_support::waitFor([&] { return client->messages().size() == 3; }));
    EXPECT_EQ(client->messages()[2]["payload"]["domain"].get<std::string>().size(), request["payload"]["domain"].get<std::string>().size());

    // Beyond the limit the socket is closed.
    client->sendText(QString(static_cast<int>(kExtensionMessageLimit) + 1, QLatin1Char('A')));
    EXPECT_TRUE(testing_support::waitFor([&] { return client->closed(); }));
    EXPECT_EQ(client->socket().closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
    EXPECT_TRUE(testing_support::waitFor([&] { return server->socketCount() == 0; }));
}

TEST_F(ExtensionServerTest, SocketsThatNeverCompleteAHandshakeLoseTheirPlaces) {
    auto o = options();
    // Long enough for the real extension's handshake to complete on a busy machine.
    o.handshakeTimeout = 1s;
    start(o);
    const std::uint16_t port = *server->listeningPort();

    // Sixteen silent sockets take every place, then are closed.
    std::vector<std::unique_ptr<ExtensionClient>> silent;
    for (int i = 0; i < 16; ++i) {
        silent.push_back(std::make_unique<ExtensionClient>());
        ASSERT_TRUE(silent.back()->open(port)) << i;
    }
    ASSERT_TRUE(testing_support::waitFor([&] { return server->socketCount() == 0; }));
    for (const auto& client : silent) EXPECT_TRUE(testing_support::waitFor([&] { return client->closed(); }));

    // The real extension connects and keeps its socket once its handshake completed: a silent
    // socket opened after it is closed while it stays.
    auto extension = connected();
    ExtensionClient late;
    ASSERT_TRUE(late.open(port));
    ASSERT_TRUE(testing_support::waitFor([&] { return late.closed(); }));
    EXPECT_FALSE(extension->closed());
    EXPECT_TRUE(extension->request("GetAntiTrackingWhitelist", 2));
    EXPECT_EQ(server->socketCount(), 1u);
}

TEST_F(ExtensionServerTest, ASocketWhoseRenewedHandshakeDoesNotCompleteIsClosed) {
    auto o = options();
    // Long enough for a handshake to complete on a busy machine.
    o.handshakeTimeout = 1s;
    start(o);

    // A renewed "Handshake" whose message is no Noise message: the connection is no longer
    // authenticated, and the socket goes once the time for a handshake has passed.
    auto failing = connected();
    TestExtension stranger;
    failing->sendText(stranger.plainFrame({{"type", "Handshake"}, {"id", 2}, {"payload", {{"handshake", "AAAA"}}}}));
    ASSERT_TRUE(testing_support::waitFor([&] { return failing->closed(); }));
    EXPECT_TRUE(testing_support::waitFor([&] { return server->socketCount() == 0; }));

    // A renewed handshake that completes keeps its socket.
    auto renewing = connected();
    TestExtension renewed;
    renewing->sendText(renewed.handshakeFrame(3));
    ASSERT_TRUE(renewing->waitForMessages(3));
    EXPECT_EQ(renewing->messages()[2].value("type", ""), "Handshake");
    // Past the time for a handshake.
    testing_support::spinFor(1500ms);
    EXPECT_FALSE(renewing->closed());
    EXPECT_EQ(server->socketCount(), 1u);
}

TEST_F(ExtensionServerTest, ThePeersTextIsEscapedInTheLog) {
    start(options());
    auto client = connected();
    ::testing::internal::CaptureStderr();
    client->sendEncrypted({{"type", "Nope\nBrowser Extension / forged type"}, {"id", 1}});
    EXPECT_TRUE(client->request("GetAntiTrackingWhitelist", 2));
    client->socket().close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("bye\r\nBrowser Extension / forged reason"));
    const bool closed = testing_support::waitFor([&] { return server->socketCount() == 0; });
    const std::string output = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(closed);
    EXPECT_NE(output.find("Action type isn't supported: Nope\\nBrowser Extension / forged type"), std::string::npos) << output;
    EXPECT_NE(output.find("reason: bye\\r\\nBrowser Extension / forged reason"), std::string::npos) << output;
    EXPECT_EQ(output.find("\nBrowser Extension / forged"), std::string::npos) << output;
}

// A browser closes its extension's socket at every reload: a normal close or "going away" is a
// debug note, any other close stays in the log.
TEST_F(ExtensionServerTest, OnlyAnUnusualCloseIsLoggedWithoutDebugNotes) {
    start(options());
    const struct {
        const char* name;
        QWebSocketProtocol::CloseCode code;
        int debugNotes;  // the override: 0 off, 1 on
        bool logged;
    } cases[] = {
        {"normal", QWebSocketProtocol::CloseCodeNormal, 0, false},
        {"going away", QWebSocketProtocol::CloseCodeGoingAway, 0, false},
        {"protocol error", QWebSocketProtocol::CloseCodeProtocolError, 0, true},
        {"policy violated", QWebSocketProtocol::CloseCodePolicyViolated, 0, true},
        {"normal, with debug notes", QWebSocketProtocol::CloseCodeNormal, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::setDebugLogsOverride(c.debugNotes);
        auto client = connected();
        ::testing::internal::CaptureStderr();
        client->socket().close(c.code, QStringLiteral("done"));
        const bool closed = testing_support::waitFor([&] { return server->socketCount() == 0; });
        const std::string output = ::testing::internal::GetCapturedStderr();
        platform::setDebugLogsOverride(-1);
        ASSERT_TRUE(closed);
        const std::string line = "websocket did close with code: " + std::to_string(int(c.code)) + ", reason: done";
        EXPECT_EQ(output.find(line) != std::string::npos, c.logged) << output;
    }
}

TEST(ExtensionLog, EscapingKeepsEveryByteVisibleOnOneLine) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text: 1/2", "plain text: 1/2"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0bell\a\x1b[31m", 14), "nul\\x00bell\\x07\\x1b[31m"},
        {"del\x7f \xe2\x80\xa8", "del\\x7f \\xe2\\x80\\xa8"},
    };
    for (const auto& c : cases) EXPECT_EQ(escapedForLog(c.in), c.out) << c.in;
}

TEST_F(ExtensionServerTest, OtherOriginsAreRefusedWith403AndANewSocketTakesThePlaceOfTheIdlest) {
    auto o = options();
    // Silent sockets must outlast the test, even on a busy machine.
    o.handshakeTimeout = 10min;
    start(o);
    const std::uint16_t port = *server->listeningPort();

    // The raw answer to an upgrade request from a web page.
    const RawAnswer answer = rawUpgrade(port, "https://evil.example");
    ASSERT_TRUE(answer.connected);
    EXPECT_TRUE(answer.bytes.startsWith("HTTP/1.1 403")) << answer.bytes.toStdString();

    ExtensionClient page(QStringLiteral("https://evil.example"));
    EXPECT_FALSE(page.open(port));
    EXPECT_EQ(server->socketCount(), 0u);

    std::vector<std::unique_ptr<ExtensionClient>> clients;
    for (int i = 0; i < 16; ++i) {
        clients.push_back(std::make_unique<ExtensionClient>(i % 2 ? QString::fromLatin1(kExtensionOrigin)
                                                                  : QStringLiteral("moz-extension://%1").arg(i)));
        ASSERT_TRUE(clients.back()->open(port)) << i;
    }
    ASSERT_TRUE(testing_support::waitFor([&] { return server->socketCount() == 16; }));
    // The first speaks (its handshake), so the second is the one idle longest: the seventeenth
    // takes its place, where it used to be refused and so lock the extension out.
    ASSERT_TRUE(clients[0]->handshake());
    ExtensionClient seventeenth;
    ASSERT_TRUE(seventeenth.open(port));
    EXPECT_TRUE(testing_support::waitFor([&] { return clients[1]->closed(); }));
    EXPECT_EQ(server->socketCount(), 16u);
    for (std::size_t i = 2; i < clients.size(); ++i) EXPECT_FALSE(clients[i]->closed()) << i;
    EXPECT_FALSE(clients[0]->closed());
    EXPECT_TRUE(clients[0]->request("GetAntiTrackingWhitelist", 2));

    // A closed socket frees its place: the next one closes no other.
    clients[0]->close();
    ASSERT_TRUE(testing_support::waitFor([&] { return server->socketCount() == 15; }));
    ExtensionClient next;
    EXPECT_TRUE(next.open(port));
    ASSERT_TRUE(testing_support::waitFor([&] { return server->socketCount() == 16; }));
    EXPECT_FALSE(clients[2]->closed());
}

TEST_F(ExtensionServerTest, ConnectionsOfAnotherUserAreClosedWithoutAnAnswer) {
    std::optional<uid_t> owner = testing_support::kNobody;
    std::atomic<std::size_t> lookups = 0;
    auto o = options();
    o.peerOwner = [&](const std::vector<platform::TcpConnectionEnds>& connections) {
        lookups += connections.size();
        for (const auto& connection : connections) EXPECT_EQ(connection.local.port, o.ports.front());
        return std::vector<std::optional<uid_t>>(connections.size(), owner);
    };
    start(o);
    const std::uint16_t port = *server->listeningPort();

    ::testing::internal::CaptureStderr();
    // Whatever the origin says: not a byte comes back, not even a 403.
    for (const QByteArray& origin : {QByteArray(kExtensionOrigin), QByteArray(kExtensionOrigin), QByteArray("https://evil.example")}) {
        const RawAnswer answer = rawUpgrade(port, origin);
        ASSERT_TRUE(answer.connected);
        EXPECT_TRUE(answer.closed);
        EXPECT_TRUE(answer.bytes.isEmpty()) << answer.bytes.toStdString();
    }
    ExtensionClient extension;
    EXPECT_FALSE(extension.open(port));
    // Nor is a connection whose owner cannot be found served.
    owner.reset();
    ExtensionClient unknown;
    EXPECT_FALSE(unknown.open(port));
    EXPECT_TRUE(rawUpgrade(port).bytes.isEmpty());
    EXPECT_TRUE(testing_support::flushMainQueue());
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(server->socketCount(), 0u);
    EXPECT_TRUE(questions.empty());

    // Logged once per user.
    const std::string refusal = "refused the connections of another user, uid: 65534";
    const auto first = output.find(refusal);
    EXPECT_NE(first, std::string::npos) << output;
    EXPECT_EQ(output.find(refusal, first + 1), std::string::npos) << output;
    const std::string unknownOwner = "refused a connection whose owner it could not find";
    const auto firstUnknown = output.find(unknownOwner);
    EXPECT_NE(firstUnknown, std::string::npos) << output;
    EXPECT_EQ(output.find(unknownOwner, firstUnknown + 1), std::string::npos) << output;

    // The program's own user is served as before.
    owner = ::geteuid();
    auto connectedExtension = connected();
    auto reply = connectedExtension->request("GetLoginCredentials", 1, {{"domain", "example.com"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["payload"]["credentialItems"][0]["email"], "alice");
    EXPECT_EQ(lookups, 7u) << "one look-up for each connection";
}

TEST_F(ExtensionServerTest, AProcessOfAnotherUnixUserIsNotServed) {
    if (!testing_support::canActAsAnotherUser())
        GTEST_SKIP() << "needs root to connect as another user (nobody); CI runs the tests as root";
    // The owner looked up for real: a child process that drops to nobody's uid and sends the
    // extension's own origin.
    start(options());
    const std::uint16_t port = *server->listeningPort();
    const auto other = testing_support::talkToLoopbackAs(testing_support::kNobody, port, upgradeRequest());
    ASSERT_TRUE(other.ran);
    EXPECT_TRUE(other.closedByServer);
    EXPECT_TRUE(other.received.isEmpty()) << other.received.toStdString();
    EXPECT_EQ(server->socketCount(), 0u);

    // The same request from the program's own user is upgraded.
    const auto own = testing_support::talkToLoopbackAs(::geteuid(), port, upgradeRequest());
    ASSERT_TRUE(own.ran);
    EXPECT_TRUE(own.received.startsWith("HTTP/1.1 101")) << own.received.toStdString();
}

TEST_F(ExtensionServerTest, AHandshakeBringsExactlyTheTwoStateMessagesAndBroadcastsSkipOthers) {
    start(options());
    std::vector<bool> established;
    auto token = server->connectionEstablished().observe([&](bool, bool now) { established.push_back(now); });

    auto first = connected();
    ASSERT_EQ(types(first->messages()), (std::vector<std::string>{"EnableAntiTracking", "DisableStatistic"}));
    EXPECT_EQ(first->messages()[0], (json{{"type", "EnableAntiTracking"}, {"id", 1}, {"status", 0}, {"payload", {{"initialAction", 1}}}}));
    EXPECT_EQ(first->messages()[1]["id"], 5);
    EXPECT_TRUE(server->connectionEstablished().get());

    // A socket that never completed a handshake hears no broadcast.
    ExtensionClient silent;
    ASSERT_TRUE(silent.open(*server->listeningPort()));
    ASSERT_TRUE(testing_support::waitFor([&] { return server->socketCount() == 2; }));
    tracker->setEnabled(false);
    scopedSettings.settings().setStatisticEnabled(true);
    ASSERT_TRUE(first->waitForMessages(4));
    EXPECT_EQ(types(first->messages()),
              (std::vector<std::string>{"EnableAntiTracking", "DisableStatistic", "DisableAntiTracking", "EnableStatistic"}));
    EXPECT_EQ(first->messages()[2]["payload"]["initialAction"], 1);

    // Its handshake then brings the current states, and nothing broadcast before.
    ASSERT_TRUE(silent.handshake());
    ASSERT_TRUE(silent.waitForMessages(2));
    // A reply proves everything sent before it has arrived.
    ASSERT_TRUE(silent.request("GetAntiTrackingWhitelist", 7));
    EXPECT_EQ(types(silent.messages()), (std::vector<std::string>{"DisableAntiTracking", "EnableStatistic", "GetAntiTrackingWhitelist"}));
    EXPECT_EQ(silent.messages()[0]["payload"]["initialAction"], 0);
    EXPECT_EQ(silent.unreadable(), 0);

    // The whitelist message reaches every authenticated socket with its list.
    server->antiTrackingWhitelistDidChange(std::vector<std::string>{"example.com"});
    server->antiTrackingWhitelistDidChange(std::nullopt);
    ASSERT_TRUE(first->waitForMessages(6));
    EXPECT_EQ(first->messages()[4]["payload"]["whitelist"], json::array({"example.com"}));
    EXPECT_EQ(first->messages()[5]["payload"]["whitelist"], json::array());

    // Closing one of two authenticated sockets keeps the flag; closing the last clears it.
    first->close();
    ASSERT_TRUE(testing_support::waitFor([&] { return server->socketCount() == 1; }));
    EXPECT_TRUE(server->connectionEstablished().get());
    silent.close();
    ASSERT_TRUE(testing_support::waitFor([&] { return server->socketCount() == 0; }));
    EXPECT_FALSE(server->connectionEstablished().get());
    EXPECT_EQ(established.back(), false);
}

TEST_F(ExtensionServerTest, FramesThatAreNotRequestsOfAnAuthenticatedSocketGetNoReply) {
    start(options());
    ExtensionClient client;
    ASSERT_TRUE(client.open(*server->listeningPort()));
    client.socket().sendBinaryMessage(QByteArray("{\"type\":\"GetDeviceID\",\"id\":1}"));
    client.sendText(QStringLiteral("not base64 at all"));
    // A plain request before any handshake.
    client.sendText(QString::fromLatin1(platform::base64Encode(QByteArray(R"({"type":"GetDeviceID","id":2})"))));
    ASSERT_TRUE(client.handshake());
    ASSERT_TRUE(client.request("GetDeviceID", 3));
    EXPECT_EQ(types(client.messages()), (std::vector<std::string>{"EnableAntiTracking", "DisableStatistic", "GetDeviceID"}));
    EXPECT_EQ(client.binaryFrames(), 0);
}

TEST_F(ExtensionServerTest, ApplicationCommandsReplyAsTheExtensionExpects) {
    start(options());
    auto client = connected();

    struct Case {
        const char* type;
        json payload;
        json expected;  // "status" and "payload" of the reply
        std::vector<std::string> calls;
    };
    const std::string device(64, 'A');
    const Case cases[] = {
        {"GetDeviceID", json::object(), {{"status", 0}, {"payload", {{"deviceID", device}, {"initialAction", 1}}}}, {}},
        {"GetDeviceID", json::object(), {{"status", 0}, {"payload", {{"deviceID", device}, {"initialAction", 0}}}}, {}},
        {"GetNPSSurveyCompletion", json::object(), {{"status", 0}, {"payload", {{"completed", 0}, {"initialAction", 1}}}}, {}},
        {"ActivateApplication", {{"panelToOpen", "Anti-Tracking"}}, {{"status", 0}, {"payload", {{"initialAction", 1}}}},
         {"activate", "AntiTracking"}},
        {"ActivateApplication", {{"panelToOpen", "SafeCardsWallet"}}, {{"status", 0}, {"payload", {{"initialAction", 0}}}},
         {"activate", "CreditCardMasking"}},
        {"ActivateApplication", {{"panelToOpen", "AntiTracking"}}, {{"status", 0}, {"payload", {{"initialAction", 0}}}}, {"activate"}},
        {"ActivateApplication", {{"panelToOpen", 3}}, {{"status", 0}, {"payload", {{"initialAction", 0}}}}, {"activate"}},
        {"ShowExtensionWindow", {{"domain", " Example.com "}}, {{"status", 0}, {"payload", {{"initialAction", 1}}}}, {}},
        {"ShowExtensionWindow", json::object(), {{"status", 1}, {"payload", {{"status", 1}}}}, {}},
        {"GetAntiTrackingWhitelist", json::object(), {{"status", 0}, {"payload", {{"whitelist", json::array()}, {"initialAction", 1}}}}, {}},
    };
    int id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.payload.dump());
        components->clear();
        auto reply = client->request(c.type, ++id, c.payload);
        ASSERT_TRUE(reply);
        EXPECT_EQ((json{{"status", (*reply)["status"]}, {"payload", (*reply)["payload"]}}), c.expected);
        // The selection is scheduled on the main queue, not awaited by the reply.
        EXPECT_TRUE(testing_support::waitFor([&] { return components->calls().size() >= c.calls.size(); }));
        EXPECT_EQ(components->calls(), c.calls);
    }
    EXPECT_TRUE(components->allOnMainThread());
    EXPECT_EQ(shownDomains, std::vector<QString>{QStringLiteral(" Example.com ")});

    // The survey setting is read at each request; without a device identifier, the error reply.
    scopedSettings.settings().setNPSSurveyCompletedDate(QDateTime::currentDateTimeUtc());
    deviceID.reset();
    EXPECT_EQ((*client->request("GetNPSSurveyCompletion", 100))["payload"], (json{{"completed", 1}, {"initialAction", 0}}));
    EXPECT_EQ((*client->request("GetDeviceID", 101))["payload"], (json{{"status", 1}}));
}

TEST_F(ExtensionServerTest, SavedLoginRepliesCarryNullForAbsentValuesAndStoresAreBounded) {
    auto o = options();
    o.storeTimeout = 300ms;
    start(o);
    auto client = connected();

    auto reply = client->request("GetLoginCredentials", 1, {{"domain", "example.com"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["payload"],
              (json{{"domain", "example.com"},
                    {"credentialItems", json::array({{{"email", "alice"}, {"password", nullptr}, {"id", "id-1"}}})},
                    {"initialAction", 1}}));
    EXPECT_EQ((*client->request("GetLoginCredentials", 2, {{"domain", 5}}))["payload"], (json{{"status", 1}}));

    // A store that never completes holds the worker only up to the bound.
    reply = client->request("SaveDomainCredentials", 3,
                            {{"domain", "example.com"}, {"credentialItems", json::array({{{"email", "a"}, {"password", "b"}}})}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["status"], 1);
    EXPECT_EQ((*reply)["payload"], (json{{"initialAction", 1}}));
}

TEST_F(ExtensionServerTest, SignupCredentialsProposeTheMaskedAddressAndANewPassword) {
    start(options());
    auto client = connected();
    auto reply = client->request("GetSignupCredentials", 1, {{"domain", "shop.example"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["status"], 0);
    const json& payload = (*reply)["payload"];
    EXPECT_EQ(payload["domain"], "shop.example");
    EXPECT_EQ(payload["credentialItem"]["email"], "masked1@mask.quillon.app");
    EXPECT_EQ(payload["credentialItem"]["password"].get<std::string>().size(), 12u);

    EXPECT_EQ((*client->request("GetSignupCredentials", 2, {{"domain", nullptr}}))["payload"], (json{{"initialAction", 0}}));
    emails->hasAddress = false;
    reply = client->request("GetSignupCredentials", 3, {{"domain", "shop.example"}});
    EXPECT_EQ((*reply)["status"], 1);
    EXPECT_EQ((*reply)["payload"], (json{{"initialAction", 0}}));
}

TEST_F(ExtensionServerTest, CardCommandsAnswerAtOnceWithoutTheCardService) {
    start(options());
    auto client = connected();
    const struct {
        const char* type;
        json payload;
        json expected;
    } cases[] = {
        {"GetCheckoutCredentials", json::object(), {{"status", 0}, {"payload", {{"safeCards", json::array()}, {"initialAction", 1}}}}},
        {"GetSafeCreditCardCredentials", {{"card_id", "c1"}}, {{"status", 1}, {"payload", {{"status", 1}}}}},
        {"CreateSafeCreditCard", {{"anything", 1}}, {{"status", 1}, {"payload", {{"status", 1}}}}},
        {"ShowCreditCardDetails", json::object(), {{"status", 1}, {"payload", {{"status", 1}}}}},
        {"ShowCreditCardDetails", {{"card_id", "unknown"}}, {{"status", 1}, {"payload", {{"status", 1}}}}},
        {"ShowCreditCardDetails", {{"card_id", "known"}}, {{"status", 0}, {"payload", {{"initialAction", 1}}}}},
    };
    int id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.payload.dump());
        auto reply = client->request(c.type, ++id, c.payload);
        ASSERT_TRUE(reply);
        EXPECT_EQ((json{{"status", (*reply)["status"]}, {"payload", (*reply)["payload"]}}), c.expected);
    }
    // Every ShowCreditCardDetails brings the application forward first, also without a card.
    EXPECT_EQ(components->calls(), (std::vector<std::string>{"activate", "activate", "show card unknown", "activate", "show card known"}));
}

TEST_F(ExtensionServerTest, CommandsWhoseCollaboratorIsMissingAnswerTheErrorReply) {
    withComponents = false;
    start(options());
    auto client = connected();
    int id = 0;
    for (const char* type : {"ActivateApplication", "ShowExtensionWindow", "GetCheckoutCredentials",
                             "GetSafeCreditCardCredentials", "ShowCreditCardDetails", "CreateSafeCreditCard"}) {
        SCOPED_TRACE(type);
        auto reply = client->request(type, ++id, {{"card_id", "known"}, {"domain", "example.com"}});
        ASSERT_TRUE(reply);
        EXPECT_EQ((json{{"status", (*reply)["status"]}, {"payload", (*reply)["payload"]}}),
                  (json{{"status", 1}, {"payload", {{"status", 1}}}}));
    }
}

TEST_F(ExtensionServerTest, CardCommandsSortOpenCardsAndBoundTheirWaits) {
    // The answers come through the main loop, which a busy machine may not turn for a while: the
    // default bound, so only a service that never answers runs into it.
    start(options(), true);
    auto client = connected();

    auto info = [](const char* id, std::uint64_t balance, bool closed) {
        CWSafeCardInfo card;
        card.cardID = QString::fromLatin1(id);
        card.lastFourDigits = QStringLiteral("4242");
        card.domain = QStringLiteral("shop.example");
        card.balance = balance;
        card.closed = closed;
        return card;
    };
    cards->cards = {info("a", 250, false), info("b", 800, false), info("c", 0, false), info("d", 900, true)};
    CWSafeCard card;
    card.cardID = QStringLiteral("b");
    card.number = QStringLiteral("4242424242424242");
    card.cvcNumber = QStringLiteral("123");
    card.balance = 18446744073709551615ull;
    cards->card = card;

    auto reply = client->request("GetCheckoutCredentials", 1);
    ASSERT_TRUE(reply);
    json expected = json::array();
    for (auto [id, balance] : {std::pair{"b", "800"}, std::pair{"a", "250"}, std::pair{"c", "0"}})
        expected.push_back({{"id", id}, {"last_four", "4242"}, {"balance", balance}, {"domain", "shop.example"}});
    EXPECT_EQ((*reply)["payload"]["safeCards"], expected);

    reply = client->request("GetSafeCreditCardCredentials", 2, {{"card_id", "b"}});
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["payload"]["card"],
              (json{{"id", "b"}, {"number", "4242424242424242"}, {"cvc", "123"}, {"balance", "18446744073709551615"}}))
        << "no billing address: no billing keys";
    EXPECT_EQ((*client->request("GetSafeCreditCardCredentials", 3, {{"card_id", 7}}))["status"], 1);

    // A service that never answers holds the worker only up to the bound.
    client.reset();
    server->stopServer();
    auto o = options();
    o.serviceTimeout = 300ms;
    cards->answers = false;
    start(o, true);
    client = connected();
    reply = client->request("GetCheckoutCredentials", 4);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["payload"]["safeCards"], json::array());
    EXPECT_EQ((*client->request("GetSafeCreditCardCredentials", 5, {{"card_id", "b"}}))["payload"], (json{{"status", 1}}));
}

// The card commands over the user's card-masking manager, against the stand-in's card service.
TEST_F(ExtensionServerTest, CardCommandsAnswerFromTheCardMaskingManager) {
    api.emplace();
    ASSERT_TRUE(api->isRunning()) << api->standin.errorString().toStdString();
    auto manager = CWCardMaskingManager::create(api->signedInClient("checkout@example.com"));
    ASSERT_TRUE(manager);
    std::optional<CWSafeCard> created;
    bool answered = false;
    manager->createSafeCard(QStringLiteral("shop.example"), 5000, [&](std::optional<CWSafeCard> card, auto) {
        created = std::move(card);
        answered = true;
    });
    ASSERT_TRUE(testing_support::waitFor([&] { return answered; }, std::chrono::seconds(60)));
    ASSERT_TRUE(created);
    cardAccess = CWCardMaskingAccessObject::create(manager);
    start(options(), true);
    auto client = connected();

    auto reply = client->request("GetCheckoutCredentials", 1);
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["payload"]["safeCards"],
              (json::array({{{"id", created->cardID->toStdString()}, {"last_four", created->lastFourDigits()->toStdString()},
                             {"balance", std::to_string(created->balance)}, {"domain", "shop.example"}}})));

    reply = client->request("GetSafeCreditCardCredentials", 2, {{"card_id", created->cardID->toStdString()}});
    ASSERT_TRUE(reply);
    const json card = (*reply)["payload"]["card"];
    EXPECT_EQ(card.value("number", ""), created->number->toStdString());
    EXPECT_EQ(card.value("cvc", ""), created->cvcNumber->toStdString());
    EXPECT_EQ(card.value("billing_code", ""), "94105");
    EXPECT_EQ((*client->request("GetSafeCreditCardCredentials", 3, {{"card_id", "000000000000"}}))["status"], 1);
}

TEST(ExtensionCardSerializer, BillingKeysFollowTheAddress) {
    CWSafeCard card;
    card.cardID = QStringLiteral("c");
    card.expiryMonth = QStringLiteral("04");
    card.expiryYear = QStringLiteral("2031");
    card.billingAddress = CWBillingAddressInfo{QStringLiteral("Ann"), QStringLiteral("1 Main St"), QStringLiteral("Town"),
                                               QStringLiteral("12345"), std::nullopt, QStringLiteral("NL")};
    EXPECT_EQ(CWBrowserExtensionCommunicationSerializer::dictionaryWithSafeCard(card),
              (json{{"id", "c"},
                    {"expiryMonth", "04"},
                    {"expiryYear", "2031"},
                    {"balance", "0"},
                    {"billing_name", "Ann"},
                    {"billing_address1", "1 Main St"},
                    {"billing_city", "Town"},
                    {"billing_code", "12345"},
                    {"billing_country", "NL"}}));
}
