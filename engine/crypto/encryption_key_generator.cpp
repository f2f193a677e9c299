/*
 * Derives a wrapping key from a password and a master secret with Argon2, and uses it to seal or
 * open the two secrets of a client key in libsodium secret boxes. Wrapping and unwrapping take the
 * same path: inputs are copied into a queued lambda, lengths and limits are checked, the key is
 * derived, both boxes are handled, and the result goes to finish(). An early return leaves the
 * result empty, which finish() turns into a call of the failure handler. The password copy and the
 * wrapping key live in types whose destructors wipe them.
 */
#include "engine/crypto/encryption_key_generator.h"

#include <sodium.h>

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <optional>

#include "common/random.h"
#include "common/sodium_init.h"
#include "platform/dispatch/dispatch_queue.h"

namespace engine {

namespace {

// Ties the lengths declared in the headers to libsodium's own, so that a mismatch stops the build
// instead of letting the calls below run past a buffer.
static_assert(EncryptionKeyGenerator::defaultDerivedKeyLength == crypto_secretbox_KEYBYTES);
static_assert(EncryptionKeyGenerator::masterSecretLength == crypto_pwhash_SALTBYTES);
static_assert(EncryptionClientKey::kPublicKeyLength == crypto_box_PUBLICKEYBYTES);
static_assert(EncryptionClientKey::kPrivateKeyLength == crypto_box_SECRETKEYBYTES);
static_assert(EncryptionClientKey::kMacSecretLength == crypto_auth_KEYBYTES);

// The 16-byte tag plus 32 encrypted bytes, 48 in all. The private key and the MAC secret are both
// 32 bytes, so one length serves both boxes.
constexpr std::size_t kWrappedLength = crypto_secretbox_MACBYTES + 32;

// Bytes that are wiped when the last reference goes; carries copies of the password and other
// secrets into queued work.
struct SecretBuffer {
    shared::Bytes bytes;
    explicit SecretBuffer(shared::Bytes b) : bytes(std::move(b)) {}
    ~SecretBuffer() { shared::secureZero(bytes.data(), bytes.size()); }
    // Not copyable: holders share the one buffer through SecretBufferPtr, and it is wiped once.
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
};
using SecretBufferPtr = std::shared_ptr<const SecretBuffer>;

// Runs on the caller's thread, so the caller may wipe its own password buffer as soon as the
// operation has returned.
SecretBufferPtr secretCopy(const shared::Bytes& bytes) { return std::make_shared<const SecretBuffer>(bytes); }

// The wrapping key, wiped when it goes out of scope.
struct WrappingKey {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    ~WrappingKey() { shared::secureZero(bytes.data(), bytes.size()); }
};

// Argon2 runs started in this process.
std::atomic<std::uint64_t> derivationsRun{0};

// Argon2 (the library's default algorithm) over the password with the master secret as salt.
// The limits arrive unsigned or signed depending on the side; anything libsodium cannot take,
// and a salt or key length other than the ones it needs, is a failure.
bool deriveWrappingKey(WrappingKey& out, std::uint64_t derivedKeyLength, const shared::Bytes& password, const shared::Bytes& masterSecret,
                       std::uint64_t operationsLimit, std::uint64_t memoryLimit) {
    // The constructor accepts any length, but the output array is fixed at 32 bytes, so a
    // generator made with 16, say, fails here both when wrapping and when unwrapping.
    if (derivedKeyLength != crypto_secretbox_KEYBYTES) return false;
    // crypto_pwhash takes the salt as a bare pointer and reads 16 bytes from it, so a shorter
    // master secret would be read past its end.
    if (masterSecret.size() != crypto_pwhash_SALTBYTES) return false;
    // Matters where size_t has 32 bits: a limit of 4294967296 would be cut to 0 by the cast below.
    if (memoryLimit > std::numeric_limits<std::size_t>::max()) return false;
    // data() of an empty buffer may be null; this gives the library a valid address to go with the
    // length 0.
    static const unsigned char emptyPassword = 0;
    const char* passwd = password.empty() ? reinterpret_cast<const char*>(&emptyPassword) : reinterpret_cast<const char*>(password.data());
    // Counted after the checks and before the run: inputs refused above do not count, a derivation
    // that libsodium fails does.
    derivationsRun.fetch_add(1, std::memory_order_relaxed);
    // A non-zero answer means limits outside the library's range or memory that could not be
    // allocated.
    return crypto_pwhash(out.bytes.data(), out.bytes.size(), passwd, password.size(), masterSecret.data(),
                         static_cast<unsigned long long>(operationsLimit), static_cast<std::size_t>(memoryLimit),
                         crypto_pwhash_ALG_DEFAULT) == 0;
}

struct Box {
    shared::Bytes sealed;
    shared::Bytes nonce;
};

std::optional<Box> seal(const shared::Bytes& plain, const WrappingKey& key) {
    Box box;
    box.nonce.resize(crypto_secretbox_NONCEBYTES);
    // Both secrets are sealed under the same wrapping key, so each call draws its own nonce; a
    // repeated one would reveal the XOR of the two plaintexts.
    shared::randomBytes(box.nonce.data(), box.nonce.size());
    box.sealed.resize(crypto_secretbox_MACBYTES + plain.size());
    if (crypto_secretbox_easy(box.sealed.data(), plain.data(), plain.size(), box.nonce.data(), key.bytes.data()) != 0) return std::nullopt;
    return box;
}

std::optional<shared::Bytes> open(const shared::Bytes& sealed, const shared::Bytes& nonce, const WrappingKey& key) {
    // The exact length is checked first, so the subtraction below gives 48 - 16 = 32 and cannot
    // wrap round, and the library finds a whole nonce to read.
    if (sealed.size() != kWrappedLength || nonce.size() != crypto_secretbox_NONCEBYTES) return std::nullopt;
    shared::Bytes plain(sealed.size() - crypto_secretbox_MACBYTES);
    if (crypto_secretbox_open_easy(plain.data(), sealed.data(), sealed.size(), nonce.data(), key.bytes.data()) != 0) return std::nullopt;
    return plain;
}

// Calls exactly one handler: success with the value when there is one, else failure.
template <typename T>
void finish(std::optional<T>& result, const std::function<void(T)>& success, const std::function<void()>& failure) {
    // Calling an empty std::function would throw, so a handler that was not given is skipped and
    // its outcome goes unreported.
    if (result) {
        if (success) success(std::move(*result));
    } else if (failure) {
        failure();
    }
}

}  // namespace

EncryptionKeyGenerator::EncryptionKeyGenerator(std::uint64_t operationsLimit, std::uint64_t memoryLimit, std::uint64_t derivedKeyLength)
    : operationsLimit_(operationsLimit), memoryLimit_(memoryLimit), derivedKeyLength_(derivedKeyLength) {
    // The queued work calls libsodium directly, so the library has to be initialised before an
    // operation can be started.
    shared::ensureSodium();
}

std::uint64_t EncryptionKeyGenerator::derivationCount() { return derivationsRun.load(std::memory_order_relaxed); }

shared::Bytes EncryptionKeyGenerator::randomBytes() {
    // libsodium's random source aborts the process itself rather than return without bytes.
    shared::ensureSodium();
    shared::Bytes out(crypto_pwhash_SALTBYTES);
    shared::randomBytes(out.data(), out.size());
    return out;
}

void EncryptionKeyGenerator::generateClientKey(ClientKeyHandler success, FailureHandler failure) {
    // Captures the handlers but not this, so the generator may be destroyed while the work is
    // still waiting.
    platform::DispatchQueue::global()->async([success = std::move(success), failure = std::move(failure)] {
        std::optional<EncryptionClientKey> result;
        shared::Bytes publicKey(crypto_box_PUBLICKEYBYTES);
        shared::Bytes privateKey(crypto_box_SECRETKEYBYTES);
        shared::Bytes macSecret(crypto_auth_KEYBYTES);
        if (crypto_box_keypair(publicKey.data(), privateKey.data()) == 0) {
            shared::randomBytes(macSecret.data(), macSecret.size());
            result.emplace(std::move(publicKey), std::move(privateKey), std::move(macSecret));
        }
        // Covers the path where no key pair was made, and whatever the moves above left in the
        // buffers.
        shared::secureZero(privateKey.data(), privateKey.size());
        shared::secureZero(macSecret.data(), macSecret.size());
        finish(result, success, failure);
    });
}

void EncryptionKeyGenerator::encryptClientKey(const EncryptionClientKey& key, const shared::Bytes& password, const shared::Bytes& masterSecret,
                                              ServerKeyHandler success, FailureHandler failure) {
    platform::DispatchQueue::global()->async([key, password = secretCopy(password), masterSecret, success = std::move(success),
                                              failure = std::move(failure), operationsLimit = operationsLimit_, memoryLimit = memoryLimit_,
                                              derivedKeyLength = derivedKeyLength_] {
        std::optional<EncryptionServerKey> result;
        // Runs in place so that a return ends only the attempt: result stays empty, and
        // wrappingKey is already wiped when finish() calls a handler.
        [&] {
            constexpr auto kSignedMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            // The server key carries the limits signed; larger values cannot be recorded.
            if (operationsLimit > kSignedMax || memoryLimit > kSignedMax) return;
            // seal() takes any length, but open() would refuse the boxes later; checking here also
            // spares the costly derivation.
            if (!key.hasUsableLengths()) return;
            WrappingKey wrappingKey;
            if (!deriveWrappingKey(wrappingKey, derivedKeyLength, password->bytes, masterSecret, operationsLimit, memoryLimit)) return;
            auto privateBox = seal(key.masterPrivateKey(), wrappingKey);
            if (!privateBox) return;
            auto macBox = seal(key.macSecret(), wrappingKey);
            if (!macBox) return;
            // The casts keep the values because both limits were compared with the signed maximum.
            // Recording them lets a generator with other limits unwrap this key later.
            result.emplace(std::move(privateBox->sealed), std::move(macBox->sealed), key.masterPublicKey(), std::move(privateBox->nonce),
                           std::move(macBox->nonce), static_cast<std::int64_t>(operationsLimit), static_cast<std::int64_t>(memoryLimit));
        }();
        finish(result, success, failure);
    });
}

void EncryptionKeyGenerator::decryptServerKey(const EncryptionServerKey& key, const shared::Bytes& password, const shared::Bytes& masterSecret,
                                              ClientKeyHandler success, FailureHandler failure) {
    platform::DispatchQueue::global()->async([key, password = secretCopy(password), masterSecret, success = std::move(success),
                                              failure = std::move(failure), derivedKeyLength = derivedKeyLength_] {
        std::optional<EncryptionClientKey> result;
        [&] {
            // Cast to unsigned, a limit of -1 would become 18446744073709551615.
            if (key.operationsLimit() < 0 || key.memoryLimit() < 0) return;
            // The comparison at the end reads 32 bytes from this key, so its length is settled
            // before anything is derived.
            if (key.masterPublicKey().size() != crypto_box_PUBLICKEYBYTES) return;
            WrappingKey wrappingKey;
            if (!deriveWrappingKey(wrappingKey, derivedKeyLength, password->bytes, masterSecret,
                                   static_cast<std::uint64_t>(key.operationsLimit()), static_cast<std::uint64_t>(key.memoryLimit())))
                return;
            auto privateKey = open(key.encryptedMasterPrivateKey(), key.masterNonce(), wrappingKey);
            if (!privateKey) return;
            // Moved into a wiping holder at once, so that a later return, for example on a damaged
            // MAC box, still wipes the private key.
            auto privateHolder = std::make_shared<const SecretBuffer>(std::move(*privateKey));
            auto macSecret = open(key.encryptedMacSecret(), key.macNonce(), wrappingKey);
            if (!macSecret) return;
            auto macHolder = std::make_shared<const SecretBuffer>(std::move(*macSecret));
            // The public key comes from the server in clear: it must be the one that belongs to
            // the private key, or new items would be sealed to someone else's key.
            std::array<unsigned char, crypto_scalarmult_BYTES> derivedPublic{};
            if (crypto_scalarmult_base(derivedPublic.data(), privateHolder->bytes.data()) != 0) return;
            if (sodium_memcmp(derivedPublic.data(), key.masterPublicKey().data(), derivedPublic.size()) != 0) return;
            // Hands over copies; the holders wipe their own bytes when this lambda ends.
            result.emplace(key.masterPublicKey(), privateHolder->bytes, macHolder->bytes);
        }();
        finish(result, success, failure);
    });
}

// Normalising makes equal-looking input derive the same key: é typed as U+00E9 or as e followed by
// U+0301 gives the bytes 65 CC 81 in both cases. Changing the form would lock out accounts whose
// passwords contain such characters.
shared::Bytes passwordBytes(const QString& password) {
    QByteArray utf8 = password.normalized(QString::NormalizationForm_KD).toUtf8();
    shared::Bytes out(utf8.begin(), utf8.end());
    shared::secureZero(utf8.data(), static_cast<std::size_t>(utf8.size()));
    return out;
}

}  // namespace engine
