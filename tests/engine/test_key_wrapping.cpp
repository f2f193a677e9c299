/*
 * Exercises the asynchronous key operations of EncryptionKeyGenerator against real libsodium:
 * making a client key, wrapping it under a password and a master secret, and unwrapping it again.
 * Each asynchronous call gets a success and a failure handler from a KeyOutcome, which the test
 * then waits on; the helpers expect exactly one handler to have run, away from the waiting thread.
 * Tests go from generate to wrap to unwrap, since each step needs the result of the one before.
 * Tables of damaged or unusable inputs must end in the failure handler. The last part checks both
 * directions against fixed values computed elsewhere.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/bytes.h"
#include "engine/crypto/encryption_key_generator.h"
#include "tests/support/qt_wait.h"

using engine::EncryptionClientKey;
using engine::EncryptionKeyGenerator;
using engine::EncryptionServerKey;
using shared::Bytes;

namespace {

// The libsodium minimums keep Argon2 fast in tests.
constexpr std::uint64_t kWrapOps = crypto_pwhash_OPSLIMIT_MIN;
constexpr std::uint64_t kWrapMem = crypto_pwhash_MEMLIMIT_MIN;

// Records which handler ran, how often and on which thread.
template <typename T>
class KeyOutcome {
public:
    // The lambda holds its own reference to the state, not to the KeyOutcome. A handler that runs
    // after a timed-out test has destroyed its KeyOutcome therefore still writes to live memory. A
    // second call would replace the value, but the count of two gives it away.
    std::function<void(T)> success() {
        return [s = state_](T value) {
            std::lock_guard lock(s->mutex);
            ++s->successes;
            s->value.emplace(std::move(value));
            s->thread = std::this_thread::get_id();
        };
    }
    std::function<void()> failure() {
        return [s = state_] {
            std::lock_guard lock(s->mutex);
            ++s->failures;
            s->thread = std::this_thread::get_id();
        };
    }
    // Pumps the main loop until a handler ran.
    bool wait() {
        // Either handler ends the wait, so callers have to look at the counts to learn which one
        // ran. The lock is needed because the handler writes from another thread while this one
        // polls.
        return testing_support::waitFor([s = state_] {
            std::lock_guard lock(s->mutex);
            return s->successes + s->failures > 0;
        });
    }
    int successes() const { return locked([](auto& s) { return s.successes; }); }
    int failures() const { return locked([](auto& s) { return s.failures; }); }
    std::thread::id thread() const { return locked([](auto& s) { return s.thread; }); }
    // Needs a success first, because an empty optional is dereferenced otherwise. expectSuccess
    // checks the count before it calls this.
    T value() const { return locked([](auto& s) { return *s.value; }); }

private:
    struct State {
        std::mutex mutex;
        int successes = 0;
        int failures = 0;
        std::optional<T> value;
        std::thread::id thread;
    };
    // Plain auto drops references, so the result is copied out while the lock is still held and
    // nothing points into the state afterwards.
    template <typename F>
    auto locked(F f) const {
        std::lock_guard lock(state_->mutex);
        return f(*state_);
    }
    // Copies of a KeyOutcome share one state, so one state has to belong to one call for the
    // counts to mean anything.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Expects exactly one call of the success handler, off the calling (main) thread.
template <typename T>
T expectSuccess(KeyOutcome<T>& outcome) {
    EXPECT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.failures(), 0);
    EXPECT_EQ(outcome.successes(), 1);
    // If no handler ran, the stored id is the default one, which equals no running thread. This
    // line then passes, and the wait and the count report the problem.
    EXPECT_NE(outcome.thread(), std::this_thread::get_id());
    // GoogleTest reports the exception as this test's failure; there is no value to go on with.
    if (outcome.successes() == 0) throw std::runtime_error("the success handler was not called");
    return outcome.value();
}

// The counterpart of expectSuccess. It uses only EXPECT checks and never throws, so a loop over
// cases goes on to the next row after a mismatch.
template <typename T>
void expectFailure(KeyOutcome<T>& outcome) {
    EXPECT_TRUE(outcome.wait());
    EXPECT_EQ(outcome.successes(), 0);
    EXPECT_EQ(outcome.failures(), 1);
    EXPECT_NE(outcome.thread(), std::this_thread::get_id());
}

// Turns the asynchronous call into a blocking one. If no key arrives, the exception from
// expectSuccess ends the test before anything uses a missing key.
EncryptionClientKey generate(EncryptionKeyGenerator& generator) {
    KeyOutcome<EncryptionClientKey> outcome;
    generator.generateClientKey(outcome.success(), outcome.failure());
    return expectSuccess(outcome);
}

EncryptionServerKey wrap(EncryptionKeyGenerator& generator, const EncryptionClientKey& key, const Bytes& password, const Bytes& secret) {
    KeyOutcome<EncryptionServerKey> outcome;
    generator.encryptClientKey(key, password, secret, outcome.success(), outcome.failure());
    return expectSuccess(outcome);
}

const Bytes kWrapPassword = engine::passwordBytes(QStringLiteral("correct horse"));
// Sixteen bytes is the master secret length that wrapping and unwrapping take. The failure tables
// below use 15, 17 and no bytes as refused lengths.
const Bytes kSecret = Bytes(16, 0x5a);

}  // namespace

TEST(EncryptionKeyGenerator, GeneratesAKeyPairWithItsMacSecret) {
    EncryptionKeyGenerator generator(kWrapOps, kWrapMem);
    EncryptionClientKey key = generate(generator);
    // This has to hold before the next step, because libsodium reads a full 32-byte private key
    // through a bare pointer and cannot see a shorter buffer.
    ASSERT_TRUE(key.hasUsableLengths());
    unsigned char derived[crypto_scalarmult_BYTES];
    // Recomputes the public key from the private key, which proves that the two belong together
    // and are not just of the right size.
    ASSERT_EQ(crypto_scalarmult_base(derived, key.masterPrivateKey().data()), 0);
    EXPECT_EQ(Bytes(derived, derived + sizeof derived), key.masterPublicKey());
    EXPECT_FALSE(generate(generator) == key);
}

TEST(EncryptionKeyGenerator, WrapsAndUnwrapsToTheSameKey) {
    EncryptionKeyGenerator generator(kWrapOps, kWrapMem);
    EncryptionClientKey key = generate(generator);
    EncryptionServerKey first = wrap(generator, key, kWrapPassword, kSecret);
    EncryptionServerKey second = wrap(generator, key, kWrapPassword, kSecret);

    // A secret box is a 16-byte tag plus the encrypted data, so a 32-byte private key or MAC
    // secret becomes 16 + 32 = 48 bytes.
    EXPECT_EQ(first.encryptedMasterPrivateKey().size(), 48u);
    EXPECT_EQ(first.encryptedMacSecret().size(), 48u);
    EXPECT_EQ(first.masterNonce().size(), 24u);
    EXPECT_EQ(first.macNonce().size(), 24u);
    // Both boxes are sealed under the same wrapping key, and a secret box nonce must not be used
    // twice with one key.
    EXPECT_NE(first.masterNonce(), first.macNonce());
    EXPECT_EQ(first.masterPublicKey(), key.masterPublicKey());
    EXPECT_EQ(first.operationsLimit(), static_cast<std::int64_t>(kWrapOps));
    EXPECT_EQ(first.memoryLimit(), static_cast<std::int64_t>(kWrapMem));
    // Fresh nonces on every wrap.
    EXPECT_NE(first.masterNonce(), second.masterNonce());
    EXPECT_NE(first.encryptedMasterPrivateKey(), second.encryptedMasterPrivateKey());
    EXPECT_NE(first.encryptedMacSecret(), second.encryptedMacSecret());

    // Each wrap has to open with its own nonces, although both came from the same key, password
    // and secret.
    for (const auto* server : {&first, &second}) {
        KeyOutcome<EncryptionClientKey> outcome;
        generator.decryptServerKey(*server, kWrapPassword, kSecret, outcome.success(), outcome.failure());
        EXPECT_TRUE(expectSuccess(outcome) == key);
    }
}

TEST(EncryptionKeyGenerator, UnwrapsWithTheLimitsOfTheServerKey) {
    // The two generators differ in both limits. If unwrapping used its own limits and not those
    // stored in the server key, it would derive another wrapping key and the boxes would not open.
    EncryptionKeyGenerator wrapping(kWrapOps + 1, kWrapMem * 2);
    EncryptionKeyGenerator unwrapping(kWrapOps, kWrapMem);
    EncryptionClientKey key = generate(wrapping);
    EncryptionServerKey server = wrap(wrapping, key, kWrapPassword, kSecret);
    KeyOutcome<EncryptionClientKey> outcome;
    unwrapping.decryptServerKey(server, kWrapPassword, kSecret, outcome.success(), outcome.failure());
    EXPECT_TRUE(expectSuccess(outcome) == key);
}

TEST(EncryptionKeyGenerator, UnwrapFailsOnWrongInputsAndDamagedKeys) {
    EncryptionKeyGenerator generator(kWrapOps, kWrapMem);
    EncryptionClientKey key = generate(generator);
    EncryptionServerKey good = wrap(generator, key, kWrapPassword, kSecret);
    // Serves only as a source of a valid public key that does not match the wrapped private key.
    EncryptionClientKey other = generate(generator);

    // Takes its argument by value, so the original stays intact. Flipping the lowest bit always
    // gives a different byte; the index must lie inside the buffer.
    auto changedByte = [](Bytes b, std::size_t at) {
        b[at] ^= 0x01;
        return b;
    };
    // Rebuilds a server key from separate fields, so that a row can replace one of them and take
    // the rest from the good key.
    auto withFields = [&](Bytes encPriv, Bytes encMac, Bytes pub, Bytes masterNonce, Bytes macNonce, std::int64_t ops, std::int64_t mem) {
        return EncryptionServerKey(std::move(encPriv), std::move(encMac), std::move(pub), std::move(masterNonce), std::move(macNonce), ops,
                                   mem);
    };
    const auto ops = good.operationsLimit();
    const auto mem = good.memoryLimit();
    const auto& g = good;

    struct Case {
        const char* name;
        EncryptionServerKey server;
        Bytes password;
        Bytes secret;
    };
    // Apart from the row of empty fields, each row spoils one aspect of a key that otherwise
    // unwraps. Byte 40 of the private key box lies past the 16-byte tag, in the encrypted data,
    // while byte 0 of the MAC secret box is in the tag itself; both must be noticed. With another
    // pair's public key both boxes still open, so the failure has to come from comparing the
    // public key with the private one. Limits of ops + 1 are valid but derive a different wrapping
    // key, whereas 0 operations is below libsodium's minimum.
    const std::vector<Case> cases = {
        {"one password byte changed", good, changedByte(kWrapPassword, 3), kSecret},
        {"another master secret", good, kWrapPassword, changedByte(kSecret, 15)},
        {"master secret of 15 bytes", good, kWrapPassword, Bytes(kSecret.begin(), kSecret.end() - 1)},
        {"empty master secret", good, kWrapPassword, Bytes{}},
        {"public key of another pair",
         withFields(g.encryptedMasterPrivateKey(), g.encryptedMacSecret(), other.masterPublicKey(), g.masterNonce(), g.macNonce(), ops, mem),
         kWrapPassword, kSecret},
        {"public key of 31 bytes",
         withFields(g.encryptedMasterPrivateKey(), g.encryptedMacSecret(), Bytes(31, 1), g.masterNonce(), g.macNonce(), ops, mem), kWrapPassword,
         kSecret},
        {"private key box tampered",
         withFields(changedByte(g.encryptedMasterPrivateKey(), 40), g.encryptedMacSecret(), g.masterPublicKey(), g.masterNonce(), g.macNonce(),
                    ops, mem),
         kWrapPassword, kSecret},
        {"mac secret box tampered",
         withFields(g.encryptedMasterPrivateKey(), changedByte(g.encryptedMacSecret(), 0), g.masterPublicKey(), g.masterNonce(), g.macNonce(),
                    ops, mem),
         kWrapPassword, kSecret},
        {"nonces swapped",
         withFields(g.encryptedMasterPrivateKey(), g.encryptedMacSecret(), g.masterPublicKey(), g.macNonce(), g.masterNonce(), ops, mem),
         kWrapPassword, kSecret},
        {"short nonce",
         withFields(g.encryptedMasterPrivateKey(), g.encryptedMacSecret(), g.masterPublicKey(), Bytes(8, 0), g.macNonce(), ops, mem),
         kWrapPassword, kSecret},
        {"truncated box",
         withFields(Bytes(g.encryptedMasterPrivateKey().begin(), g.encryptedMasterPrivateKey().begin() + 10), g.encryptedMacSecret(),
                    g.masterPublicKey(), g.masterNonce(), g.macNonce(), ops, mem),
         kWrapPassword, kSecret},
        {"empty fields", withFields({}, {}, {}, {}, {}, ops, mem), kWrapPassword, kSecret},
        {"other limits", withFields(g.encryptedMasterPrivateKey(), g.encryptedMacSecret(), g.masterPublicKey(), g.masterNonce(), g.macNonce(),
                                    ops + 1, mem),
         kWrapPassword, kSecret},
        {"negative limits", withFields(g.encryptedMasterPrivateKey(), g.encryptedMacSecret(), g.masterPublicKey(), g.masterNonce(),
                                       g.macNonce(), -1, -1),
         kWrapPassword, kSecret},
        {"limits libsodium refuses", withFields(g.encryptedMasterPrivateKey(), g.encryptedMacSecret(), g.masterPublicKey(), g.masterNonce(),
                                                g.macNonce(), 0, mem),
         kWrapPassword, kSecret},
        {"memory limit beyond any machine", withFields(g.encryptedMasterPrivateKey(), g.encryptedMacSecret(), g.masterPublicKey(),
                                                       g.masterNonce(), g.macNonce(), ops, std::numeric_limits<std::int64_t>::max()),
         kWrapPassword, kSecret},
    };
    for (const auto& c : cases) {
        // Adds the row's name to every failure message, since all rows share the same checks.
        SCOPED_TRACE(c.name);
        KeyOutcome<EncryptionClientKey> outcome;
        // One generator serves all the rows, so it must keep answering after earlier calls have
        // failed.
        generator.decryptServerKey(c.server, c.password, c.secret, outcome.success(), outcome.failure());
        expectFailure(outcome);
    }
}

TEST(EncryptionKeyGenerator, WrapFailsOnInputsItCannotUse) {
    EncryptionKeyGenerator generator(kWrapOps, kWrapMem);
    EncryptionClientKey key = generate(generator);
    struct Case {
        const char* name;
        std::uint64_t ops, mem, derivedLength;
        EncryptionClientKey key;
        Bytes secret;
    };
    // The server record stores limits as signed 64-bit numbers, whose largest value is 2^63 - 1,
    // so 1 << 63 is the first value that does not fit. A secret box key has 32 bytes, which makes
    // a derived length of 64 unusable. In the last row the private key has 16 bytes where 32 are
    // needed.
    const std::vector<Case> cases = {
        {"master secret of 17 bytes", kWrapOps, kWrapMem, 32, key, Bytes(17, 1)},
        {"operations limit libsodium refuses", 0, kWrapMem, 32, key, kSecret},
        {"limits that do not fit the server record", std::uint64_t{1} << 63, kWrapMem, 32, key, kSecret},
        {"memory limit that does not fit the server record", kWrapOps, std::uint64_t{1} << 63, 32, key, kSecret},
        {"derived key of another length than the secret box takes", kWrapOps, kWrapMem, 64, key, kSecret},
        {"key of unusable lengths", kWrapOps, kWrapMem, 32, EncryptionClientKey(Bytes(32, 1), Bytes(16, 2), Bytes(32, 3)), kSecret},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Limits and derived length are fixed at construction, so each row needs its own
        // generator. The client key was made beforehand by one with usable limits.
        EncryptionKeyGenerator g(c.ops, c.mem, c.derivedLength);
        KeyOutcome<EncryptionServerKey> outcome;
        g.encryptClientKey(c.key, kWrapPassword, c.secret, outcome.success(), outcome.failure());
        expectFailure(outcome);
    }
}

TEST(EncryptionKeyGenerator, CallsExactlyOneHandlerPerCall) {
    EncryptionKeyGenerator generator(kWrapOps, kWrapMem);
    EncryptionClientKey key = generate(generator);
    EncryptionServerKey server = wrap(generator, key, kWrapPassword, kSecret);
    constexpr int kCalls = 8;
    // Sizing the vector this way default-constructs each element, giving each its own state.
    // Filling it with copies of one KeyOutcome would merge all the counts.
    std::vector<KeyOutcome<EncryptionClientKey>> outcomes(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        // Odd calls get the right password and even ones a wrong one, so calls 1, 3, 5 and 7
        // succeed and 0, 2, 4 and 6 fail. All are started before any is waited for, so a result
        // delivered to the wrong call shows up.
        Bytes password = i % 2 ? kWrapPassword : Bytes{'x'};
        generator.decryptServerKey(server, password, kSecret, outcomes[i].success(), outcomes[i].failure());
    }
    for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(outcomes[i].wait());
    // Waiting stops at the first handler, so a surplus second call could still be on its way. This
    // pause gives it time to arrive before the counts are read.
    testing_support::spinFor(std::chrono::milliseconds(20));
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(outcomes[i].successes(), i % 2 ? 1 : 0) << i;
        EXPECT_EQ(outcomes[i].failures(), i % 2 ? 0 : 1) << i;
    }
}

TEST(EncryptionKeyGenerator, RandomBytesAreFreshMasterSecrets) {
    Bytes a = EncryptionKeyGenerator::randomBytes();
    Bytes b = EncryptionKeyGenerator::randomBytes();
    EXPECT_EQ(a.size(), 16u);
    EXPECT_EQ(b.size(), 16u);
    // Two random 16-byte values coincide with a chance of 1 in 2^128, so equality means the bytes
    // are not fresh.
    EXPECT_NE(a, b);
}

TEST(PasswordBytes, AreUtf8OfTheCompatibilityDecomposition) {
    // The letter e followed by the combining acute accent U+0301, which UTF-8 encodes as CC 81.
    const Bytes decomposedE = {'e', 0xCC, 0x81};
    // Precomposed and decomposed spellings give the same bytes.
    EXPECT_EQ(engine::passwordBytes(QString::fromUtf8("\xC3\xA9")), decomposedE);
    EXPECT_EQ(engine::passwordBytes(QString::fromUtf8("e\xCC\x81")), decomposedE);
    // Compatibility characters are decomposed too: the "fi" ligature becomes "fi".
    EXPECT_EQ(engine::passwordBytes(QString::fromUtf8("\xEF\xAC\x81")), (Bytes{'f', 'i'}));
    EXPECT_EQ(engine::passwordBytes(QStringLiteral("plain")), (Bytes{'p', 'l', 'a', 'i', 'n'}));
    // A null QString is accepted and gives no bytes at all.
    EXPECT_TRUE(engine::passwordBytes(QString()).empty());
}

// ---- a known answer computed apart from this code ------------------------------------------------

namespace {

// Computed with PyNaCl by tests/engine/key_wrapping_vector.py; regenerate with it.
constexpr std::uint64_t kVectorOps = 2;
// This is 64 MiB, since 64 * 1024 * 1024 = 67108864, so the vector tests need far more memory than
// those using the libsodium minimum.
constexpr std::uint64_t kVectorMem = 67108864;
// Raw UTF-8 for QString::fromUtf8. The next constant is the hex of what passwordBytes must make of
// it, so a password conversion error can be told apart from a wrapping error.
const char* const kVectorPassword = "\x50\xc3\xa4\x73\x73\x77\xc3\xb6\x72\x64\x20\xef\xac\x81\x6c\x65";
const char* const kVectorPasswordBytes = "5061cc887373776fcc8872642066696c65";
const char* const kVectorMasterSecret = "9397eadfd1f1ae42d978fc2b578b2f4e";
const char* const kVectorPublicKey = "87e73928a9f9b0343a5281e2a106cfb1608f349cd07465398b498fece47c346b";
const char* const kVectorPrivateKey = "b413ddde00228c917c3d53fb868d94aa227d103f1184bac4c81cdae647aaa313";
const char* const kVectorMacSecret = "a0cbaa8e1724e9d31952e9461b4f20e2a683cb9b9671ec1e70803677b22429af";
const char* const kVectorMasterNonce = "e258597d50752a7982e4235e2d11639bda34e7624fcc8402";
const char* const kVectorMacNonce = "3b3fbe48c452dc94fcce59f1031d989decb01ad7a01fcbc9";
const char* const kVectorWrappingKey = "1f24ea96e4775708c58787ae29574b5d220b30326af96ed7bc1d607be3a3fb4c";
const char* const kVectorEncryptedPrivateKey = "cef0f1c61ed0417fb82ac1f5f384eae5abfaddec5eef0954e0204fa16a5ab1307565c44bc095ed81bb66ec15c185401a";
const char* const kVectorEncryptedMacSecret = "7d35f5fa9684b84e7b203e64d00ee3dd9ad962cca985060d0fc17a64f71972f71c3091274b9c7b38f53be572c6445900";

// Text that does not parse as hex becomes an empty Bytes, so a mistyped constant surfaces as a
// failed comparison or length check.
Bytes hexBytes(const char* text) { return shared::bytesFromHex(text).value_or(Bytes{}); }

// The constructor takes the public key first, then the private key, then the MAC secret. The first
// two have the same length, so a swap would not show in their sizes.
EncryptionClientKey vectorClientKey() {
    return EncryptionClientKey(hexBytes(kVectorPublicKey), hexBytes(kVectorPrivateKey), hexBytes(kVectorMacSecret));
}

}  // namespace

TEST(KeyWrappingVector, UnwrapsTheIndependentlyWrappedKey) {
    const Bytes password = engine::passwordBytes(QString::fromUtf8(kVectorPassword));
    // Checked on its own first, because a wrong password encoding would otherwise appear only as a
    // failed unwrap with no hint of the cause.
    EXPECT_EQ(password, hexBytes(kVectorPasswordBytes));
    const EncryptionServerKey server(hexBytes(kVectorEncryptedPrivateKey), hexBytes(kVectorEncryptedMacSecret), hexBytes(kVectorPublicKey),
                                     hexBytes(kVectorMasterNonce), hexBytes(kVectorMacNonce), kVectorOps, kVectorMem);
    // The generator's own limits play no part in unwrapping.
    EncryptionKeyGenerator generator(kWrapOps, kWrapMem);
    KeyOutcome<EncryptionClientKey> outcome;
    generator.decryptServerKey(server, password, hexBytes(kVectorMasterSecret), outcome.success(), outcome.failure());
    EXPECT_TRUE(expectSuccess(outcome) == vectorClientKey());
}

TEST(KeyWrappingVector, WrapsIntoTheIndependentlyComputedBoxes) {
    // Wrapping, unlike unwrapping, takes its limits from the generator, so these must be the
    // vector's for the derived key to match kVectorWrappingKey.
    EncryptionKeyGenerator generator(kVectorOps, kVectorMem);
    const EncryptionServerKey server =
        wrap(generator, vectorClientKey(), engine::passwordBytes(QString::fromUtf8(kVectorPassword)), hexBytes(kVectorMasterSecret));
    EXPECT_EQ(server.masterPublicKey(), hexBytes(kVectorPublicKey));
    EXPECT_EQ(server.operationsLimit(), static_cast<std::int64_t>(kVectorOps));
    EXPECT_EQ(server.memoryLimit(), static_cast<std::int64_t>(kVectorMem));

    // The nonces are drawn at random; under the vector's wrapping key (the same password and
    // master secret) and the nonces this wrap drew, each box must be exactly the secret box of
    // its secret: tag first, then the encrypted bytes.
    const Bytes wrappingKey = hexBytes(kVectorWrappingKey);
    // A wrong length here would let the libsodium call below read past the end of the buffer.
    ASSERT_EQ(wrappingKey.size(), crypto_secretbox_KEYBYTES);
    const struct {
        const char* name;
        Bytes secret;
        const Bytes& box;
        const Bytes& nonce;
    } boxes[] = {
        {"private key", hexBytes(kVectorPrivateKey), server.encryptedMasterPrivateKey(), server.masterNonce()},
        {"mac secret", hexBytes(kVectorMacSecret), server.encryptedMacSecret(), server.macNonce()},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.name);
        // The call below takes the nonce as a bare pointer and reads 24 bytes from it, so the
        // length must be settled first.
        ASSERT_EQ(b.nonce.size(), crypto_secretbox_NONCEBYTES);
        ASSERT_EQ(b.box.size(), crypto_secretbox_MACBYTES + b.secret.size());
        // crypto_secretbox_easy writes the tag and the encrypted data into this buffer, so it
        // needs 16 bytes more than the secret: 48 for each of these.
        Bytes expected(crypto_secretbox_MACBYTES + b.secret.size());
        ASSERT_EQ(crypto_secretbox_easy(expected.data(), b.secret.data(), b.secret.size(), b.nonce.data(), wrappingKey.data()), 0);
        // With key, nonce and secret fixed, the secret box is deterministic, so the whole box can
        // be compared byte for byte.
        EXPECT_EQ(b.box, expected);
    }
}
