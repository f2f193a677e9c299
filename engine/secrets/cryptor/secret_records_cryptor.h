#pragma once

#include <memory>
#include <optional>

#include "common/bytes.h"
#include "engine/crypto/encryption_client_key_storage.h"
#include "engine/secrets/database/secret_records.h"

namespace engine {

// Seals a client record into the bytes that travel to the server (a proto3 `Secret` in an
// anonymous sealed box to the master public key), opens such bytes into a new record, and
// computes and checks the record's authentication tag with the MAC secret.
// Keeps no key: every operation loads the client key from the storage first (a
// SessionEncryptionClientKeyStorage answers from memory after its first load), so it must not be
// called from the storage's own queue. Every failure gives none (false for verify).
class SecretRecordsCryptor {
public:
    explicit SecretRecordsCryptor(std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage);

    const std::shared_ptr<EncryptionClientKeyStorage>& encryptionKeyStorage() const { return encryptionKeyStorage_; }

    // The sealed `Secret` built from the record.
    std::optional<shared::Bytes> encrypt(const SecretClientRecord& record) const;
    // A new record from sealed `Secret` bytes; unknown type numbers read as unknown, an unknown
    // encoding as plain. The tag is not checked here.
    std::optional<SecretClientRecord> decrypt(const shared::Bytes& sealed) const;
    // HMAC-SHA-512-256 (crypto_auth) of: content encoding (int32 LE), content type (int32 LE),
    // the id's UTF-8 bytes, item type (int32 LE). The sealed data, metadata and mac are not covered.
    std::optional<shared::Bytes> mac(const SecretClientRecord& record) const;
    // True exactly when mac(record) exists and equals the record's mac (constant-time compare).
    bool verify(const SecretClientRecord& record) const;

private:
    std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage_;
};

}  // namespace engine
