#pragma once

#include <cstdint>
#include <functional>

#include <QString>

#include "common/bytes.h"
#include "engine/crypto/encryption_client_key.h"
#include "engine/crypto/encryption_server_key.h"

namespace engine {

// The key cryptography of the key hierarchy: makes client keys, wraps a client key into a server
// key under a key derived with Argon2 from the account password and the master secret, unwraps a
// server key, and makes master secrets. Keeps no keys.
//
// The three instance operations return at once; their work runs on the global dispatch queue and,
// from that worker, exactly one of the two handlers is called, exactly once. The handlers never
// run on the caller's thread. Failures carry no reason.
class EncryptionKeyGenerator {
public:
    // Key length of the secret box, the only length a wrapping key can have.
    static constexpr std::uint64_t defaultDerivedKeyLength = 32;
    // Length of a master secret (the Argon2 salt).
    static constexpr std::size_t masterSecretLength = 16;

    using ClientKeyHandler = std::function<void(EncryptionClientKey)>;
    using ServerKeyHandler = std::function<void(EncryptionServerKey)>;
    using FailureHandler = std::function<void()>;

    // operationsLimit, memoryLimit: the Argon2 limits used when wrapping (memory in bytes).
    EncryptionKeyGenerator(std::uint64_t operationsLimit, std::uint64_t memoryLimit,
                           std::uint64_t derivedKeyLength = defaultDerivedKeyLength);

    std::uint64_t operationsLimit() const { return operationsLimit_; }
    std::uint64_t memoryLimit() const { return memoryLimit_; }
    std::uint64_t derivedKeyLength() const { return derivedKeyLength_; }

    // A new master secret: 16 random bytes. Synchronous.
    static shared::Bytes randomBytes();
    // How many Argon2 derivations this process has started so far, by every generator (each
    // costs a large part of a second of a core): for tests and measurements.
    static std::uint64_t derivationCount();

    // A new X25519 key pair and a 32-byte random MAC secret.
    void generateClientKey(ClientKeyHandler success, FailureHandler failure);
    // Wraps the key's private key and MAC secret under the key derived from password and
    // masterSecret with this generator's limits, each with a fresh random nonce.
    void encryptClientKey(const EncryptionClientKey& key, const shared::Bytes& password, const shared::Bytes& masterSecret,
                          ServerKeyHandler success, FailureHandler failure);
    // Unwraps with the server key's own limits. A wrong password or master secret, a damaged
    // box, or a public key that does not belong to the unwrapped private key ends in failure.
    void decryptServerKey(const EncryptionServerKey& key, const shared::Bytes& password, const shared::Bytes& masterSecret,
                          ClientKeyHandler success, FailureHandler failure);

private:
    std::uint64_t operationsLimit_;
    std::uint64_t memoryLimit_;
    std::uint64_t derivedKeyLength_;
};

// The password bytes that enter key derivation: UTF-8 of the compatibility decomposition (NFKD).
// The caller should wipe them when done.
shared::Bytes passwordBytes(const QString& password);

}  // namespace engine
