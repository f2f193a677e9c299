#pragma once

#include <QByteArray>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/extension/noise/noise_error.h"
#include "platform/core/expected.h"

namespace app::noise {

// One direction of a Noise session with ChaChaPoly (ChaCha20-Poly1305 IETF): a 32-byte key and
// the nonce of the next message, which starts at 0 and grows by one with every message encrypted
// or decrypted. A failed decryption leaves the nonce where it was. The nonce 2^64 - 1 is never
// used (nonceExhausted).
//
// Move-only; the key is wiped when the state is destroyed or moved from. Not safe for concurrent
// use: its owner serialises every call.
class CipherState {
public:
    static constexpr std::size_t kKeyLength = 32;
    static constexpr std::size_t kTagLength = 16;
    // The longest Noise message, tag included.
    static constexpr std::size_t kMaxMessageLength = 65535;

    // A state without a key (as in a handshake before the first key is mixed in).
    CipherState() = default;
    explicit CipherState(std::span<const std::uint8_t, kKeyLength> key);
    CipherState(CipherState&& other) noexcept;
    CipherState& operator=(CipherState&& other) noexcept;
    CipherState(const CipherState&) = delete;
    CipherState& operator=(const CipherState&) = delete;
    ~CipherState();

    bool hasKey() const { return hasKey_; }
    std::uint64_t nonce() const { return nonce_; }
    // Moves the nonce, as a peer that skipped messages would; for tests of the nonce limit.
    void setNonce(std::uint64_t nonce) { nonce_ = nonce; }

    // Encrypts in place: buffer holds the plaintext in its first `length` bytes and has room for
    // length + kTagLength bytes, which hold the ciphertext and its tag on success.
    // Errors (nothing changed): invalidState without a key, invalidLength when the buffer is too
    // small or the ciphertext would exceed kMaxMessageLength, nonceExhausted.
    platform::Status<NoiseError> encryptWithAd(std::span<const std::uint8_t> ad, std::span<std::uint8_t> buffer,
                                               std::size_t length);
    // Decrypts a ciphertext (tag included) into `plaintext`, which has room for
    // ciphertext.size() - kTagLength bytes and may be the ciphertext's own memory.
    // Errors (nonce unchanged, plaintext undefined): invalidState without a key, invalidLength for
    // a ciphertext shorter than the tag or longer than kMaxMessageLength, macFailure,
    // nonceExhausted.
    platform::Status<NoiseError> decryptWithAd(std::span<const std::uint8_t> ad,
                                               std::span<const std::uint8_t> ciphertext, std::uint8_t* plaintext);

    // Copying forms: a state without a key passes the data through unchanged and keeps its
    // nonce, as the Noise protocol defines it.
    platform::Expected<QByteArray, NoiseError> encryptWithAd(const QByteArray& ad, const QByteArray& plaintext);
    platform::Expected<QByteArray, NoiseError> decryptWithAd(const QByteArray& ad, const QByteArray& ciphertext);

private:
    void wipe();

    std::array<std::uint8_t, kKeyLength> key_{};
    std::uint64_t nonce_ = 0;
    bool hasKey_ = false;
};

// The bytes of a QByteArray as a span, without copying.
inline std::span<const std::uint8_t> byteSpan(const QByteArray& data) {
    return {reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())};
}

}  // namespace app::noise
