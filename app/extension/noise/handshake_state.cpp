/*
 * Runs a Noise handshake for one side, from a protocol name to a pair of transport ciphers.
 * create() picks a pattern from a fixed table; the keys and prologue are set next, and start()
 * checks that the needed keys are there and hashes what both sides know in advance. After that
 * action() tells whose turn it is, and writeMessage() and readMessage() walk the same token list
 * in step, feeding one symmetric state. split() comes last, once. An error inside a message ends
 * the handshake, while a call out of turn is merely refused.
 */
#include "app/extension/noise/handshake_state.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

#include "common/sodium_init.h"

namespace app::noise {

// e and s put a public key into the message; the two-letter tokens send nothing and mix a
// Diffie-Hellman result into the key.
enum class Token { e, s, ee, es, se, ss };

namespace {

constexpr std::string_view kNamePrefix = "Noise_";
constexpr std::string_view kNameSuffix = "_25519_ChaChaPoly_BLAKE2b";

}  // namespace

// A Noise handshake pattern: its pre-messages (whose static keys are known
// in advance) and its messages, the initiator's at even positions.
struct HandshakePattern {
    std::string_view name;
    // A static key marked known is hashed by start() and must be set before it; it does not appear
    // in the messages.
    bool initiatorStaticKnown;
    bool responderStaticKnown;
    std::vector<std::vector<Token>> messages;
};

namespace {

const std::vector<HandshakePattern>& patterns() {
    using enum Token;
    // In XX the initiator sends e, the responder answers e, ee, s, es, and the initiator closes
    // with s, se. Each s follows a Diffie-Hellman token there, so static keys travel encrypted.
    // Token order is part of the protocol: a changed order gives keys that no peer shares.
    static const std::vector<HandshakePattern> table = {
        {"NN", false, false, {{e}, {e, ee}}},
        {"NK", false, true, {{e, es}, {e, ee}}},
        {"NX", false, false, {{e}, {e, ee, s, es}}},
        {"XN", false, false, {{e}, {e, ee}, {s, se}}},
        {"XX", false, false, {{e}, {e, ee, s, es}, {s, se}}},
    };
    return table;
}

using platform::Expected;
using platform::Status;

template <typename T>
Expected<T, NoiseError> failure(NoiseError error) {
    return Expected<T, NoiseError>::failure(error);
}

QByteArray bytesOf(const std::array<std::uint8_t, HandshakeState::kKeyLength>& key) {
    return QByteArray(reinterpret_cast<const char*>(key.data()), static_cast<qsizetype>(key.size()));
}

}  // namespace

void HandshakeState::KeyPair::wipe() {
    sodium_memzero(privateKey.data(), privateKey.size());
    sodium_memzero(publicKey.data(), publicKey.size());
    present = false;
}

Expected<std::unique_ptr<HandshakeState>, NoiseError> HandshakeState::create(std::string_view protocolName, Role role) {
    // Comes before any state exists, so the libsodium calls made later by the state find the
    // library initialised.
    shared::ensureSodium();
    // The size test is needed because prefix and suffix can share an underscore:
    // "Noise_25519_ChaChaPoly_BLAKE2b" passes the first two tests with 30 characters, and
    // subtracting 6 and 25 below would wrap around.
    if (!protocolName.starts_with(kNamePrefix) || !protocolName.ends_with(kNameSuffix) ||
        protocolName.size() <= kNamePrefix.size() + kNameSuffix.size()) {
        return failure<std::unique_ptr<HandshakeState>>(NoiseError::unknownProtocol);
    }
    // "Noise_XX_25519_ChaChaPoly_BLAKE2b" has 33 characters, so 33 - 6 - 25 = 2 are left: "XX".
    const std::string_view patternName =
        protocolName.substr(kNamePrefix.size(), protocolName.size() - kNamePrefix.size() - kNameSuffix.size());
    const auto& table = patterns();
    const auto it = std::find_if(table.begin(), table.end(), [&](const auto& p) { return p.name == patternName; });
    if (it == table.end()) return failure<std::unique_ptr<HandshakeState>>(NoiseError::unknownProtocol);
    return std::unique_ptr<HandshakeState>(new HandshakeState(*it, protocolName, role));
}

HandshakeState::HandshakeState(const HandshakePattern& pattern, std::string_view protocolName, Role role)
    : pattern_(pattern), role_(role), symmetric_(protocolName) {}

HandshakeState::~HandshakeState() {
    localStatic_.wipe();
    localEphemeral_.wipe();
    if (fixedEphemeral_) sodium_memzero(fixedEphemeral_->data(), fixedEphemeral_->size());
    sodium_memzero(remoteEphemeral_.data(), remoteEphemeral_.size());
}

// Derives the next step from the flags and the message index. Failure outranks everything, and
// split_ is tested before the index because the index stays at the end after split(). With the
// three messages of XX the initiator writes at 0 and 2, the responder at 1, and index 3 means
// split.
HandshakeState::Action HandshakeState::action() const {
    if (failed_) return Action::failed;
    if (!started_) return Action::none;
    if (split_) return Action::complete;
    if (messageIndex_ == pattern_.messages.size()) return Action::split;
    const bool initiatorsTurn = messageIndex_ % 2 == 0;
    return initiatorsTurn == isInitiator() ? Action::writeMessage : Action::readMessage;
}

Status<NoiseError> HandshakeState::setPrologue(const QByteArray& prologue) {
    if (started_) return Status<NoiseError>::failure(NoiseError::invalidState);
    // Only kept here and hashed by start(). Both sides need the same bytes, or their hashes differ
    // and the first encrypted part fails to decrypt.
    prologue_ = prologue;
    return {};
}

bool HandshakeState::needsLocalKeyPair() const {
    if (isInitiator() ? pattern_.initiatorStaticKnown : pattern_.responderStaticKnown) return true;
    // Looks only at the messages this side writes: 0, 2, ... for the initiator and 1, 3, ... for
    // the responder. In XN the initiator therefore needs a key pair, for its s in message 2, and
    // the responder needs none.
    for (std::size_t i = isInitiator() ? 0 : 1; i < pattern_.messages.size(); i += 2) {
        const auto& tokens = pattern_.messages[i];
        if (std::find(tokens.begin(), tokens.end(), Token::s) != tokens.end()) return true;
    }
    return false;
}

bool HandshakeState::needsRemotePublicKey() const {
    return isInitiator() ? pattern_.responderStaticKnown : pattern_.initiatorStaticKnown;
}

Status<NoiseError> HandshakeState::setLocalKeyPair(const QByteArray& privateKey, const QByteArray& publicKey) {
    if (started_) return Status<NoiseError>::failure(NoiseError::invalidState);
    // Wiped before the checks, so a refused call leaves no key pair, not the former one.
    localStatic_.wipe();
    if (privateKey.size() != static_cast<qsizetype>(kKeyLength) ||
        publicKey.size() != static_cast<qsizetype>(kKeyLength)) {
        return Status<NoiseError>::failure(NoiseError::invalidLength);
    }
    std::copy_n(privateKey.constData(), kKeyLength, localStatic_.privateKey.begin());
    // The public key is computed again from the private one; a mismatched pair would announce one
    // key and calculate with another.
    crypto_scalarmult_base(localStatic_.publicKey.data(), localStatic_.privateKey.data());
    if (sodium_memcmp(localStatic_.publicKey.data(), publicKey.constData(), kKeyLength) != 0) {
        localStatic_.wipe();
        return Status<NoiseError>::failure(NoiseError::invalidKey);
    }
    localStatic_.present = true;
    return {};
}

Status<NoiseError> HandshakeState::setRemotePublicKey(const QByteArray& publicKey) {
    if (started_) return Status<NoiseError>::failure(NoiseError::invalidState);
    if (publicKey.size() != static_cast<qsizetype>(kKeyLength)) {
        return Status<NoiseError>::failure(NoiseError::invalidLength);
    }
    std::copy_n(publicKey.constData(), kKeyLength, remoteStatic_.begin());
    hasRemoteStatic_ = true;
    return {};
}

Status<NoiseError> HandshakeState::setFixedEphemeralKey(const QByteArray& privateKey) {
    if (started_) return Status<NoiseError>::failure(NoiseError::invalidState);
    if (privateKey.size() != static_cast<qsizetype>(kKeyLength)) {
        return Status<NoiseError>::failure(NoiseError::invalidLength);
    }
    // writeMessage() takes this key in place of random bytes, which makes the messages repeatable
    // for the same inputs.
    fixedEphemeral_.emplace();
    std::copy_n(privateKey.constData(), kKeyLength, fixedEphemeral_->begin());
    return {};
}

Status<NoiseError> HandshakeState::start() {
    if (started_ || failed_) return Status<NoiseError>::failure(NoiseError::invalidState);
    if (needsLocalKeyPair() && !localStatic_.present) return Status<NoiseError>::failure(NoiseError::missingLocalKey);
    if (needsRemotePublicKey() && !hasRemoteStatic_) return Status<NoiseError>::failure(NoiseError::missingRemoteKey);
    // Mixed in even when empty, since the peer's hash takes the same step.
    symmetric_.mixHash(byteSpan(prologue_));
    // Pre-messages: the initiator's static key first, then the responder's.
    if (pattern_.initiatorStaticKnown) symmetric_.mixHash(isInitiator() ? localStatic_.publicKey : remoteStatic_);
    // Each side supplies the same public key from its own view: in NK the initiator hashes
    // remoteStatic_, the responder its localStatic_.
    if (pattern_.responderStaticKnown) symmetric_.mixHash(isInitiator() ? remoteStatic_ : localStatic_.publicKey);
    started_ = true;
    return {};
}

// Makes an error final: action() reports failed from now on, so reading, writing and splitting are
// refused. The symmetric state may have taken in part of a message by then and has no way back.
Status<NoiseError> HandshakeState::fail(NoiseError error) {
    failed_ = true;
    localEphemeral_.wipe();
    return Status<NoiseError>::failure(error);
}

Status<NoiseError> HandshakeState::dh(const KeyPair& local, const std::array<std::uint8_t, kKeyLength>& remote,
                                      bool remotePresent) {
    // A missing key must stop here, as its array would otherwise enter the calculation with
    // whatever it holds.
    if (!local.present || !remotePresent) return fail(NoiseError::invalidState);
    std::array<std::uint8_t, kKeyLength> shared;
    // libsodium refuses low-order points and an all-zero result.
    if (crypto_scalarmult(shared.data(), local.privateKey.data(), remote.data()) != 0) {
        sodium_memzero(shared.data(), shared.size());
        return fail(NoiseError::invalidPublicKey);
    }
    symmetric_.mixKey(shared);
    // The secret is needed only for mixKey(), so the copy on the stack is cleared at once, as on
    // the failure path.
    sodium_memzero(shared.data(), shared.size());
    return {};
}

Status<NoiseError> HandshakeState::mixSharedSecret(Token token) {
    // The first letter names the initiator's key, the second the responder's.
    switch (token) {
    case Token::ee: return dh(localEphemeral_, remoteEphemeral_, hasRemoteEphemeral_);
    // Both roles reach the same secret from opposite halves: the initiator joins its ephemeral
    // private key with the responder's static public key, the responder its static private key
    // with the initiator's ephemeral public key.
    case Token::es:
        return isInitiator() ? dh(localEphemeral_, remoteStatic_, hasRemoteStatic_)
                             : dh(localStatic_, remoteEphemeral_, hasRemoteEphemeral_);
    case Token::se:
        return isInitiator() ? dh(localStatic_, remoteEphemeral_, hasRemoteEphemeral_)
                             : dh(localEphemeral_, remoteStatic_, hasRemoteStatic_);
    case Token::ss: return dh(localStatic_, remoteStatic_, hasRemoteStatic_);
    // e and s carry no Diffie-Hellman step; the callers handle them in their own switches.
    default: return fail(NoiseError::invalidState);
    }
}

Expected<QByteArray, NoiseError> HandshakeState::writeMessage(const QByteArray& payload) {
    // Uses failure() and not fail(): a call out of turn changes nothing, and the handshake can go
    // on.
    if (action() != Action::writeMessage) return failure<QByteArray>(NoiseError::invalidState);
    QByteArray message;
    for (const Token token : pattern_.messages[messageIndex_]) {
        Status<NoiseError> status;
        switch (token) {
        case Token::e:
            if (fixedEphemeral_) {
                localEphemeral_.privateKey = *fixedEphemeral_;
            } else {
                randombytes_buf(localEphemeral_.privateKey.data(), kKeyLength);
            }
            crypto_scalarmult_base(localEphemeral_.publicKey.data(), localEphemeral_.privateKey.data());
            localEphemeral_.present = true;
            message.append(bytesOf(localEphemeral_.publicKey));
            // The key goes out in clear but enters the hash, at the same point where readMessage()
            // hashes it.
            symmetric_.mixHash(localEphemeral_.publicKey);
            break;
        case Token::s: {
            // start() has made sure that localStatic_ is present for a pattern in which this side
            // sends s.
            auto encrypted = symmetric_.encryptAndHash(bytesOf(localStatic_.publicKey));
            // fail() records the error and wipes the ephemeral key; its error is then wrapped
            // again for this return type.
            if (!encrypted) return failure<QByteArray>(fail(encrypted.error()).error());
            message.append(*encrypted);
            break;
        }
        case Token::ee:
        case Token::es:
        case Token::se:
        case Token::ss: status = mixSharedSecret(token); break;
        }
        // No fail() here, because mixSharedSecret() has already called it on each of its error
        // paths.
        if (!status) return failure<QByteArray>(status.error());
    }
    // Comes after the tokens, so the payload is under the newest key. In NN the first message has
    // no key yet and its payload is readable; an empty payload makes that message 32 bytes and the
    // second 32 + 16 = 48.
    auto encryptedPayload = symmetric_.encryptAndHash(payload);
    if (!encryptedPayload) return failure<QByteArray>(fail(encryptedPayload.error()).error());
    message.append(*encryptedPayload);
    if (static_cast<std::size_t>(message.size()) > CipherState::kMaxMessageLength) {
        // The symmetric state has already moved on with the encryption, so an overlong message
        // cannot be taken back and ends the handshake.
        return failure<QByteArray>(fail(NoiseError::invalidLength).error());
    }
    // Advanced only when the message is complete, which hands the turn to the peer.
    ++messageIndex_;
    return message;
}

Expected<QByteArray, NoiseError> HandshakeState::readMessage(const QByteArray& message) {
    if (action() != Action::readMessage) return failure<QByteArray>(NoiseError::invalidState);
    if (static_cast<std::size_t>(message.size()) > CipherState::kMaxMessageLength) {
        return failure<QByteArray>(fail(NoiseError::invalidLength).error());
    }
    qsizetype position = 0;
    const auto take = [&](qsizetype length) -> std::optional<QByteArray> {
        // Too few bytes left gives nullopt and leaves the position alone, so a short message never
        // reads past its end.
        if (message.size() - position < length) return std::nullopt;
        QByteArray part = message.mid(position, length);
        position += length;
        return part;
    };
    for (const Token token : pattern_.messages[messageIndex_]) {
        Status<NoiseError> status;
        switch (token) {
        case Token::e: {
            auto key = take(kKeyLength);
            if (!key) return failure<QByteArray>(fail(NoiseError::invalidLength).error());
            std::copy_n(key->constData(), kKeyLength, remoteEphemeral_.begin());
            hasRemoteEphemeral_ = true;
            symmetric_.mixHash(remoteEphemeral_);
            break;
        }
        case Token::s: {
            // With a key in place the static key carries a tag, 32 + 16 = 48 bytes; without one it
            // is 32. Either way 32 bytes remain for the copy below.
            auto encrypted = take(kKeyLength + (symmetric_.hasKey() ? CipherState::kTagLength : 0));
            if (!encrypted) return failure<QByteArray>(fail(NoiseError::invalidLength).error());
            auto key = symmetric_.decryptAndHash(*encrypted);
            if (!key) return failure<QByteArray>(fail(key.error()).error());
            std::copy_n(key->constData(), kKeyLength, remoteStatic_.begin());
            // Set before the payload has been checked, so the key counts only once readMessage()
            // has succeeded.
            hasRemoteStatic_ = true;
            break;
        }
        case Token::ee:
        case Token::es:
        case Token::se:
        case Token::ss: status = mixSharedSecret(token); break;
        }
        if (!status) return failure<QByteArray>(status.error());
    }
    // The rest of the message is the payload. In the second message of XX it starts at 32 + 48 =
    // 80, so with an empty payload 96 bytes are expected.
    auto payload = symmetric_.decryptAndHash(message.mid(position));
    if (!payload) return failure<QByteArray>(fail(payload.error()).error());
    ++messageIndex_;
    return payload;
}

Expected<HandshakeState::CipherPair, NoiseError> HandshakeState::split() {
    if (action() != Action::split) return failure<CipherPair>(NoiseError::invalidState);
    auto [first, second] = symmetric_.split();
    // Moves action() on to complete, so a second split() cannot hand out the same keys with
    // counters back at 0.
    split_ = true;
    localEphemeral_.wipe();
    if (isInitiator()) return CipherPair{std::move(first), std::move(second)};
    // Swapped for the responder: the first cipher of one side has to be the second of the other,
    // as one encrypts what the other decrypts.
    return CipherPair{std::move(second), std::move(first)};
}

// The value changes as messages are processed, so the two sides can compare it only after the last
// one.
QByteArray HandshakeState::handshakeHash() const {
    const auto& h = symmetric_.handshakeHash();
    return QByteArray(reinterpret_cast<const char*>(h.data()), static_cast<qsizetype>(h.size()));
}

// Empty until setRemotePublicKey() or an s token read from the peer has supplied the key.
QByteArray HandshakeState::remotePublicKey() const { return hasRemoteStatic_ ? bytesOf(remoteStatic_) : QByteArray(); }

}  // namespace app::noise
