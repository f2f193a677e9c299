/*
 * Encrypts and decrypts the messages of one direction with ChaCha20-Poly1305 from libsodium,
 * building each nonce from a counter that moves only after success. The span forms do the work on
 * the caller's memory and insist on a key; the QByteArray forms allocate the output, call the span
 * forms and let data through unchanged while there is no key. Both sides must process the same
 * messages in the same order, or their counters differ and the tag check fails.
 */
#include "app/extension/noise/cipher_state.h"

#include <sodium.h>

#include <algorithm>
#include <limits>

namespace app::noise {

namespace {

constexpr std::uint64_t kLastNonce = std::numeric_limits<std::uint64_t>::max();

// ChaChaPoly's 96-bit nonce: 32 zero bits, then the counter in little-endian order.
std::array<std::uint8_t, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> ietfNonce(std::uint64_t n) {
    std::array<std::uint8_t, crypto_aead_chacha20poly1305_IETF_NPUBBYTES> nonce{};
    // For n = 258 (0x0102) byte 4 becomes 2, byte 5 becomes 1 and the other ten stay zero.
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    return nonce;
}

}  // namespace

static_assert(CipherState::kKeyLength == crypto_aead_chacha20poly1305_IETF_KEYBYTES);
static_assert(CipherState::kTagLength == crypto_aead_chacha20poly1305_IETF_ABYTES);

CipherState::CipherState(std::span<const std::uint8_t, kKeyLength> key) : hasKey_(true) {
    std::copy(key.begin(), key.end(), key_.begin());
}

CipherState::CipherState(CipherState&& other) noexcept
    : key_(other.key_), nonce_(other.nonce_), hasKey_(other.hasKey_) {
    // Moving a std::array only copies it, so the key would stay behind in the source. The source
    // ends as a keyless state, whose QByteArray forms pass data through.
    other.wipe();
}

CipherState& CipherState::operator=(CipherState&& other) noexcept {
    // Without this test a self-move would wipe the key it had just assigned.
    if (this != &other) {
        key_ = other.key_;
        nonce_ = other.nonce_;
        hasKey_ = other.hasKey_;
        other.wipe();
    }
    return *this;
}

CipherState::~CipherState() { wipe(); }

void CipherState::wipe() {
    // Unlike a plain memset before destruction, this call is not optimised away.
    sodium_memzero(key_.data(), key_.size());
    nonce_ = 0;
    hasKey_ = false;
}

platform::Status<NoiseError> CipherState::encryptWithAd(std::span<const std::uint8_t> ad,
                                                        std::span<std::uint8_t> buffer, std::size_t length) {
    using Result = platform::Status<NoiseError>;
    if (!hasKey_) return Result::failure(NoiseError::invalidState);
    // The first test bounds length at 65535 - 16 = 65519, so the sum in the second cannot
    // overflow.
    if (length > kMaxMessageLength - kTagLength || buffer.size() < length + kTagLength) {
        return Result::failure(NoiseError::invalidLength);
    }
    // Refusing here keeps the counter from wrapping to 0 and repeating a nonce under the same key.
    if (nonce_ == kLastNonce) return Result::failure(NoiseError::nonceExhausted);
    const auto nonce = ietfNonce(nonce_);
    // Message and ciphertext share the buffer, and the tag goes directly behind them, at offset
    // length.
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(buffer.data(), buffer.data() + length, nullptr, buffer.data(),
                                                       length, ad.data(), ad.size(), nullptr, nonce.data(),
                                                       key_.data());
    ++nonce_;
    return {};
}

platform::Status<NoiseError> CipherState::decryptWithAd(std::span<const std::uint8_t> ad,
                                                        std::span<const std::uint8_t> ciphertext,
                                                        std::uint8_t* plaintext) {
    using Result = platform::Status<NoiseError>;
    if (!hasKey_) return Result::failure(NoiseError::invalidState);
    if (ciphertext.size() < kTagLength || ciphertext.size() > kMaxMessageLength) {
        return Result::failure(NoiseError::invalidLength);
    }
    if (nonce_ == kLastNonce) return Result::failure(NoiseError::nonceExhausted);
    const auto nonce = ietfNonce(nonce_);
    const std::size_t length = ciphertext.size() - kTagLength;
    // A wrong tag returns before the counter moves, so a forged message does not keep the next
    // genuine one from decrypting.
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(plaintext, nullptr, ciphertext.data(), length,
                                                           ciphertext.data() + length, ad.data(), ad.size(),
                                                           nonce.data(), key_.data()) != 0) {
        return Result::failure(NoiseError::macFailure);
    }
    ++nonce_;
    return {};
}

platform::Expected<QByteArray, NoiseError> CipherState::encryptWithAd(const QByteArray& ad,
                                                                      const QByteArray& plaintext) {
    if (!hasKey_) return plaintext;
    const auto length = static_cast<std::size_t>(plaintext.size());
    if (length > kMaxMessageLength - kTagLength) {
        return platform::Expected<QByteArray, NoiseError>::failure(NoiseError::invalidLength);
    }
    // Left uninitialised because every byte gets written: the plaintext copy fills the first part,
    // the encryption the tag.
    QByteArray out(static_cast<qsizetype>(length + kTagLength), Qt::Uninitialized);
    std::copy_n(plaintext.constData(), length, out.data());
    auto* data = reinterpret_cast<std::uint8_t*>(out.data());
    if (auto status = encryptWithAd(byteSpan(ad), std::span(data, length + kTagLength), length); !status) {
        return platform::Expected<QByteArray, NoiseError>::failure(status.error());
    }
    return out;
}

platform::Expected<QByteArray, NoiseError> CipherState::decryptWithAd(const QByteArray& ad,
                                                                      const QByteArray& ciphertext) {
    if (!hasKey_) return ciphertext;
    // Checked ahead of the span form because the output size below would turn negative. Exactly 16
    // bytes are accepted and give an empty plaintext.
    if (static_cast<std::size_t>(ciphertext.size()) < kTagLength) {
        return platform::Expected<QByteArray, NoiseError>::failure(NoiseError::invalidLength);
    }
    QByteArray out(ciphertext.size() - static_cast<qsizetype>(kTagLength), Qt::Uninitialized);
    auto status = decryptWithAd(byteSpan(ad), byteSpan(ciphertext), reinterpret_cast<std::uint8_t*>(out.data()));
    if (!status) return platform::Expected<QByteArray, NoiseError>::failure(status.error());
    return out;
}

}  // namespace app::noise
