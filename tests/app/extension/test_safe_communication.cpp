// The extension channel: the responder handshake with the user's key pair, the piece format of
// the transport, and its errors, against the extension's side written in the test support.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/extension/safe_communication.h"
#include "tests/app/extension/support/extension_fakes.h"
#include "tests/support/qt_wait.h"

using namespace app;
using extension_testing::FakeKeysProvider;
using extension_testing::TestExtension;
using noise::NoiseError;

namespace {

// Notes each delegate call together with what handshakeCompleted() said at that moment. The
// handshake helper adds its own "answered" to the same list, so one comparison checks both the
// order of the calls and the channel's state during each of them.
class ChannelEvents final : public CWSafeCommunicationDelegate {
public:
    void safeCommunicationDidCompleteHandshake(CWSafeCommunication& channel) override {
        // The channel must have its states in place before it reports completion; "completed
        // without state" in a failed comparison means that it reported too early.
        events.push_back(channel.handshakeCompleted() ? "completed" : "completed without state");
    }
    void safeCommunicationDidStop(CWSafeCommunication& channel) override {
        // The reverse rule holds for stopping: the states must be gone before the delegate hears
        // of it, so the tests expect plain "stopped".
        events.push_back(channel.handshakeCompleted() ? "stopped with state" : "stopped");
    }
    std::vector<std::string> events;  // main thread only in these tests
};

// GoogleTest makes a new fixture for each test, so keys, channel and events never carry over from
// one test to the next. Within a test the cases of a loop do share them.
class SafeCommunicationTest : public ::testing::Test {
protected:
    void SetUp() override { channel->setDelegate(events); }

    // Runs the handshake and waits for its completion, recording it among the events.
    std::optional<platform::Expected<QByteArray, platform::Error>> handshake(const QByteArray& message1) {
        // Stays empty until the completion runs, which keeps "no answer came" apart from an answer
        // that holds an error.
        std::optional<platform::Expected<QByteArray, platform::Error>> result;
        channel->processHandshake(message1, [&](platform::Expected<QByteArray, platform::Error> answer) {
            events->events.push_back("answered");
            result.emplace(std::move(answer));
        });
        // The answer may come after processHandshake has returned, so the helper waits for it
        // instead of reading the result at once.
        testing_support::waitFor([&] { return result.has_value(); });
        return result;
    }
    // A completed handshake with a new extension.
    std::unique_ptr<TestExtension> connect() {
        auto extension = std::make_unique<TestExtension>();
        auto answer = handshake(extension->message1());
        // EXPECT and not ASSERT: a failed ASSERT returns without a value, which a function
        // returning a pointer cannot do. Hence the second check before the answer is read.
        EXPECT_TRUE(answer && answer->hasValue());
        if (answer && answer->hasValue()) {
            EXPECT_TRUE(extension->readMessage2(**answer));
        }
        return extension;
    }

    // Must stay declared before the channel: members are initialized in the order of declaration,
    // and the channel's initializer uses the provider.
    std::shared_ptr<FakeKeysProvider> provider = std::make_shared<FakeKeysProvider>();
    std::shared_ptr<CWSafeCommunication> channel = CWSafeCommunication::createServer(provider);
    std::shared_ptr<ChannelEvents> events = std::make_shared<ChannelEvents>();
};

std::string description(const platform::Error& error) { return error.text; }

}  // namespace

TEST_F(SafeCommunicationTest, HandshakeAnswersWithTheUsersKeyAndOpensBothDirections) {
    TestExtension extension;
    auto answer = handshake(extension.message1());
    ASSERT_TRUE(answer && answer->hasValue()) << description(answer->error());
    // 32 bytes of ephemeral key, 32 + 16 of encrypted static key with its tag, and 16 for the tag
    // of the empty payload: 32 + 48 + 16 = 96.
    EXPECT_EQ((*answer)->size(), 96) << "ephemeral key, encrypted static key with its tag, tag of the empty payload";
    ASSERT_TRUE(extension.readMessage2(**answer));
    // The extension learns this key from message 2 alone, so equality shows that the channel
    // answered with the user's key pair.
    EXPECT_EQ(extension.responderStaticKey(), provider->keys().publicKey);
    EXPECT_TRUE(channel->handshakeCompleted());
    EXPECT_EQ(events->events, (std::vector<std::string>{"completed", "answered"}));

    auto toExtension = channel->encryptData("to the extension");
    ASSERT_TRUE(toExtension.hasValue());
    EXPECT_EQ(extension.decrypt(*toExtension), QByteArray("to the extension"));
    auto fromExtension = channel->decryptData(extension.encrypt("to the application"));
    ASSERT_TRUE(fromExtension.hasValue());
    EXPECT_EQ(*fromExtension, QByteArray("to the application"));
}

// A piece holds up to 65500 bytes of plaintext and grows by a tag of 16 to 65516, which stays
// below the 65535 bytes that Noise allows for one message.
TEST_F(SafeCommunicationTest, MessagesTravelInPiecesOf65500Bytes) {
    auto extension = connect();
    struct Case {
        qsizetype plaintext;
        qsizetype ciphertext;
    };
    // The sizes lie on both sides of each piece boundary. 131001 bytes make pieces of 65500, 65500
    // and 1, so three tags are added: 131001 + 48 = 131049. Empty data makes no piece, hence no
    // tag either.
    const Case cases[] = {
        {0, 0}, {1, 17}, {65500, 65516}, {65501, 65533}, {131000, 131032}, {131001, 131049},
    };
    // All cases run over one connection, so the nonces go on counting from case to case. The sides
    // stay in step because every message made here is also decrypted once, in order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plaintext);
        QByteArray plaintext(c.plaintext, Qt::Uninitialized);
        // The pattern repeats every 256 bytes, and 65500 is not a multiple of that: byte 0 is 0
        // while byte 65500 is 4. Pieces that were swapped or repeated would therefore show in the
        // comparison.
        for (qsizetype i = 0; i < plaintext.size(); ++i) plaintext[i] = static_cast<char>(i * 7);

        auto sent = channel->encryptData(plaintext);
        ASSERT_TRUE(sent.hasValue());
        EXPECT_EQ(sent->size(), c.ciphertext);
        EXPECT_EQ(extension->decrypt(*sent), plaintext);

        // The extension's pieces are cut at 65516 bytes on the way in (65533 = 65516 + 17).
        const QByteArray received = extension->encrypt(plaintext);
        EXPECT_EQ(received.size(), c.ciphertext);
        auto read = channel->decryptData(received);
        ASSERT_TRUE(read.hasValue()) << description(read.error());
        EXPECT_EQ(*read, plaintext);
    }
}

TEST_F(SafeCommunicationTest, BadCiphertextsFailWithCodeThree) {
    struct Case {
        const char* what;
        std::function<QByteArray(TestExtension&)> make;
        NoiseError error;
    };
    // The second case cuts 65533 bytes down to 65526: the first piece is whole and the last has 10
    // bytes, fewer than the 16 of a tag.
    const std::vector<Case> cases = {
        {"a flipped bit",
         [](TestExtension& e) {
             QByteArray c = e.encrypt("message");
             // The ciphertext is 7 + 16 = 23 bytes long, so byte 3 lies in the encrypted text and
             // not in the tag; the tag must still catch the change.
             c[3] = static_cast<char>(c[3] ^ 0x10);
             return c;
         },
         NoiseError::macFailure},
        {"a last piece shorter than the tag",
         [](TestExtension& e) { return e.encrypt(QByteArray(65501, 'x')).left(65516 + 10); },
         NoiseError::invalidLength},
        {"a message under the extension's next nonce",
         [](TestExtension& e) {
             // The result is dropped on purpose. Encrypting moves the extension on to nonce 1
             // while the channel still expects nonce 0, so "next" cannot be authenticated.
             e.encrypt("lost on the way");
             return e.encrypt("next");
         },
         NoiseError::macFailure},
    };
    // Declared outside the loop because the check after it needs the last case's extension. That
    // one encrypts "later" under nonce 2, which the channel has not reached.
    std::unique_ptr<TestExtension> extension;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new handshake for each case gives both sides fresh nonces; otherwise the failure of
        // one case could cause that of the next.
        extension = connect();
        auto read = channel->decryptData(c.make(*extension));
        ASSERT_FALSE(read.hasValue());
        EXPECT_EQ(read.error(), safeCommunicationError::library(safeCommunicationError::Code::decryption, c.error));
        EXPECT_EQ(description(read.error()),
                  "Safe Communication: Decryption Failed. Error Code " + std::to_string(noise::noiseErrorCode(c.error)));
    }
    // The channel keeps its states: once the sides' nonces are out of step, later messages
    // fail as well.
    EXPECT_FALSE(channel->decryptData(extension->encrypt("later")).hasValue());
}

TEST_F(SafeCommunicationTest, NothingIsEncryptedOrDecryptedOutsideACompletedHandshake) {
    // A failed ASSERT in here leaves only the lambda, so the rest of the test still runs.
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        auto encrypted = channel->encryptData("x");
        ASSERT_FALSE(encrypted.hasValue());
        EXPECT_EQ(description(encrypted.error()), "Safe Communication: Encryption Failed. Handshake isn't completed");
        // 17 bytes are a well-formed piece of one byte and its tag, so the missing handshake is
        // the only reason left to refuse it.
        auto decrypted = channel->decryptData(QByteArray(17, 'x'));
        ASSERT_FALSE(decrypted.hasValue());
        EXPECT_EQ(description(decrypted.error()), "Safe Communication: Decryption Failed. Handshake isn't completed");
    };
    check("before a handshake");
    connect();
    channel->stop();
    EXPECT_FALSE(channel->handshakeCompleted());
    EXPECT_EQ(events->events.back(), "stopped");
    check("after stop");
}

TEST_F(SafeCommunicationTest, ASecondHandshakeReplacesBothCipherStates) {
    auto first = connect();
    // Never decrypted before the second handshake. It is the first message under its key, so a
    // wrong nonce cannot explain the failure below, only the replaced key.
    const QByteArray underFirst = first->encrypt("sent under the first handshake");
    events->events.clear();

    auto second = connect();
    // A handshake on a completed channel first drops the old states and reports that, then
    // completes and answers.
    EXPECT_EQ(events->events, (std::vector<std::string>{"stopped", "completed", "answered"}));
    EXPECT_FALSE(channel->decryptData(underFirst).hasValue());
    auto toSecond = channel->encryptData("hello");
    ASSERT_TRUE(toSecond.hasValue());
    EXPECT_FALSE(first->decrypt(*toSecond).has_value());
    EXPECT_EQ(second->decrypt(*toSecond), QByteArray("hello"));
}

TEST_F(SafeCommunicationTest, FailedHandshakesLeaveNoCipherStates) {
    const auto keys = provider->keys();
    const auto other = extension_testing::randomKeyPair();
    struct Case {
        const char* what;
        extension_testing::KeyPair keys;
        std::function<QByteArray(TestExtension&)> message1;
        std::string error;
    };
    const auto validMessage1 = [](TestExtension& e) { return e.message1(); };
    // The key cases send a valid message 1 and the message cases keep the valid key pair, so each
    // case has one thing wrong. 31 bytes are one short of an ephemeral key.
    const std::vector<Case> cases = {
        {"no keys", {QByteArray(), QByteArray()}, validMessage1, "Safe Communication: Handshake Failed. No Keys"},
        {"keys that do not belong together", {other.publicKey, keys.privateKey}, validMessage1,
         "Safe Communication: Handshake Failed. Error Code 4"},
        {"only a public key", {keys.publicKey, QByteArray()}, validMessage1,
         "Safe Communication: Handshake Failed. Error Code 4"},
        {"a message 1 of 31 bytes", keys, [](TestExtension& e) { return e.message1().left(31); },
         "Safe Communication: Handshake Failed. Error Code 3"},
        {"an all-zero ephemeral key", keys, [](TestExtension&) { return QByteArray(32, '\0'); },
         "Safe Communication: Handshake Failed. Error Code 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        connect();  // a completed channel first: the failure must not leave its states behind
        // Only after connect(), which needs the valid pair to succeed.
        provider->setKeys(c.keys);
        events->events.clear();
        TestExtension extension;
        auto answer = handshake(c.message1(extension));
        ASSERT_TRUE(answer.has_value());
        ASSERT_FALSE(answer->hasValue());
        EXPECT_TRUE(answer->error().is(safeCommunicationError::kDomain, static_cast<int>(safeCommunicationError::Code::handshake)));
        EXPECT_EQ(description(answer->error()), c.error);
        EXPECT_FALSE(channel->handshakeCompleted());
        EXPECT_FALSE(channel->encryptData("x").hasValue());
        // The old states are dropped even though the new handshake fails, and no "completed" comes
        // between.
        EXPECT_EQ(events->events, (std::vector<std::string>{"stopped", "answered"}));
        // The next case begins with connect() again and needs the valid pair back.
        provider->setKeys(keys);
    }
}

TEST_F(SafeCommunicationTest, WithoutAKeyProviderTheHandshakeFailsAtOnce) {
    // An empty weak pointer can't be locked, just like that of a provider already destroyed.
    auto orphan = CWSafeCommunication::createServer(std::weak_ptr<CWEncryptionClientKeysProvider>());
    TestExtension extension;
    std::optional<platform::Expected<QByteArray, platform::Error>> result;
    // Called directly and not through the fixture's helper, whose waiting would hide an answer
    // that came late.
    orphan->processHandshake(extension.message1(), [&](auto answer) { result.emplace(std::move(answer)); });
    ASSERT_TRUE(result.has_value()) << "completed before processHandshake returned";
    ASSERT_FALSE(result->hasValue());
    EXPECT_EQ(result->error(), safeCommunicationError::noKeys());
}
