// The Noise layer: the published test vectors (cacophony) for every pattern it implements, with
// both roles and the transport messages that follow; then how it refuses what it must refuse.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include <sodium.h>

#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/extension/noise/handshake_state.h"
#include "tests/app/extension/support/test_files.h"

using namespace app::noise;
using Role = HandshakeState::Role;
using Action = HandshakeState::Action;

namespace {

constexpr const char* kNX = "Noise_NX_25519_ChaChaPoly_BLAKE2b";

// Decodes one hex field. An absent field gives an empty array instead of an exception, so callers
// tell an optional key apart with isEmpty().
QByteArray hex(const nlohmann::json& vector, const char* key) {
    if (!vector.contains(key)) return {};
    return QByteArray::fromHex(QByteArray::fromStdString(vector[key].get<std::string>()));
}

// Derives the X25519 public half by multiplying the base point. The private key must hold 32
// bytes, because libsodium receives a bare pointer and reads that many without a length check.
QByteArray publicKeyOf(const QByteArray& privateKey) {
    QByteArray publicKey(32, '\0');
    crypto_scalarmult_base(reinterpret_cast<unsigned char*>(publicKey.data()),
                           reinterpret_cast<const unsigned char*>(privateKey.constData()));
    return publicKey;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions only compile in functions
// returning void. On a refused name the failure is recorded and the caller gets nullptr.
std::unique_ptr<HandshakeState> make(const char* name, Role role) {
    auto state = HandshakeState::create(name, role);
    EXPECT_TRUE(state.hasValue());
    return state ? std::move(*state) : nullptr;
}

// Raw keys of 32 bytes each. The private half comes first, which the brace initialisation in
// randomNoiseKeyPair relies on.
struct NoiseKeyPair {
    QByteArray privateKey;
    QByteArray publicKey;
};

// Any 32 random bytes serve as an X25519 private key, since the scalar multiplication clamps the
// bits it needs fixed.
NoiseKeyPair randomNoiseKeyPair() {
    QByteArray privateKey(32, '\0');
    randombytes_buf(privateKey.data(), 32);
    return {privateKey, publicKeyOf(privateKey)};
}

// An NX responder with a fresh static key pair, started.
std::unique_ptr<HandshakeState> startedResponder() {
    auto responder = make(kNX, Role::responder);
    const auto keys = randomNoiseKeyPair();
    EXPECT_TRUE(responder->setLocalKeyPair(keys.privateKey, keys.publicKey).ok());
    EXPECT_TRUE(responder->start().ok());
    return responder;
}

}  // namespace

// Runs an initiator and a responder against each other for each vector, comparing every message
// with the published bytes and every decrypted payload with the original. Checking both ways
// matters: two sides sharing the same mistake would still understand each other, but would not
// match the vector.
TEST(NoiseVectors, EveryImplementedPatternReproducesThePublishedMessages) {
    QFile file(extension_testing::extensionTestFile("vectors-25519-chachapoly-blake2b.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const auto document = nlohmann::json::parse(file.readAll().toStdString());
    const auto& vectors = document.at("vectors");
    // Without a lower bound, an empty vector list would skip the loop.
    ASSERT_GE(vectors.size(), 5u);
    bool sawNX = false;

    for (const auto& vector : vectors) {
        const std::string name = vector.at("protocol_name");
        SCOPED_TRACE(name);
        // Remembers that NX was among the vectors; the other tests here rest mainly on that
        // pattern, so its absence must fail the test.
        sawNX = sawNX || name == kNX;
        auto initiator = make(name.c_str(), Role::initiator);
        auto responder = make(name.c_str(), Role::responder);
        ASSERT_TRUE(initiator && responder);

        ASSERT_TRUE(initiator->setPrologue(hex(vector, "init_prologue")).ok());
        ASSERT_TRUE(responder->setPrologue(hex(vector, "resp_prologue")).ok());
        // Ephemeral keys are normally random, which would make the ciphertext differ on every run.
        // Fixing them makes the output comparable byte for byte.
        ASSERT_TRUE(initiator->setFixedEphemeralKey(hex(vector, "init_ephemeral")).ok());
        ASSERT_TRUE(responder->setFixedEphemeralKey(hex(vector, "resp_ephemeral")).ok());
        // Static keys are set only where the vector has them, because setLocalKeyPair refuses
        // empty keys with invalidLength. The vector gives private halves, so the public ones are
        // derived.
        if (auto key = hex(vector, "init_static"); !key.isEmpty()) {
            ASSERT_TRUE(initiator->setLocalKeyPair(key, publicKeyOf(key)).ok());
        }
        if (auto key = hex(vector, "resp_static"); !key.isEmpty()) {
            ASSERT_TRUE(responder->setLocalKeyPair(key, publicKeyOf(key)).ok());
        }
        if (auto key = hex(vector, "init_remote_static"); !key.isEmpty()) {
            ASSERT_TRUE(initiator->setRemotePublicKey(key).ok());
        }
        ASSERT_TRUE(initiator->start().ok());
        ASSERT_TRUE(responder->start().ok());

        // Declared outside the message loop because the nonces inside the ciphers must carry on
        // from one transport message to the next.
        std::optional<HandshakeState::CipherPair> initiatorCiphers, responderCiphers;
        const auto& messages = vector.at("messages");
        for (std::size_t i = 0; i < messages.size(); ++i) {
            SCOPED_TRACE("message " + std::to_string(i));
            const QByteArray payload = hex(messages[i], "payload");
            const QByteArray expected = hex(messages[i], "ciphertext");
            // The sides alternate over the whole list, handshake and transport alike: messages 0,
            // 2 and 4 come from the initiator, 1 and 3 from the responder.
            const bool fromInitiator = i % 2 == 0;
            HandshakeState& sender = fromInitiator ? *initiator : *responder;
            HandshakeState& receiver = fromInitiator ? *responder : *initiator;
            // The sender's own state tells whether the handshake is still running, so the loop
            // needs no table of message counts per pattern.
            if (sender.action() == Action::writeMessage) {
                ASSERT_EQ(receiver.action(), Action::readMessage);
                auto written = sender.writeMessage(payload);
                ASSERT_TRUE(written.hasValue()) << noiseErrorName(written.error());
                EXPECT_EQ(written->toHex(), expected.toHex());
                auto read = receiver.readMessage(*written);
                ASSERT_TRUE(read.hasValue()) << noiseErrorName(read.error());
                EXPECT_EQ(*read, payload);
                continue;
            }
            // Reached first at the first transport message, and the split is done just once. For
            // NX, messages 0 and 1 are the handshake, so this runs at i = 2. Both sides must have
            // ended the handshake at the same point and agree on the hash.
            if (!initiatorCiphers) {
                ASSERT_EQ(initiator->action(), Action::split);
                ASSERT_EQ(responder->action(), Action::split);
                EXPECT_EQ(initiator->handshakeHash().toHex(), hex(vector, "handshake_hash").toHex());
                EXPECT_EQ(responder->handshakeHash().toHex(), hex(vector, "handshake_hash").toHex());
                auto a = initiator->split();
                auto b = responder->split();
                ASSERT_TRUE(a.hasValue() && b.hasValue());
                initiatorCiphers.emplace(std::move(*a));
                responderCiphers.emplace(std::move(*b));
                EXPECT_EQ(initiator->action(), Action::complete);
            }
            // One side's send cipher pairs with the other side's receive cipher, since each
            // direction has its own key and nonce counter.
            CipherState& send = fromInitiator ? initiatorCiphers->send : responderCiphers->send;
            CipherState& receive = fromInitiator ? responderCiphers->receive : initiatorCiphers->receive;
            auto encrypted = send.encryptWithAd(QByteArray(), payload);
            ASSERT_TRUE(encrypted.hasValue());
            EXPECT_EQ(encrypted->toHex(), expected.toHex());
            auto decrypted = receive.decryptWithAd(QByteArray(), *encrypted);
            ASSERT_TRUE(decrypted.hasValue());
            EXPECT_EQ(*decrypted, payload);
        }
        // A vector holding only handshake messages would never reach the hash comparison or the
        // split, so that counts as a failure.
        EXPECT_TRUE(initiatorCiphers.has_value()) << "the vector has no transport message";
    }
    EXPECT_TRUE(sawNX);
}

TEST(NoiseHandshake, ProtocolNamesOutsideTheImplementedSetAreRefused) {
    // Most names differ from a supported one in a single part: pattern, curve, cipher, hash, a
    // missing pattern, a psk modifier or the case of the prefix. A parser that ignored one part
    // would accept one of them.
    for (const char* name : {"", "Noise_IK_25519_ChaChaPoly_BLAKE2b", "Noise_NX_448_ChaChaPoly_BLAKE2b",
                             "Noise_NX_25519_AESGCM_BLAKE2b", "Noise_NX_25519_ChaChaPoly_SHA256",
                             "Noise__25519_ChaChaPoly_BLAKE2b", "Noise_NXpsk0_25519_ChaChaPoly_BLAKE2b",
                             "noise_NX_25519_ChaChaPoly_BLAKE2b"}) {
        SCOPED_TRACE(name);
        auto state = HandshakeState::create(name, Role::responder);
        ASSERT_FALSE(state.hasValue());
        EXPECT_EQ(state.error(), NoiseError::unknownProtocol);
    }
}

TEST(NoiseHandshake, StartRefusesMissingOrMismatchedKeys) {
    const auto keys = randomNoiseKeyPair();
    const auto other = randomNoiseKeyPair();
    struct Case {
        const char* what;
        QByteArray privateKey, publicKey;
        NoiseError setError;  // when the pair is refused
        bool accepted;
    };
    // The setError of the accepted row is never compared. In the second row both halves have the
    // right length, so only checking that they belong together can refuse it. left(31) is one byte
    // short, and the appended zero makes 33 bytes.
    const Case cases[] = {
        {"a matching pair", keys.privateKey, keys.publicKey, NoiseError::invalidState, true},
        {"another key's public half", keys.privateKey, other.publicKey, NoiseError::invalidKey, false},
        {"a short private key", keys.privateKey.left(31), keys.publicKey, NoiseError::invalidLength, false},
        {"a long public key", keys.privateKey, keys.publicKey + '\0', NoiseError::invalidLength, false},
        {"no keys at all", QByteArray(), QByteArray(), NoiseError::invalidLength, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto responder = make(kNX, Role::responder);
        EXPECT_TRUE(responder->needsLocalKeyPair());
        auto set = responder->setLocalKeyPair(c.privateKey, c.publicKey);
        EXPECT_EQ(set.ok(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(set.error(), c.setError);
        }
        // A refused pair must leave nothing behind: start() then reports the key as missing,
        // whatever the reason for the refusal was.
        auto started = responder->start();
        EXPECT_EQ(started.ok(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(started.error(), NoiseError::missingLocalKey);
        }
    }

    // The NX initiator has no static key; NK's needs the responder's in advance.
    auto nxInitiator = make(kNX, Role::initiator);
    EXPECT_FALSE(nxInitiator->needsLocalKeyPair());
    EXPECT_TRUE(nxInitiator->start().ok());
    auto nkInitiator = make("Noise_NK_25519_ChaChaPoly_BLAKE2b", Role::initiator);
    ASSERT_TRUE(nkInitiator->needsRemotePublicKey());
    auto started = nkInitiator->start();
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), NoiseError::missingRemoteKey);
}

TEST(NoiseHandshake, BadFirstMessagesFailTheResponderForGood) {
    struct Case {
        const char* what;
        QByteArray message;
        bool readFails;  // else the answer fails
        NoiseError error;
    };
    // 65536 is one byte over the limit. The all-zero key has a valid length and the first NX
    // message involves no Diffie-Hellman step, so reading succeeds. The fault only shows when the
    // responder computes a shared secret for its answer, which would come out as all zeros.
    const Case cases[] = {
        {"shorter than an ephemeral key", QByteArray(31, 'x'), true, NoiseError::invalidLength},
        {"empty", QByteArray(), true, NoiseError::invalidLength},
        {"over the message limit", QByteArray(65536, 'x'), true, NoiseError::invalidLength},
        {"an all-zero ephemeral key", QByteArray(32, '\0'), false, NoiseError::invalidPublicKey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto responder = startedResponder();
        auto read = responder->readMessage(c.message);
        if (c.readFails) {
            ASSERT_FALSE(read.hasValue());
            EXPECT_EQ(read.error(), c.error);
        } else {
            ASSERT_TRUE(read.hasValue());
            auto written = responder->writeMessage();
            ASSERT_FALSE(written.hasValue());
            EXPECT_EQ(written.error(), c.error);
        }
        EXPECT_EQ(responder->action(), Action::failed);
        // Once failed, the state stays failed: a further call reports invalidState, not the
        // original error again.
        EXPECT_EQ(responder->writeMessage().error(), NoiseError::invalidState);
    }
}

TEST(NoiseHandshake, TamperedAnswerFailsTheInitiatorAndTurnsAreEnforced) {
    auto responder = startedResponder();
    auto initiator = make(kNX, Role::initiator);
    ASSERT_TRUE(initiator->start().ok());

    // Out of turn: refused without spoiling the handshake.
    EXPECT_EQ(responder->writeMessage().error(), NoiseError::invalidState);
    // 96 bytes is the right length for an NX answer, so the refusal comes from the turn and not
    // from the size.
    EXPECT_EQ(initiator->readMessage(QByteArray(96, 'x')).error(), NoiseError::invalidState);
    EXPECT_EQ(initiator->split().error(), NoiseError::invalidState);
    EXPECT_EQ(responder->action(), Action::readMessage);

    auto first = initiator->writeMessage();
    ASSERT_TRUE(first.hasValue());
    EXPECT_EQ(first->size(), 32);
    ASSERT_TRUE(responder->readMessage(*first).hasValue());
    auto second = responder->writeMessage();
    ASSERT_TRUE(second.hasValue());
    // 32 bytes of ephemeral key, 32 + 16 for the encrypted static key and 16 for the payload tag
    // make 96.
    EXPECT_EQ(second->size(), 96) << "e, encrypted s with its tag, the tag of the empty payload";

    QByteArray tampered = *second;
    // Bytes 0 to 31 are the ephemeral key and 32 to 79 the encrypted static key with its tag, so
    // index 40 alters ciphertext that the first tag covers.
    tampered[40] = static_cast<char>(tampered[40] ^ 0x01);  // inside the encrypted static key
    auto read = initiator->readMessage(tampered);
    ASSERT_FALSE(read.hasValue());
    EXPECT_EQ(read.error(), NoiseError::macFailure);
    EXPECT_EQ(initiator->action(), Action::failed);
}

TEST(NoiseHandshake, MessagesAreLimitedTo65535Bytes) {
    // Message 1 of NX carries the payload in the clear after the 32-byte key.
    auto fits = make(kNX, Role::initiator);
    ASSERT_TRUE(fits->start().ok());
    // 65503 bytes of payload plus the 32-byte key give exactly 65535. The second initiator sends
    // one byte more, 65536 in total, and is refused.
    EXPECT_TRUE(fits->writeMessage(QByteArray(65535 - 32, 'p')).hasValue());
    auto tooLong = make(kNX, Role::initiator);
    ASSERT_TRUE(tooLong->start().ok());
    auto written = tooLong->writeMessage(QByteArray(65535 - 31, 'p'));
    ASSERT_FALSE(written.hasValue());
    EXPECT_EQ(written.error(), NoiseError::invalidLength);
}

TEST(NoiseCipherState, LimitsOfLengthAndNonce) {
    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    // Both ciphers share one key and start at nonce 0, so what one encrypts the other can decrypt
    // as long as their counters agree.
    CipherState sender(key), receiver(key);

    // The limit covers the 16-byte tag: 65519 + 16 = 65535 fits, while 65520 + 16 = 65536 does
    // not.
    EXPECT_TRUE(sender.encryptWithAd(QByteArray(), QByteArray(65535 - 16, 'a')).hasValue());
    EXPECT_EQ(sender.encryptWithAd(QByteArray(), QByteArray(65535 - 15, 'a')).error(), NoiseError::invalidLength);
    EXPECT_EQ(sender.nonce(), 1u) << "a refused message uses no nonce";

    // A failed decryption leaves the nonce, so the next genuine message still decrypts.
    CipherState fresh(key);
    // A new cipher is needed because sender already stands at nonce 1, while receiver still
    // expects a message encrypted under nonce 0.
    auto message = fresh.encryptWithAd(QByteArray(), "hello");
    ASSERT_TRUE(message.hasValue());
    QByteArray tampered = *message;
    tampered[0] = static_cast<char>(tampered[0] ^ 0x80);
    EXPECT_EQ(receiver.decryptWithAd(QByteArray(), tampered).error(), NoiseError::macFailure);
    // 15 bytes cannot even hold the tag, so this is reported as a length error before
    // authentication comes into question.
    EXPECT_EQ(receiver.decryptWithAd(QByteArray(), QByteArray(15, 'x')).error(), NoiseError::invalidLength);
    EXPECT_EQ(receiver.nonce(), 0u);
    auto decrypted = receiver.decryptWithAd(QByteArray(), *message);
    ASSERT_TRUE(decrypted.hasValue());
    EXPECT_EQ(*decrypted, QByteArray("hello"));

    // The last nonce, 2^64 - 1, is never used.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    CipherState late(key);
    // Starts at 2^64 - 2, the last usable nonce. The first encryption succeeds and moves the
    // counter to 2^64 - 1, where the second must be refused instead of wrapping to 0 and reusing
    // nonces under the same key.
    late.setNonce(kMax - 1);
    EXPECT_TRUE(late.encryptWithAd(QByteArray(), "x").hasValue());
    EXPECT_EQ(late.encryptWithAd(QByteArray(), "x").error(), NoiseError::nonceExhausted);
}
