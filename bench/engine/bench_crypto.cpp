// Cost of opening and verifying one saved-login item through the records cryptor, against the bare
// libsodium work it cannot avoid (one sealed-box open and one MAC check of the same sizes).
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <memory>
#include <string>

#include "common/constants.h"
#include "common/sodium_init.h"
#include "engine/crypto/keychain_encryption_client_key_storage.h"
#include "engine/crypto/session_encryption_client_key_storage.h"
#include "engine/secrets/cryptor/secret_records_cryptor.h"
#include "engine/secrets/cryptor/secrets_cryptor.h"
#include "engine/secrets/protobuf/secret.pb.h"
#include "engine/secrets/protobuf/secret_email_password.pb.h"
#include "engine/secrets/protobuf/secret_metadata.pb.h"
#include "platform/keychain/keychain.h"

namespace {

using shared::Bytes;

// One saved login as the secrets service stores and uploads it.
struct SavedLoginFixture {
    // The client key as a signed-in session holds it: read from the keychain once, then from memory.
    std::shared_ptr<engine::SessionEncryptionClientKeyStorage> storage;
    std::unique_ptr<engine::SecretRecordsCryptor> records;
    // The same key that was saved into storage, kept here so the bare libsodium benchmark can use
    // its parts without going through the cryptor.
    std::unique_ptr<engine::EncryptionClientKey> key;
    Bytes sealedSecret;
    Bytes macInput;

    // Builds one key, stores it, then encrypts, authenticates and seals a record with it. The
    // order matters: both cryptors get their key from storage, so the key is saved before either
    // is used.
    SavedLoginFixture() {
        shared::ensureSodium();
        auto keychain = std::make_shared<platform::InMemoryKeychain>();
        storage = std::make_shared<engine::SessionEncryptionClientKeyStorage>(std::make_shared<engine::KeychainEncryptionClientKeyStorage>(
            shared::kCorvaneBaseBundleID, shared::kCorvaneKeychainGroupID, keychain));
        Bytes pub(crypto_box_PUBLICKEYBYTES), priv(crypto_box_SECRETKEYBYTES), mac(crypto_auth_KEYBYTES);
        crypto_box_keypair(pub.data(), priv.data());
        randombytes_buf(mac.data(), mac.size());
        key = std::make_unique<engine::EncryptionClientKey>(pub, priv, mac);
        storage->save(*key);

        records = std::make_unique<engine::SecretRecordsCryptor>(storage);
        engine::SecretsCryptor payloads(storage);
        SecretLoginPassword login;
        login.set_login("someone@example.com");
        login.set_password("correct horse battery staple");
        SecretMetadata metadata;
        metadata.set_domain("accounts.example.com");

        engine::SecretClientRecord record;
        record.id = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
        record.encryptedData = *payloads.encrypt(login, Secret::CONTENT_ENCODING_PLAIN);
        record.encryptedMetadata = *payloads.encrypt(metadata, Secret::CONTENT_ENCODING_PLAIN);
        record.setType(engine::SecretClientRecord::Type::loginPassword);
        record.setContentType(engine::SecretClientRecord::ContentType::protobuf);
        // The MAC goes into the record before the record is sealed, so that the copy decrypt()
        // returns carries a tag for verify() to check.
        record.mac = *records->mac(record);
        sealedSecret = *records->encrypt(record);

        // The same MAC input the cryptor builds for this record.
        macInput = {0, 0, 0, 0, 2, 0, 0, 0};
        macInput.insert(macInput.end(), record.id.begin(), record.id.end());
        // The finished input is 48 bytes: 8 before the identifier, its 36 characters, and these 4.
        // If it stopped matching what the cryptor authenticates, the floor benchmark would report
        // an error instead of a time.
        macInput.insert(macInput.end(), {1, 0, 0, 0});
        expectedTag = record.mac;
    }

    // Tag the cryptor computed for the record; the floor benchmark checks macInput against it.
    Bytes expectedTag;
};

// Built on the first call and then shared, so both benchmarks open the same sealed bytes with the
// same key. They call it ahead of their timing loops, which keeps key generation and sealing out
// of the results.
SavedLoginFixture& fixture() {
    static SavedLoginFixture f;
    return f;
}

void BM_SecretOpenVerify(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto record = f.records->decrypt(f.sealedSecret);
        // An empty result from decrypt() counts as a failure and verify() is then not called.
        bool ok = record && f.records->verify(*record);
        if (!ok) state.SkipWithError("the item did not open and verify");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_SecretOpenVerify);

void BM_SodiumOpenVerifyFloor(benchmark::State& state) {
    auto& f = fixture();
    // A sealed box is crypto_box_SEALBYTES (48) longer than its message, so 300 sealed bytes would
    // need a 252-byte buffer. It is allocated once, outside the loop, and overwritten by each
    // iteration.
    Bytes plain(f.sealedSecret.size() - crypto_box_SEALBYTES);
    for (auto _ : state) {
        // Both libsodium calls return 0 on success. The MAC covers the prepared macInput, not the
        // bytes just opened, so the two steps share no data; a failed open still skips the second.
        bool ok = crypto_box_seal_open(plain.data(), f.sealedSecret.data(), f.sealedSecret.size(), f.key->masterPublicKey().data(),
                                       f.key->masterPrivateKey().data()) == 0 &&
                  crypto_auth_verify(f.expectedTag.data(), f.macInput.data(), f.macInput.size(), f.key->macSecret().data()) == 0;
        if (!ok) state.SkipWithError("the item did not open and verify");
        benchmark::DoNotOptimize(plain.data());
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_SodiumOpenVerifyFloor);

}  // namespace

