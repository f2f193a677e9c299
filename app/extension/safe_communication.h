#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/extension/noise/cipher_state.h"
#include "app/extension/safe_communication_error.h"
#include "app/services/encryption_client_keys_provider.h"
#include "platform/core/expected.h"

namespace app {

class CWSafeCommunication;

// What a channel reports to its connection. Called outside the channel's lock, on the thread
// where the event happens: the main queue for a completed handshake, the caller of stop() for a
// stop.
class CWSafeCommunicationDelegate {
public:
    virtual ~CWSafeCommunicationDelegate() = default;
    virtual void safeCommunicationDidCompleteHandshake(CWSafeCommunication& channel) = 0;
    virtual void safeCommunicationDidStop(CWSafeCommunication& channel) = 0;
};

// The application's end of one extension connection's Noise channel,
// Noise_NX_25519_ChaChaPoly_BLAKE2b in the responder role with the signed-in user's master key
// pair as static key and an empty prologue. After a handshake it holds one cipher state per
// direction and encrypts and decrypts whole messages in pieces:
// - the plaintext is cut into pieces of 65500 bytes (the last holds the rest), each encrypted
//   with the next nonce and no associated data into the piece plus a 16-byte tag, and the
//   ciphertexts are concatenated; an empty plaintext gives no bytes;
// - the receiver cuts at 65516 bytes and decrypts the pieces in order, so messages must be
//   decrypted in the order they were encrypted.
//
// Thread-safe: one lock covers stop(), each encryption, each decryption and the storing of the
// split cipher states; the delegate is always called outside it. Owned by its connection and,
// while a handshake runs, by the command that drives it.
class CWSafeCommunication : public std::enable_shared_from_this<CWSafeCommunication> {
public:
    static constexpr const char* kProtocolName = "Noise_NX_25519_ChaChaPoly_BLAKE2b";
    static constexpr std::size_t kPlaintextPieceLength = 65500;
    static constexpr std::size_t kCiphertextPieceLength = kPlaintextPieceLength + noise::CipherState::kTagLength;

    using HandshakeCompletion = std::function<void(platform::Expected<QByteArray, platform::Error> answer)>;

    // A channel in its initial state (no handshake), responder role; the provider is held weakly.
    static std::shared_ptr<CWSafeCommunication> createServer(
        std::weak_ptr<CWEncryptionClientKeysProvider> keysProvider);
    ~CWSafeCommunication();  // wipes the cipher states
    CWSafeCommunication(const CWSafeCommunication&) = delete;
    CWSafeCommunication& operator=(const CWSafeCommunication&) = delete;

    // Held weakly; may be cleared (nullptr) so that nothing more is reported.
    void setDelegate(std::weak_ptr<CWSafeCommunicationDelegate> delegate);

    // True from a successful handshake until stop() or the start of the next handshake.
    bool handshakeCompleted() const;

    // Runs the whole responder handshake on the extension's message 1 (its payload is ignored)
    // and answers message 2 with an empty payload (96 bytes). A channel whose handshake had
    // completed is stopped first, on the calling thread. The keys come from the provider; the
    // completion runs exactly once:
    // - at once, on the calling thread, with the "No Keys" error when there is no provider;
    // - otherwise on the main queue, where the provider answers: with the "No Keys" error when
    //   it gave neither key, with a code-1 library error when the Noise layer refused the keys or
    //   message 1, else (after the delegate heard safeCommunicationDidCompleteHandshake) with
    //   message 2.
    // A failed handshake leaves the channel without cipher states.
    void processHandshake(const QByteArray& message1, HandshakeCompletion completion);

    // Wipes the cipher states and clears handshakeCompleted, then reports
    // safeCommunicationDidStop. A further handshake may follow.
    void stop();

    // The transport format above. Errors: code 2 (encryption) or 3 (decryption) "Handshake isn't
    // completed" before a handshake and after stop(); a library error of the same code for a
    // tampered, truncated or reordered ciphertext (the pieces already done keep their nonces
    // used; nothing of the message is returned) or an exhausted nonce.
    platform::Expected<QByteArray, platform::Error> encryptData(const QByteArray& plaintext);
    platform::Expected<QByteArray, platform::Error> decryptData(const QByteArray& ciphertext);

private:
    explicit CWSafeCommunication(std::weak_ptr<CWEncryptionClientKeysProvider> keysProvider);
    // Steps of the handshake once the keys are there, on the main queue.
    platform::Expected<QByteArray, platform::Error> runHandshake(const QByteArray& message1,
                                                                        const QByteArray& publicKey,
                                                                        const QByteArray& privateKey);
    std::shared_ptr<CWSafeCommunicationDelegate> delegate() const;
    void cleanAllDataLocked();

    const std::weak_ptr<CWEncryptionClientKeysProvider> keysProvider_;
    mutable std::mutex mutex_;
    std::weak_ptr<CWSafeCommunicationDelegate> delegate_;
    bool handshakeCompleted_ = false;
    std::optional<noise::CipherState> encryptor_;
    std::optional<noise::CipherState> decryptor_;
};

}  // namespace app
