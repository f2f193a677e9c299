/*
 * Runs the responder's side of a Noise handshake and then encrypts and decrypts application data
 * with the resulting ciphers. processHandshake() asks the provider for the static keys, and
 * runHandshake() turns the peer's first message into an answer and installs the cipher pair. From
 * then until stop(), encryptData() and decryptData() work through their input piece by piece. One
 * mutex guards the ciphers, the completed flag and the delegate, and it is released before the
 * delegate is called.
 */
#include "app/extension/safe_communication.h"

#include <sodium.h>

#include <algorithm>

#include "app/extension/noise/handshake_state.h"

namespace app {

namespace {

using Result = platform::Expected<QByteArray, platform::Error>;
using Code = safeCommunicationError::Code;

Result failure(platform::Error error) { return Result::failure(error); }

// Overwrites a key handed over by the provider once it is no longer needed.
void wipe(QByteArray& key) {
    if (!key.isEmpty()) sodium_memzero(key.data(), static_cast<std::size_t>(key.size()));
}

}  // namespace

std::shared_ptr<CWSafeCommunication> CWSafeCommunication::createServer(
    std::weak_ptr<CWEncryptionClientKeysProvider> keysProvider) {
    // processHandshake() calls shared_from_this(), which works only when a shared_ptr owns the
    // object.
    return std::shared_ptr<CWSafeCommunication>(new CWSafeCommunication(std::move(keysProvider)));
}

CWSafeCommunication::CWSafeCommunication(std::weak_ptr<CWEncryptionClientKeysProvider> keysProvider)
    : keysProvider_(std::move(keysProvider)) {}

CWSafeCommunication::~CWSafeCommunication() {
    std::lock_guard lock(mutex_);
    cleanAllDataLocked();
}

void CWSafeCommunication::setDelegate(std::weak_ptr<CWSafeCommunicationDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

// Answers a strong reference, so the delegate stays alive while a caller uses it, or null once it
// is gone.
std::shared_ptr<CWSafeCommunicationDelegate> CWSafeCommunication::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

bool CWSafeCommunication::handshakeCompleted() const {
    std::lock_guard lock(mutex_);
    return handshakeCompleted_;
}

// The caller must hold mutex_. The completed flag is left alone; stop() clears it.
void CWSafeCommunication::cleanAllDataLocked() {
    // The cipher states wipe their keys as they go.
    encryptor_.reset();
    decryptor_.reset();
}

void CWSafeCommunication::stop() {
    {
        std::lock_guard lock(mutex_);
        cleanAllDataLocked();
        handshakeCompleted_ = false;
    }
    // Called outside the block above because delegate() takes the mutex itself, and so do the
    // methods the delegate may call back. The delegate is told on every stop(), even when no
    // handshake had completed.
    if (auto delegate = this->delegate()) delegate->safeCommunicationDidStop(*this);
}

void CWSafeCommunication::processHandshake(const QByteArray& message1, HandshakeCompletion completion) {
    // A new handshake always starts from a clean channel.
    if (handshakeCompleted()) stop();
    auto provider = keysProvider_.lock();
    if (!provider) {
        completion(failure(safeCommunicationError::noKeys()));
        return;
    }
    // The provider may answer later: the captured self keeps the channel alive until then, and
    // completion runs on whichever thread the provider calls back from.
    provider->provideKeys([self = shared_from_this(), message1, completion = std::move(completion)](
                              const QByteArray& publicKey, const QByteArray& privateKey) {
        QByteArray privateCopy = privateKey;
        auto answer = self->runHandshake(message1, publicKey, privateCopy);
        wipe(privateCopy);
        completion(std::move(answer));
    });
}

Result CWSafeCommunication::runHandshake(const QByteArray& message1, const QByteArray& publicKey,
                                         const QByteArray& privateKey) {
    // Only when both halves are empty does the provider count as having no keys; a single missing
    // half goes on and surfaces as a handshake error from start().
    if (publicKey.isEmpty() && privateKey.isEmpty()) return failure(safeCommunicationError::noKeys());
    auto created = noise::HandshakeState::create(kProtocolName, noise::HandshakeState::Role::responder);
    if (!created) return failure(safeCommunicationError::library(Code::handshake, created.error()));
    // The handshake state lives only for this function: it is freed whatever happens below.
    const std::unique_ptr<noise::HandshakeState> handshake = std::move(*created);
    // A refused pair (a key missing, a wrong length, halves that do not belong together) leaves
    // no local key, and start() reports it.
    (void)handshake->setLocalKeyPair(privateKey, publicKey);
    if (auto started = handshake->start(); !started) {
        return failure(safeCommunicationError::library(Code::handshake, started.error()));
    }
    if (auto read = handshake->readMessage(message1); !read) {
        return failure(safeCommunicationError::library(Code::handshake, read.error()));
    }
    // One read and one write complete a two-message pattern; with a longer one, split() would be
    // out of turn and fail.
    auto answer = handshake->writeMessage();
    if (!answer) return failure(safeCommunicationError::library(Code::handshake, answer.error()));
    auto ciphers = handshake->split();
    if (!ciphers) return failure(safeCommunicationError::library(Code::handshake, ciphers.error()));
    {
        // The ciphers and the flag change under one lock, so another thread sees either no channel
        // or a complete one. Failures above return before this point and install nothing.
        std::lock_guard lock(mutex_);
        encryptor_.emplace(std::move(ciphers->send));
        decryptor_.emplace(std::move(ciphers->receive));
        handshakeCompleted_ = true;
    }
    // The ciphers are in place by now, so the delegate may encrypt at once, but it is called
    // before completion receives the answer the peer still needs.
    if (auto delegate = this->delegate()) delegate->safeCommunicationDidCompleteHandshake(*this);
    // Unwrapped because the two Expected types carry different error types.
    return std::move(*answer);
}

Result CWSafeCommunication::encryptData(const QByteArray& plaintext) {
    // Held for the whole message: the cipher's nonce advances with each piece, so pieces of two
    // concurrent calls must not interleave. The peer has to decrypt messages in the order they
    // were encrypted here.
    std::lock_guard lock(mutex_);
    if (!handshakeCompleted_ || !encryptor_) {
        return failure(safeCommunicationError::handshakeNotCompleted(Code::encryption));
    }
    const auto length = static_cast<std::size_t>(plaintext.size());
    // Rounds up: one byte more than a full piece makes two pieces, and so two tags, while empty
    // input makes none and gives an empty result.
    const std::size_t pieces = (length + kPlaintextPieceLength - 1) / kPlaintextPieceLength;
    QByteArray ciphertext(static_cast<qsizetype>(length + pieces * noise::CipherState::kTagLength), Qt::Uninitialized);
    auto* out = reinterpret_cast<std::uint8_t*>(ciphertext.data());
    const auto* in = reinterpret_cast<const std::uint8_t*>(plaintext.constData());
    std::size_t written = 0;
    for (std::size_t offset = 0; offset < length; offset += kPlaintextPieceLength) {
        const std::size_t pieceLength = std::min(kPlaintextPieceLength, length - offset);
        // Each piece is copied once into its place in the result and encrypted there.
        std::copy_n(in + offset, pieceLength, out + written);
        const std::size_t encryptedLength = pieceLength + noise::CipherState::kTagLength;
        // The span covers the piece and the room for its tag behind it; pieceLength marks where
        // the plaintext ends.
        auto status = encryptor_->encryptWithAd({}, std::span(out + written, encryptedLength), pieceLength);
        if (!status) {
            // Ciphertext already written for earlier pieces is dropped, so the caller never gets
            // part of a message.
            return failure(safeCommunicationError::library(Code::encryption, status.error()));
        }
        written += encryptedLength;
    }
    return ciphertext;
}

Result CWSafeCommunication::decryptData(const QByteArray& ciphertext) {
    std::lock_guard lock(mutex_);
    if (!handshakeCompleted_ || !decryptor_) {
        return failure(safeCommunicationError::handshakeNotCompleted(Code::decryption));
    }
    const auto length = static_cast<std::size_t>(ciphertext.size());
    // At most as long as the ciphertext; trimmed once the pieces are done.
    QByteArray plaintext(static_cast<qsizetype>(length), Qt::Uninitialized);
    auto* out = reinterpret_cast<std::uint8_t*>(plaintext.data());
    const auto* in = reinterpret_cast<const std::uint8_t*>(ciphertext.constData());
    std::size_t written = 0;
    // The data carries no piece lengths, so the cuts rest on the constant alone: a full ciphertext
    // piece must equal the sender's plaintext piece plus one tag. Only the last piece may be
    // shorter.
    for (std::size_t offset = 0; offset < length; offset += kCiphertextPieceLength) {
        const std::size_t pieceLength = std::min(kCiphertextPieceLength, length - offset);
        if (auto status = decryptor_->decryptWithAd({}, std::span(in + offset, pieceLength), out + written); !status) {
            // One failing piece rejects the whole message; plaintext from the pieces before it is
            // not returned.
            return failure(safeCommunicationError::library(Code::decryption, status.error()));
        }
        // Each piece yields its length less one tag, so the output offset falls behind the input
        // offset by one tag per piece.
        written += pieceLength - noise::CipherState::kTagLength;
    }
    // Cuts off the unused, uninitialized tail, which is one tag long for each piece.
    plaintext.truncate(static_cast<qsizetype>(written));
    return plaintext;
}

}  // namespace app
