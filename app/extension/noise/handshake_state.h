#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "app/extension/noise/cipher_state.h"
#include "app/extension/noise/symmetric_state.h"

namespace app::noise {

struct HandshakePattern;
// A token of a handshake pattern's message.
enum class Token;

// One Noise handshake, in the shape of noise-c's handshake state: made by protocol name and
// role, given its keys, started, then driven message by message as action() says until it can
// be split into the two transport cipher states.
//
// Protocols: "Noise_<pattern>_25519_ChaChaPoly_BLAKE2b" with the patterns NN, NK, NX, XN and XX.
// Messages, handshake and transport alike, are at most 65535 bytes. Any failure of a message
// puts the state into Action::failed for good. Keys and secrets are wiped on destruction.
// Not safe for concurrent use.
class HandshakeState {
public:
    enum class Role { initiator, responder };
    enum class Action {
        none,          // not started yet
        writeMessage,  // our turn: writeMessage()
        readMessage,   // the peer's turn: readMessage()
        split,         // all messages done: split()
        complete,      // split() has run; the state is spent
        failed,        // a message failed; the handshake cannot go on
    };
    static constexpr std::size_t kKeyLength = 32;

    // unknownProtocol for a name outside the list above.
    static platform::Expected<std::unique_ptr<HandshakeState>, NoiseError> create(std::string_view protocolName,
                                                                                  Role role);
    ~HandshakeState();
    HandshakeState(const HandshakeState&) = delete;
    HandshakeState& operator=(const HandshakeState&) = delete;

    Role role() const { return role_; }
    Action action() const;

    // Set-up, before start() (invalidState afterwards).
    // Mixed into the handshake hash; empty unless set. Both sides must use the same.
    platform::Status<NoiseError> setPrologue(const QByteArray& prologue);
    // Whether this role's pattern uses a local static key pair, or needs the peer's static public
    // key before the first message.
    bool needsLocalKeyPair() const;
    bool needsRemotePublicKey() const;
    // The local static key pair, X25519 private key then public key. Refused with invalidLength
    // for keys that are not 32 bytes and with invalidKey when the public key is not the private
    // key's; a refused pair leaves no key set.
    platform::Status<NoiseError> setLocalKeyPair(const QByteArray& privateKey, const QByteArray& publicKey);
    // The peer's static public key, for patterns that know it in advance (NK's initiator).
    platform::Status<NoiseError> setRemotePublicKey(const QByteArray& publicKey);
    // Uses this private key for the ephemeral key pair instead of a random one. Only for
    // reproducing published test vectors: a fixed ephemeral key forfeits the handshake's secrecy.
    platform::Status<NoiseError> setFixedEphemeralKey(const QByteArray& privateKey);
    // Ends the set-up: missingLocalKey or missingRemoteKey when the pattern needs a key that was
    // not accepted; invalidState when called twice.
    platform::Status<NoiseError> start();

    // The next handshake message carrying the payload (writeMessage turn only).
    platform::Expected<QByteArray, NoiseError> writeMessage(const QByteArray& payload = {});
    // Reads the peer's handshake message and answers its payload (readMessage turn only).
    platform::Expected<QByteArray, NoiseError> readMessage(const QByteArray& message);

    struct CipherPair {
        CipherState send;
        CipherState receive;
    };
    // The transport cipher states for this role (split turn only; the state is spent afterwards).
    platform::Expected<CipherPair, NoiseError> split();

    // The handshake hash h (64 bytes), final once the last message is done.
    QByteArray handshakeHash() const;
    // The peer's static public key when known, else empty.
    QByteArray remotePublicKey() const;

private:
    struct KeyPair {
        std::array<std::uint8_t, kKeyLength> privateKey{};
        std::array<std::uint8_t, kKeyLength> publicKey{};
        bool present = false;
        void wipe();
    };

    HandshakeState(const HandshakePattern& pattern, std::string_view protocolName, Role role);
    bool isInitiator() const { return role_ == Role::initiator; }
    platform::Status<NoiseError> dh(const KeyPair& local, const std::array<std::uint8_t, kKeyLength>& remote,
                                    bool remotePresent);
    platform::Status<NoiseError> fail(NoiseError error);
    // Mixes the Diffie-Hellman result a DH token (ee, es, se, ss) names into the chaining key.
    platform::Status<NoiseError> mixSharedSecret(Token token);

    const HandshakePattern& pattern_;
    const Role role_;
    SymmetricState symmetric_;
    KeyPair localStatic_;
    KeyPair localEphemeral_;
    std::optional<std::array<std::uint8_t, kKeyLength>> fixedEphemeral_;
    std::array<std::uint8_t, kKeyLength> remoteStatic_{};
    std::array<std::uint8_t, kKeyLength> remoteEphemeral_{};
    bool hasRemoteStatic_ = false;
    bool hasRemoteEphemeral_ = false;
    QByteArray prologue_;
    bool started_ = false;
    bool failed_ = false;
    bool split_ = false;
    std::size_t messageIndex_ = 0;
};

}  // namespace app::noise
