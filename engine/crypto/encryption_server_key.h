#pragma once

#include <cstdint>

#include "common/bytes.h"

namespace engine {

// The client key as the server keeps it: the private key and the MAC secret each in a secret box
// (16-byte tag followed by the 32 encrypted bytes) under the wrapping key, with their nonces, the
// public key in clear and the Argon2 limits the wrapping key was derived with.
// Value record; lengths are not checked here (the key generator checks them before use).
class EncryptionServerKey {
public:
    EncryptionServerKey(shared::Bytes encryptedMasterPrivateKey, shared::Bytes encryptedMacSecret, shared::Bytes masterPublicKey,
                        shared::Bytes masterNonce, shared::Bytes macNonce, std::int64_t operationsLimit, std::int64_t memoryLimit)
        : encryptedMasterPrivateKey_(std::move(encryptedMasterPrivateKey)),
          encryptedMacSecret_(std::move(encryptedMacSecret)),
          masterPublicKey_(std::move(masterPublicKey)),
          masterNonce_(std::move(masterNonce)),
          macNonce_(std::move(macNonce)),
          operationsLimit_(operationsLimit),
          memoryLimit_(memoryLimit) {}

    const shared::Bytes& encryptedMasterPrivateKey() const { return encryptedMasterPrivateKey_; }
    const shared::Bytes& encryptedMacSecret() const { return encryptedMacSecret_; }
    const shared::Bytes& masterPublicKey() const { return masterPublicKey_; }
    const shared::Bytes& masterNonce() const { return masterNonce_; }
    const shared::Bytes& macNonce() const { return macNonce_; }
    std::int64_t operationsLimit() const { return operationsLimit_; }
    // In bytes.
    std::int64_t memoryLimit() const { return memoryLimit_; }

    bool operator==(const EncryptionServerKey&) const = default;

private:
    shared::Bytes encryptedMasterPrivateKey_;
    shared::Bytes encryptedMacSecret_;
    shared::Bytes masterPublicKey_;
    shared::Bytes masterNonce_;
    shared::Bytes macNonce_;
    std::int64_t operationsLimit_;
    std::int64_t memoryLimit_;
};

}  // namespace engine
