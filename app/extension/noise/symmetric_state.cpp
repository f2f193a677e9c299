/*
 * Keeps the running secrets of one handshake: a chaining key that absorbs key material and a hash
 * that absorbs the transcript. mixKey() runs the chaining key through an HKDF built on HMAC and
 * BLAKE2b and rekeys the cipher, while encryptAndHash() and decryptAndHash() use the current hash
 * as associated data and then mix the ciphertext into it. Both peers must make matching calls in
 * the same order, or their hashes and keys diverge. split() derives the two transport ciphers from
 * the final chaining key.
 */
#include "app/extension/noise/symmetric_state.h"

#include <sodium.h>

#include <algorithm>

namespace app::noise {

namespace {

constexpr std::size_t kBlockLength = 128;

// BLAKE2b-512 of the concatenation of the parts.
SymmetricState::Hash blake2b(std::initializer_list<std::span<const std::uint8_t>> parts) {
    crypto_generichash_state state;
    // A null key of length 0 selects plain, unkeyed BLAKE2b; the keying is done by the HMAC
    // construction instead.
    crypto_generichash_init(&state, nullptr, 0, SymmetricState::kHashLength);
    for (const auto& part : parts) crypto_generichash_update(&state, part.data(), part.size());
    SymmetricState::Hash out;
    crypto_generichash_final(&state, out.data(), out.size());
    sodium_memzero(&state, sizeof state);
    return out;
}

// HMAC over BLAKE2b-512 (block length 128).
SymmetricState::Hash hmacBlake2b(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    // The key has to fill one whole block: a 64-byte chaining key is followed by 64 zero bytes,
    // and a key over 128 bytes is first hashed down to 64.
    std::array<std::uint8_t, kBlockLength> block{};
    if (key.size() > kBlockLength) {
        const auto hashed = blake2b({key});
        std::copy(hashed.begin(), hashed.end(), block.begin());
    } else {
        std::copy(key.begin(), key.end(), block.begin());
    }
    std::array<std::uint8_t, kBlockLength> pad;
    for (std::size_t i = 0; i < kBlockLength; ++i) pad[i] = block[i] ^ 0x36;
    auto inner = blake2b({pad, data});
    for (std::size_t i = 0; i < kBlockLength; ++i) pad[i] = block[i] ^ 0x5c;
    const auto out = blake2b({pad, inner});
    sodium_memzero(block.data(), block.size());
    sodium_memzero(pad.data(), pad.size());
    sodium_memzero(inner.data(), inner.size());
    return out;
}

// The Noise HKDF with two outputs.
std::pair<SymmetricState::Hash, SymmetricState::Hash> hkdf2(std::span<const std::uint8_t> chainingKey,
                                                            std::span<const std::uint8_t> inputKeyMaterial) {
    auto tempKey = hmacBlake2b(chainingKey, inputKeyMaterial);
    const std::uint8_t one = 0x01;
    auto first = hmacBlake2b(tempKey, std::span(&one, 1));
    std::array<std::uint8_t, SymmetricState::kHashLength + 1> secondInput;
    std::copy(first.begin(), first.end(), secondInput.begin());
    // The second output is the HMAC of the first output followed by the byte 0x02, 65 bytes in
    // all, so it depends on the first.
    secondInput.back() = 0x02;
    auto second = hmacBlake2b(tempKey, secondInput);
    // Copied before the locals are wiped; the caller has to wipe the returned pair, as mixKey()
    // and split() do.
    std::pair<SymmetricState::Hash, SymmetricState::Hash> out{first, second};
    sodium_memzero(tempKey.data(), tempKey.size());
    sodium_memzero(secondInput.data(), secondInput.size());
    sodium_memzero(first.data(), first.size());
    sodium_memzero(second.data(), second.size());
    return out;
}

}  // namespace

static_assert(SymmetricState::kHashLength == crypto_generichash_BYTES_MAX);

// h_ starts zeroed, so a 33-byte name such as Noise_NK_25519_ChaChaPoly_BLAKE2b is followed by 31
// zero bytes. The chaining key starts as a copy of the same value.
SymmetricState::SymmetricState(std::string_view protocolName) {
    const auto* name = reinterpret_cast<const std::uint8_t*>(protocolName.data());
    if (protocolName.size() <= kHashLength) {
        std::copy_n(name, protocolName.size(), h_.begin());
    } else {
        h_ = blake2b({std::span(name, protocolName.size())});
    }
    ck_ = h_;
}

SymmetricState::~SymmetricState() {
    sodium_memzero(ck_.data(), ck_.size());
    sodium_memzero(h_.data(), h_.size());
}

void SymmetricState::mixHash(std::span<const std::uint8_t> data) { h_ = blake2b({h_, data}); }

void SymmetricState::mixKey(std::span<const std::uint8_t> inputKeyMaterial) {
    auto [chainingKey, tempKey] = hkdf2(ck_, inputKeyMaterial);
    ck_ = chainingKey;
    // HASHLEN 64: the cipher key is the first 32 bytes.
    cipher_ =
        CipherState(std::span<const std::uint8_t, CipherState::kKeyLength>(tempKey.data(), CipherState::kKeyLength));
    sodium_memzero(chainingKey.data(), chainingKey.size());
    sodium_memzero(tempKey.data(), tempKey.size());
}

platform::Expected<QByteArray, NoiseError> SymmetricState::encryptAndHash(const QByteArray& plaintext) {
    auto ciphertext =
        cipher_.encryptWithAd(QByteArray(reinterpret_cast<const char*>(h_.data()), kHashLength), plaintext);
    // Mixed in only on success, so a failed encryption leaves the hash as it was.
    if (ciphertext) mixHash(byteSpan(*ciphertext));
    return ciphertext;
}

platform::Expected<QByteArray, NoiseError> SymmetricState::decryptAndHash(const QByteArray& ciphertext) {
    auto plaintext =
        cipher_.decryptWithAd(QByteArray(reinterpret_cast<const char*>(h_.data()), kHashLength), ciphertext);
    // Hashes the ciphertext, not the plaintext, because that is what the sender mixed in; a failed
    // decryption leaves h_ unchanged.
    if (plaintext) mixHash(byteSpan(ciphertext));
    return plaintext;
}

std::pair<CipherState, CipherState> SymmetricState::split() {
    // The input key material is empty here, so both outputs depend on ck_ alone; each cipher takes
    // the first 32 of its 64 bytes.
    auto [first, second] = hkdf2(ck_, {});
    std::pair<CipherState, CipherState> states{
        CipherState(std::span<const std::uint8_t, CipherState::kKeyLength>(first.data(), CipherState::kKeyLength)),
        CipherState(std::span<const std::uint8_t, CipherState::kKeyLength>(second.data(), CipherState::kKeyLength))};
    sodium_memzero(first.data(), first.size());
    sodium_memzero(second.data(), second.size());
    return states;
}

}  // namespace app::noise
