// Fuzzes opening saved items: the fuzzed bytes, as they are or gzip-compressed first (the first
// byte decides, and the content type), are sealed to a fixed client key and opened again with
// the cryptor, marked as gzip content: inflated when they are a gzip stream, else parsed as they
// are, as the login message, the metadata message and the item message. A failure always leaves
// the message empty; content that opened parses the same again.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/constants.h"
#include "common/sodium_init.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/secrets/cryptor/sealed_box.h"
#include "engine/secrets/cryptor/secret_records_cryptor.h"
#include "engine/secrets/cryptor/secrets_cryptor.h"
#include "engine/secrets/protobuf/secret_email_password.pb.h"
#include "engine/secrets/protobuf/secret_metadata.pb.h"
#include "platform/compression/gzip.h"
#include "platform/keychain/keychain.h"

namespace {

using shared::Bytes;

struct Fixture {
    std::shared_ptr<engine::KeychainEncryptionClientKeyStorage> storage;
    std::unique_ptr<engine::EncryptionClientKey> key;
    std::unique_ptr<engine::SecretsCryptor> payloads;
    std::unique_ptr<engine::SecretRecordsCryptor> records;

    Fixture() {
        shared::ensureSodium();
        // A fixed key: the same input always seals to something that opens the same way.
        Bytes seed(crypto_box_SEEDBYTES, 7), pub(crypto_box_PUBLICKEYBYTES), priv(crypto_box_SECRETKEYBYTES);
        crypto_box_seed_keypair(pub.data(), priv.data(), seed.data());
        key = std::make_unique<engine::EncryptionClientKey>(pub, priv, Bytes(crypto_auth_KEYBYTES, 9));
        storage = std::make_shared<engine::KeychainEncryptionClientKeyStorage>(
            shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, std::make_shared<platform::InMemoryKeychain>());
        storage->save(*key);
        payloads = std::make_unique<engine::SecretsCryptor>(storage);
        records = std::make_unique<engine::SecretRecordsCryptor>(storage);
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture();  // lives for the whole run
    return *f;
}

void fill(SecretLoginPassword& message) { message.set_login("left over"); }
void fill(SecretMetadata& message) { message.set_domain("left over"); }

// Opens the sealed content as M; traps when a failure leaves anything in the message, or when
// content that opened does not open the same way a second time.
template <typename M>
void open(const Bytes& sealed, ::Secret::ContentType type) {
    const auto& cryptor = *fixture().payloads;
    M first;
    fill(first);
    const bool opened = cryptor.decrypt(sealed, ::Secret::CONTENT_ENCODING_GZIP, type, first);
    if (!opened && first.ByteSizeLong() != 0) __builtin_trap();
    if (!opened) return;
    M second;
    if (!cryptor.decrypt(sealed, ::Secret::CONTENT_ENCODING_GZIP, type, second)) __builtin_trap();
    if (first.SerializeAsString() != second.SerializeAsString()) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Fixture& f = fixture();
    const std::uint8_t mode = data[0];
    Bytes content(data + 1, data + size);
    // Half the inputs are compressed first, so the parsers see the fuzzed bytes after inflating;
    // the others reach the inflater as they are (and, when they are no gzip stream, the parsers).
    if (mode & 1) {
        auto compressed = platform::gzipCompress(QByteArray(reinterpret_cast<const char*>(content.data()),
                                                            static_cast<qsizetype>(content.size())));
        if (!compressed) return 0;
        content.assign(compressed->begin(), compressed->end());
    }
    auto sealed = engine::cryptor_detail::seal(content.data(), content.size(), *f.key);
    if (!sealed) __builtin_trap();
    const auto type = (mode & 2) ? ::Secret::CONTENT_TYPE_JSON : ::Secret::CONTENT_TYPE_PROTOBUF;
    open<SecretLoginPassword>(*sealed, type);
    open<SecretMetadata>(*sealed, type);

    // The same sealed bytes as a whole item, whose MAC is then checked.
    if (auto record = f.records->decrypt(*sealed)) {
        (void)f.records->verify(*record);
        auto again = f.records->encrypt(*record);
        if (!again) __builtin_trap();
        auto reopened = f.records->decrypt(*again);
        if (!reopened || !(*reopened == *record)) __builtin_trap();
    }
    return 0;
}
