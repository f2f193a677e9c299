// One extension connection end to end, driven by the extension's side of the channel (the test
// support's initiator): the "Handshake" command, which requests are acted on in which state, the
// queue of four command workers, and frames leaving in nonce order.
#include <gtest/gtest.h>

#include <QObject>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/extension/browser_extension_communication.h"
#include "platform/core/base64.h"
#include "platform/core/log.h"
#include "platform/dispatch/scoped_blocking_call.h"
#include "tests/app/extension/support/extension_fakes.h"
#include "tests/support/qt_wait.h"

using namespace app;
using namespace std::chrono_literals;
using extension_testing::FrameSink;
using extension_testing::TestExtension;
using nlohmann::json;

namespace {

// Answers "GetDeviceID" through the success path.
class DeviceIDCommand final : public CWBrowserExtensionCommand {
public:
    using CWBrowserExtensionCommand::CWBrowserExtensionCommand;
    // Answers inside execute() itself, so the command is finished when execute() returns. The
    // payload given here holds just the deviceID; the reply that reaches the extension also
    // carries "initialAction": 1, which the connection adds.
    void execute() override { performResponseHandler(message().responseMessage(json{{"deviceID", "DEVICE"}}, 0)); }
};

// Where the blocking commands wait until the test lets them go.
class Gate {
public:
    // Notes the id, counts the caller as running, then waits for a permit from release() and uses
    // it up. With four workers inside, release(1) lets one of them out; the other three find
    // releases_ back at 0 and go on waiting.
    void pass(int id) {
        platform::ScopedBlockingCall blocking;
        std::unique_lock lock(mutex_);
        started_.push_back(id);
        // Taken under the lock together with the increment, so the peak cannot miss an overlap: a
        // fourth caller raises running_ from 3 to 4 and maxRunning_ becomes 4.
        maxRunning_ = std::max(maxRunning_, ++running_);
        changed_.notify_all();
        // The wait gives up the mutex, which lets further workers enter and the test call
        // started() or release() meanwhile. The limit keeps a worker from hanging for good when a
        // test ends early.
        changed_.wait_for(lock, 60s, [&] { return releases_ > 0; });
        // Used up under the same lock that saw it, so two workers woken by one release cannot both
        // leave on it.
        --releases_;
        --running_;
    }
    // Permits add up and are kept: one given before a worker arrives lets that worker pass without
    // waiting. All waiters are woken because count may be above one.
    void release(int count) {
        std::lock_guard lock(mutex_);
        releases_ += count;
        changed_.notify_all();
    }
    // Returns a copy, so the test can sort or index it while workers go on adding ids. The order
    // is that of entering the gate, which can differ from the order in which the queue started the
    // commands.
    std::vector<int> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }
    // The highest number of commands inside at one time since the gate was made, not the present
    // number.
    int maxRunning() const {
        std::lock_guard lock(mutex_);
        return maxRunning_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> started_;
    // Guarded by mutex_, like started_. releases_ is the number of permits given and not yet used.
    int running_ = 0, maxRunning_ = 0, releases_ = 0;
};

// "ShowExtensionWindow" waits at the gate, then answers with its request's id.
class BlockingCommand final : public CWBrowserExtensionCommand {
public:
    BlockingCommand(CWBrowserExtensionMessage message, std::shared_ptr<Gate> gate)
        : CWBrowserExtensionCommand(std::move(message)), gate_(std::move(gate)) {}
    // Holds its worker for as long as the gate is shut, which is how the tests fill the queue. The
    // request's id must be an integer, since get<int>() throws on other JSON types such as text.
    void execute() override {
        gate_->pass(message().identifier().get<int>());
        performResponseHandler(message().responseMessage(json::object(), 0));
    }

private:
    // Shared with the fixture, so the gate stays valid for a command that is still waiting on a
    // worker when the fixture goes away.
    std::shared_ptr<Gate> gate_;
};

// Passes the payload on as it is, so that the table of failing handshakes can put malformed ones
// in.
json handshakeRequest(int id, json payload) { return {{"type", "Handshake"}, {"id", id}, {"payload", std::move(payload)}}; }
// Without a payload argument the request carries an empty object, not null.
json request(const char* type, int id, json payload = json::object()) {
    return {{"type", type}, {"id", id}, {"payload", std::move(payload)}};
}

// GoogleTest builds this anew for each test, so users, keys, events and gate permits do not leak
// between tests. Within one test the connections made by makeConnection() share the record,
// delegate and gate, and by default the key provider.
class ExtensionConnectionTest : public ::testing::Test {
protected:
    ExtensionConnectionTest() { settings->setCurrentUser(QStringLiteral("alice")); }
    // Stops before releasing. The test body's sinks are already destroyed here, and a command let
    // go while its channel still stood would hand its reply to one of them. The 1000 permits are
    // far more than the few commands a test leaves at the gate.
    void TearDown() override {
        for (auto& connection : connections) connection->stop();
        gate->release(1000);
    }

    // `keys` counts only when useFixtureProvider is false; otherwise the fixture's provider
    // replaces it. makeConnection({}, false) therefore gives a connection whose provider pointer
    // is empty. The pointer is weak, so whoever passes a provider has to keep it alive.
    std::shared_ptr<CWBrowserExtensionCommunication> makeConnection(
        std::weak_ptr<CWEncryptionClientKeysProvider> keys = {}, bool useFixtureProvider = true) {
        // Two request types get a maker. Handshake needs none here, as the connection answers it
        // by itself, and a request of a type without a maker, such as "PageStartLoading", makes no
        // command.
        CWBrowserExtensionCommandMakers makers;
        makers[CWBrowserExtensionActionType::getDeviceID] = [](const CWBrowserExtensionMessage& m) {
            return std::make_shared<DeviceIDCommand>(m);
        };
        // Copies the shared pointer rather than capturing the fixture, so the maker does not
        // depend on the fixture's lifetime.
        makers[CWBrowserExtensionActionType::showExtensionWindow] = [gate = gate](const CWBrowserExtensionMessage& m) {
            return std::make_shared<BlockingCommand>(m, gate);
        };
        if (useFixtureProvider) keys = provider;
        auto connection = CWBrowserExtensionCommunication::create(keys, record, std::move(makers));
        // Set before start(), so that no event of the connection can come before there is a
        // delegate to record it.
        connection->setDelegate(delegate, &delegateContext);
        connection->start();
        // Lets TearDown() stop the connection and keeps it alive for callers that do not, such as
        // a test that writes authenticate(*makeConnection(), sink).
        connections.push_back(connection);
        return connection;
    }

    // A completed handshake on the connection; the reply goes to `sink`.
    std::unique_ptr<TestExtension> authenticate(CWBrowserExtensionCommunication& connection, FrameSink& sink) {
        auto extension = std::make_unique<TestExtension>();
        // The sink may hold earlier frames, so the reply is looked up by position: after one
        // failed handshake `before` is 1 and the reply is frames()[1]. This holds while the
        // delegate has not been told to send state messages to the same sink.
        const auto before = sink.count();
        connection.processIncomingMessage(extension->handshakeFrame(), sink.handler());
        EXPECT_TRUE(sink.waitForCount(before + 1));
        // The reply reaching the sink and the connection counting as authenticated are two
        // separate steps, so each is waited for; a test that sent an encrypted request after the
        // first alone could have it dropped.
        EXPECT_TRUE(testing_support::waitFor([&] { return connection.authenticated(); }));
        auto reply = extension->readPlain(sink.frames().at(before));
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_TRUE(reply && (*reply)["status"] == 0);
        if (reply) {
            auto message2 = platform::base64Decode((*reply)["payload"]["handshake"].get<std::string>());
            // Message 2 completes the extension's side of the handshake. It has to be read before
            // the extension can write or read encrypted frames, so callers get an extension that
            // is ready for both.
            EXPECT_TRUE(message2 && extension->readMessage2(*message2));
        }
        return extension;
    }

    // Waits until every queued command is done.
    static bool settle(const CWBrowserExtensionCommunication& connection) {
        // commandCount() covers running and waiting commands alike, so 0 means that none is left
        // in either state. The result is false when the wait times out.
        return testing_support::waitFor([&] { return connection.commandCount() == 0; });
    }

    // The delegate's thread, the main thread.
    QObject delegateContext;
    // Declared before `record`, whose initialiser uses it; members are initialised in the order of
    // declaration.
    std::shared_ptr<extension_testing::FakePerUserSettings> settings =
        std::make_shared<extension_testing::FakePerUserSettings>();
    std::shared_ptr<HandledExtensionCommands> record = std::make_shared<HandledExtensionCommands>(settings);
    std::shared_ptr<extension_testing::FakeKeysProvider> provider = std::make_shared<extension_testing::FakeKeysProvider>();
    std::shared_ptr<extension_testing::RecordingConnectionDelegate> delegate =
        std::make_shared<extension_testing::RecordingConnectionDelegate>();
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    // Declared last and so destroyed first, while the provider, record, delegate and context above
    // still exist.
    std::vector<std::shared_ptr<CWBrowserExtensionCommunication>> connections;
};

}  // namespace

// Checks both the order and the form of three frames on one sink: first the plain reply, which
// gives the extension its keys, then two messages sent by the delegate that can be read with those
// keys alone.
TEST_F(ExtensionConnectionTest, AHandshakeIsAnsweredPlainAndFollowedByTwoEncryptedStateMessages) {
    auto connection = makeConnection();
    FrameSink sink;  // one socket: the reply and the state messages in the order they leave
    // The delegate writes to the same sink as the reply. With separate sinks a state message
    // overtaking the reply would go unnoticed.
    delegate->sendStateMessagesTo(&sink);
    EXPECT_FALSE(connection->sendOutgoingMessage(CWBrowserExtensionOutgoingMessageType::enableAntiTracking, sink.handler()))
        << "nothing goes out before the first authentication";

    TestExtension extension;
    connection->processIncomingMessage(extension.handshakeFrame(3), sink.handler());
    ASSERT_TRUE(sink.waitForCount(3));
    const auto frames = sink.frames();

    // Read as plain text because the extension has no keys yet: the message 2 it needs for them is
    // inside this very frame.
    auto reply = extension.readPlain(frames[0]);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["type"], "Handshake");
    EXPECT_EQ((*reply)["id"], 3);
    EXPECT_EQ((*reply)["status"], 0);
    // The flag belongs to encrypted messages, as the two below show; a handshake reply goes
    // without it.
    EXPECT_FALSE((*reply)["payload"].contains("initialAction"));
    auto message2 = platform::base64Decode((*reply)["payload"]["handshake"].get<std::string>());
    ASSERT_TRUE(message2.has_value());
    EXPECT_EQ(message2->size(), 96);
    ASSERT_TRUE(extension.readMessage2(*message2));

    EXPECT_FALSE(extension.readPlain(frames[1]).has_value()) << "state messages are encrypted";
    // Encrypted frames have to be read in the order they left, since each one takes the next
    // nonce. Reading frames[2] first would fail even with the right keys.
    EXPECT_EQ(extension.readEncrypted(frames[1]),
              json::parse(R"({"type":"EnableAntiTracking","id":1,"status":0,"payload":{"initialAction":1}})"));
    EXPECT_EQ(extension.readEncrypted(frames[2]),
              json::parse(R"({"type":"DisableStatistic","id":5,"status":0,"payload":{"initialAction":1}})"));

    EXPECT_TRUE(connection->authenticated());
    EXPECT_TRUE(connection->connectionEstablished());
    // The exact list also shows that each event came once and that "established" came before
    // "authenticated".
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"established", "authenticated"}));
    EXPECT_TRUE(delegate->allOnMainThread());
}

// Each row runs one handshake on a connection, sink, extension and key pair of its own. Rows
// differ in how far the request gets: no answer at all, an error for a handshake that is not
// usable text, a failure once message 1 is processed, or success.
TEST_F(ExtensionConnectionTest, HandshakeRequestsThatFailAreAnsweredAsTheTableSays) {
    enum class Reply { none, genericError, failure, success };
    struct Case {
        const char* what;
        // A function rather than ready JSON, because message 1 has to come from the same extension
        // that later reads the reply.
        std::function<json(TestExtension&)> request;
        Reply reply;
        // Set for one row, whose message 1 is good, so that the missing keys are the sole cause of
        // its failure.
        bool noKeys = false;
    };
    const auto encoded = [](const QByteArray& bytes) { return platform::base64Encode(bytes).toStdString(); };
    const std::vector<Case> cases = {
        {"no payload", [](TestExtension&) { return json{{"type", "Handshake"}, {"id", 1}}; }, Reply::none},
        {"a null handshake", [](TestExtension&) { return handshakeRequest(1, {{"handshake", nullptr}}); }, Reply::none},
        {"a number", [](TestExtension&) { return handshakeRequest(1, {{"handshake", 42}}); }, Reply::genericError},
        {"no handshake member", [](TestExtension&) { return handshakeRequest(1, {{"other", "x"}}); }, Reply::genericError},
        {"an empty text", [](TestExtension&) { return handshakeRequest(1, {{"handshake", ""}}); }, Reply::genericError},
        {"only characters outside Base64", [](TestExtension&) { return handshakeRequest(1, {{"handshake", "!!*!"}}); },
         Reply::genericError},
        {"Base64 cut short", [](TestExtension&) { return handshakeRequest(1, {{"handshake", "QUJD\nRA"}}); },
         Reply::genericError},
        {"a message 1 of 31 bytes",
         [&](TestExtension& e) { return handshakeRequest(1, {{"handshake", encoded(e.message1().left(31))}}); },
         Reply::failure},
        {"no keys", [&](TestExtension& e) { return handshakeRequest(1, {{"handshake", encoded(e.message1())}}); },
         Reply::failure, true},
        {"Base64 wrapped with line breaks and spaces",
         [&](TestExtension& e) {
             // The later position is filled first, so that it is not shifted by the other
             // insertion. The line break goes in after 20 characters of the original text and the
             // space after 8. Decoding has to skip both, or message 1 would not come out whole.
             std::string text = encoded(e.message1());
             text.insert(20, "\r\n ");
             text.insert(8, " ");
             return handshakeRequest(1, {{"handshake", text}});
         },
         Reply::success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set before the connection is made and the request sent, so the handshake of this row
        // cannot see the keys of the row before. A default KeyPair means that the provider has no
        // keys.
        provider->setKeys(c.noKeys ? extension_testing::KeyPair{} : extension_testing::randomKeyPair());
        auto connection = makeConnection();
        FrameSink sink;
        delegate->sendStateMessagesTo(&sink);
        TestExtension extension;
        connection->processIncomingMessage(extension.plainFrame(c.request(extension)), sink.handler());
        if (c.reply == Reply::success) {
            ASSERT_TRUE(sink.waitForCount(3)) << "the reply and two state messages";
        } else {
            // A failing row may produce no frame at all, so there is no frame count to wait for;
            // the end of the command is awaited instead.
            ASSERT_TRUE(settle(*connection));
            testing_support::spinFor(10ms);  // lets a wrongly queued state message show
        }
        const auto frames = sink.frames();
        switch (c.reply) {
        case Reply::none: EXPECT_TRUE(frames.empty()); break;
        case Reply::genericError:
            ASSERT_EQ(frames.size(), 1u);
            // Both kinds of error have status 1 on the outside. They differ in the payload: this
            // one repeats the status inside, while a failed handshake sends an empty object.
            EXPECT_EQ(extension.readPlain(frames[0]),
                      (json{{"type", "Handshake"}, {"id", 1}, {"status", 1}, {"payload", {{"status", 1}}}}));
            break;
        case Reply::failure:
            ASSERT_EQ(frames.size(), 1u) << "no state messages follow a failed handshake";
            EXPECT_EQ(extension.readPlain(frames[0]),
                      (json{{"type", "Handshake"}, {"id", 1}, {"status", 1}, {"payload", json::object()}}));
            break;
        case Reply::success: EXPECT_EQ((*extension.readPlain(frames[0]))["status"], 0); break;
        }
        // An unusable request must leave the connection exactly as unauthenticated as before,
        // whether or not it was answered.
        EXPECT_EQ(connection->authenticated(), c.reply == Reply::success);
        EXPECT_EQ(connection->connectionEstablished(), c.reply == Reply::success);
        // The sink and the extension end with this round, but `connections` keeps the connection
        // until TearDown(). Stopping it here keeps it from writing to a sink that is gone and from
        // mixing with the next row.
        connection->stop();
    }
}

TEST_F(ExtensionConnectionTest, AFailedHandshakeLeavesTheConnectionOpenForANewOne) {
    provider->setKeys({});
    auto connection = makeConnection();
    FrameSink sink;
    TestExtension first;
    connection->processIncomingMessage(first.handshakeFrame(), sink.handler());
    ASSERT_TRUE(sink.waitForCount(1));
    EXPECT_EQ((*first.readPlain(sink.frames()[0]))["status"], 1);
    // A failed handshake reports nothing, not even "lost", since no channel was ever established.
    EXPECT_TRUE(delegate->events().empty());

    provider->setKeys(extension_testing::randomKeyPair());
    // Runs on the same connection and sink, where the failed reply is already frame 0;
    // authenticate() takes the new reply from position 1.
    authenticate(*connection, sink);
    EXPECT_EQ(delegate->events(), (std::vector<std::string>{"established", "authenticated"}));
}

TEST_F(ExtensionConnectionTest, WithoutAKeyProviderTheHandshakeFailsAndWithASilentOneItWaits) {
    // An empty provider pointer leads to an answer with status 1 at once, unlike the provider
    // below, which is there but stays silent.
    auto orphan = makeConnection({}, false);
    FrameSink orphanSink;
    TestExtension extension;
    orphan->processIncomingMessage(extension.handshakeFrame(), orphanSink.handler());
    ASSERT_TRUE(orphanSink.waitForCount(1));
    EXPECT_EQ((*extension.readPlain(orphanSink.frames()[0]))["status"], 1);

    provider->setAnswers(false);
    auto waiting = makeConnection();
    FrameSink sink;
    waiting->processIncomingMessage(TestExtension().handshakeFrame(), sink.handler());
    // The connection without a provider cannot have called this one, so the single call belongs to
    // `waiting`. From here on its handshake is known to be with the provider, which gives the
    // checks below their meaning.
    ASSERT_TRUE(testing_support::waitFor([&] { return provider->calls() == 1; }));
    // Nothing can answer now but the provider: no reply, no authentication, and the command keeps
    // its place among the connection's workers.
    EXPECT_EQ(sink.count(), 0u);
    EXPECT_FALSE(waiting->authenticated());
    EXPECT_EQ(waiting->commandCount(), 1u);
}

TEST_F(ExtensionConnectionTest, RequestsAreActedOnOnlyInTheFormTheirStateAllows) {
    auto connection = makeConnection();
    FrameSink sink;

    // An extension authenticated elsewhere can encrypt, but this channel cannot read it yet.
    auto elsewhere = authenticate(*makeConnection(), sink);
    TestExtension extension;
    for (const QString& frame : {elsewhere->encryptedFrame(request("GetDeviceID", 1)),
                                 extension.plainFrame(request("GetDeviceID", 2))}) {
        // The count is read straight after the call, without waiting: whether a request becomes a
        // command is settled inside processIncomingMessage().
        connection->processIncomingMessage(frame, sink.handler());
        EXPECT_EQ(connection->commandCount(), 0u) << "dropped before any command is made";
    }

    auto ours = authenticate(*connection, sink);
    // A plain request, an encrypted handshake, an unknown type, a type without a maker, bytes that
    // do not decrypt and text that is no frame. The list is built in order, so the encrypted
    // frames arrive in the order of their nonces. Frames that decrypt move the receiving nonce on
    // even though they are dropped, and junk must not move it, or request 7 below could not be
    // read.
    const std::vector<QString> dropped = {
        ours->plainFrame(request("GetDeviceID", 3)),
        ours->encryptedFrame(handshakeRequest(4, {{"handshake", "AAAA"}})),
        ours->encryptedFrame(request("NotAType", 5)),
        ours->encryptedFrame(request("PageStartLoading", 6)),
        QString::fromLatin1(platform::base64Encode(QByteArray(300000, '\x5a'))),
        QStringLiteral("not a frame"),
    };
    for (const QString& frame : dropped) {
        connection->processIncomingMessage(frame, sink.handler());
        EXPECT_EQ(connection->commandCount(), 0u);
    }
    EXPECT_TRUE(connection->authenticated());

    // A large request travels in several pieces and is answered encrypted, in step with the
    // frames that went before it.
    const auto answered = sink.count() + 1;
    connection->processIncomingMessage(
        ours->encryptedFrame(request("GetDeviceID", 7, {{"padding", std::string(200000, 'p')}})), sink.handler());
    ASSERT_TRUE(sink.waitForCount(answered));
    // The command supplied the deviceID alone; "initialAction" is added on the way out.
    EXPECT_EQ(ours->readEncrypted(sink.frames().back()),
              (json{{"type", "GetDeviceID"}, {"id", 7}, {"status", 0}, {"payload", {{"deviceID", "DEVICE"}, {"initialAction", 1}}}}));
    EXPECT_EQ(sink.count(), answered);
}

TEST_F(ExtensionConnectionTest, ARenewedHandshakeDeauthenticatesFirstAndReplacesTheCipherStates) {
    auto connection = makeConnection();
    FrameSink sink;
    auto first = authenticate(*connection, sink);

    TestExtension second;
    connection->processIncomingMessage(second.handshakeFrame(2), sink.handler());
    // Nothing waits between the call and this check, so the old authentication has to end within
    // processIncomingMessage() and not later on a worker.
    EXPECT_FALSE(connection->authenticated()) << "de-authenticated before the new handshake runs";
    ASSERT_TRUE(sink.waitForCount(2));
    // The reply to a renewed handshake is plain again, although the connection had keys when the
    // request came in: the new extension cannot know the old ones.
    auto reply = second.readPlain(sink.frames()[1]);
    ASSERT_TRUE(reply.has_value());
    ASSERT_TRUE(second.readMessage2(*platform::base64Decode((*reply)["payload"]["handshake"].get<std::string>())));
    ASSERT_TRUE(testing_support::waitFor([&] { return connection->authenticated(); }));
    // "lost" stands between the two pairs, so the delegate sees the old channel end before the new
    // one is established.
    EXPECT_EQ(delegate->events(),
              (std::vector<std::string>{"established", "authenticated", "lost", "established", "authenticated"}));
    EXPECT_TRUE(delegate->allOnMainThread()) << "the channel was stopped on a command worker";

    // Besides being dropped, this frame must not use up a receiving nonce of the new channel;
    // otherwise the second extension's request just below would fail to decrypt.
    connection->processIncomingMessage(first->encryptedFrame(request("GetDeviceID", 3)), sink.handler());
    EXPECT_EQ(connection->commandCount(), 0u) << "the first handshake's keys no longer decrypt";
    connection->processIncomingMessage(second.encryptedFrame(request("GetDeviceID", 4)), sink.handler());
    ASSERT_TRUE(sink.waitForCount(3));
    EXPECT_EQ((*second.readEncrypted(sink.frames()[2]))["id"], 4);
}

// The gate keeps commands from finishing, so the number that have entered it is the number of busy
// workers. Five requests are one more than the limit, which leaves exactly one waiting.
TEST_F(ExtensionConnectionTest, AtMostFourCommandsRunAtOnceInArrivalOrder) {
    auto connection = makeConnection();
    FrameSink sink;
    auto extension = authenticate(*connection, sink);
    const auto replies = sink.count();

    for (int id = 1; id <= 5; ++id) {
        connection->processIncomingMessage(extension->encryptedFrame(request("ShowExtensionWindow", id)), sink.handler());
    }
    ASSERT_TRUE(testing_support::waitFor([&] { return gate->started().size() == 4; }));
    // Room for a fifth to start wrongly; a correct queue never lets it.
    testing_support::waitFor([&] { return gate->started().size() == 5; }, 300ms);
    auto running = gate->started();
    std::sort(running.begin(), running.end());  // started in order, entered in any order
    EXPECT_EQ(running, (std::vector<int>{1, 2, 3, 4}));
    // Four at the gate and one waiting for a worker: the count includes both.
    EXPECT_EQ(connection->commandCount(), 5u);

    // One command leaves, its worker becomes free and the fifth may start. It is the last to
    // enter, so it stands at the back of the list.
    gate->release(1);
    ASSERT_TRUE(testing_support::waitFor([&] { return gate->started().size() == 5; }));
    EXPECT_EQ(gate->started().back(), 5);
    // Three of the first four and the fifth are still waiting. With the permit given above that
    // makes five for five commands.
    gate->release(4);
    ASSERT_TRUE(sink.waitForCount(replies + 5));
    EXPECT_EQ(gate->maxRunning(), 4);
    std::vector<int> ids;
    // Frames are read in the order of arrival because decryption depends on it, but the ids inside
    // may come in any order, as the commands finish independently. That is why they are sorted
    // before the comparison.
    for (std::size_t i = replies; i < replies + 5; ++i) {
        auto reply = extension->readEncrypted(sink.frames()[i]);
        ASSERT_TRUE(reply.has_value()) << "frame " << i << " is out of nonce order";
        ids.push_back((*reply)["id"].get<int>());
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3, 4, 5}));
}

// Replies produced by several workers compete with messages sent from the test's own thread. A
// nonce is taken when a frame is encrypted, so encrypting and handing over must not be interleaved
// between threads, or the extension meets a frame whose nonce is not next.
TEST_F(ExtensionConnectionTest, FramesFromWorkersAndTheMainQueueLeaveInNonceOrder) {
    auto connection = makeConnection();
    FrameSink sink;
    auto extension = authenticate(*connection, sink);
    const auto first = sink.count();

    // The two are tied together: a push goes with each id divisible by 3, that is 0, 3, ... 597,
    // which makes 200 for 600 requests. Change one and the other has to follow, or the wait below
    // asks for the wrong total.
    constexpr int kRequests = 600, kPushes = 200;
    for (int id = 0; id < kRequests; ++id) {
        connection->processIncomingMessage(extension->encryptedFrame(request("GetDeviceID", id)), sink.handler());
        if (id % 3 == 0) {
            connection->sendOutgoingMessage(CWBrowserExtensionOutgoingMessageType::enableStatistic, sink.handler());
        }
    }
    ASSERT_TRUE(sink.waitForCount(first + kRequests + kPushes));
    const auto frames = sink.frames();
    int answered = 0;
    // One frame out of place is enough to fail here, since the extension decrypts strictly by its
    // own count.
    for (std::size_t i = first; i < frames.size(); ++i) {
        auto message = extension->readEncrypted(frames[i]);
        ASSERT_TRUE(message.has_value()) << "frame " << i << " left out of nonce order";
        if ((*message)["type"] == "GetDeviceID") ++answered;
    }
    // With 800 frames awaited, this shows that no request went unanswered or was answered twice.
    EXPECT_EQ(answered, kRequests);
}

TEST_F(ExtensionConnectionTest, AfterStopRepliesAreDroppedAndTheChannelIsWiped) {
    auto connection = makeConnection();
    FrameSink sink;
    auto extension = authenticate(*connection, sink);
    const auto replies = sink.count();
    connection->processIncomingMessage(extension->encryptedFrame(request("ShowExtensionWindow", 1)), sink.handler());
    // The command has to be at the gate before stop(), so that the connection is stopped between a
    // request and its reply.
    ASSERT_TRUE(testing_support::waitFor([&] { return gate->started().size() == 1; }));

    connection->stop();
    // Checked without waiting: when stop() returns, the state is cleared and the delegate has
    // already been told.
    EXPECT_FALSE(connection->connectionEstablished());
    EXPECT_FALSE(connection->authenticated());
    EXPECT_EQ(delegate->events().back(), "lost");
    gate->release(1);
    // Wait for the command to end before counting; otherwise the count could be read before the
    // late reply had its chance to appear.
    ASSERT_TRUE(settle(*connection));
    EXPECT_EQ(sink.count(), replies) << "an encrypted reply without a channel is dropped";
}

TEST_F(ExtensionConnectionTest, TheDebugLogShowsRequestsWithoutTheirSecrets) {
    auto connection = makeConnection();
    FrameSink sink;
    auto extension = authenticate(*connection, sink);
    // Set after the handshake, so that the captured text covers the one request below, and put to
    // -1 right after it so that later tests do not inherit the 1.
    platform::setDebugLogsOverride(1);
    ::testing::internal::CaptureStderr();
    connection->processIncomingMessage(
        extension->encryptedFrame(request("GetDeviceID", 8, {{"domain", "shop.example"}, {"password", "hunter2"}})),
        sink.handler());
    // The capture ends as soon as the call returns, so the request has to be logged inside
    // processIncomingMessage() to be found.
    const std::string output = ::testing::internal::GetCapturedStderr();
    platform::setDebugLogsOverride(-1);
    EXPECT_NE(output.find("Incoming message: "), std::string::npos) << output;
    // The domain proves that the payload was logged. Without it, the missing password below could
    // just mean that nothing of the payload was written.
    EXPECT_NE(output.find("shop.example"), std::string::npos) << output;
    EXPECT_EQ(output.find("hunter2"), std::string::npos) << output;
    // The command may still be running, and its reply goes to the local sink, so it has to end
    // before the test does.
    settle(*connection);
}
