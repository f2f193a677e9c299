#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "app/extension/noise/cipher_state.h"

namespace app::noise {

// The Noise SymmetricState with BLAKE2b (HASHLEN 64, HMAC and HKDF over it): the chaining key,
// the handshake hash and the handshake's cipher state. Used by HandshakeState; wiped on
// destruction.
class SymmetricState {
public:
    static constexpr std::size_t kHashLength = 64;
    using Hash = std::array<std::uint8_t, kHashLength>;

    // InitializeSymmetric: the protocol name, padded to 64 bytes or hashed when longer.
    explicit SymmetricState(std::string_view protocolName);
    SymmetricState(const SymmetricState&) = delete;
    SymmetricState& operator=(const SymmetricState&) = delete;
    ~SymmetricState();

    void mixHash(std::span<const std::uint8_t> data);
    void mixKey(std::span<const std::uint8_t> inputKeyMaterial);
    bool hasKey() const { return cipher_.hasKey(); }
    platform::Expected<QByteArray, NoiseError> encryptAndHash(const QByteArray& plaintext);
    platform::Expected<QByteArray, NoiseError> decryptAndHash(const QByteArray& ciphertext);
    // The two transport cipher states: the initiator's sending one first.
    std::pair<CipherState, CipherState> split();
    const Hash& handshakeHash() const { return h_; }

private:
    Hash ck_{};
    Hash h_{};
    CipherState cipher_;
};

}  // namespace app::noise
