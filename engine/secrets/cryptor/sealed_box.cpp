/*
 * Wraps libsodium's anonymous sealed boxes for the record and payload cryptors, which call loadKey
 * first and pass its key on to seal or open.
 */
#include "engine/secrets/cryptor/sealed_box.h"

#include <sodium.h>

namespace engine::cryptor_detail {

std::optional<EncryptionClientKey> loadKey(const std::shared_ptr<EncryptionClientKeyStorage>& storage) {
    if (!storage) return std::nullopt;
    auto key = storage->load();
    if (!key || !key->hasUsableLengths()) return std::nullopt;
    return key;
}

std::optional<shared::Bytes> seal(const std::uint8_t* plain, std::size_t size, const EncryptionClientKey& key) {
    shared::Bytes sealed(size + crypto_box_SEALBYTES);
    // An empty input may come with a null pointer, so libsodium gets a real address, from which
    // zero bytes are read.
    static const std::uint8_t empty = 0;
    if (crypto_box_seal(sealed.data(), size ? plain : &empty, size, key.masterPublicKey().data()) != 0) return std::nullopt;
    return sealed;
}

std::optional<shared::Bytes> open(const shared::Bytes& sealed, const EncryptionClientKey& key) {
    // Also keeps the unsigned subtraction below from wrapping round to a huge size.
    if (sealed.size() < crypto_box_SEALBYTES) return std::nullopt;
    const std::size_t size = sealed.size() - crypto_box_SEALBYTES;
    // Never hand libsodium a null output pointer, also for an empty plaintext.
    shared::Bytes plain(size ? size : 1);
    if (crypto_box_seal_open(plain.data(), sealed.data(), sealed.size(), key.masterPublicKey().data(), key.masterPrivateKey().data()) != 0)
        return std::nullopt;
    // Drops the spare byte of an empty plaintext: a 48-byte box gives size 0.
    plain.resize(size);
    return plain;
}

}  // namespace engine::cryptor_detail
