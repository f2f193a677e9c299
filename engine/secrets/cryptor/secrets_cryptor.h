#pragma once

#include <memory>
#include <optional>

#include <google/protobuf/message_lite.h>

#include "common/bytes.h"
#include "engine/crypto/encryption_client_key_storage.h"
#include "engine/secrets/protobuf/secret.pb.h"

namespace engine {

// Seals and opens the payload messages inside an item (its content and metadata) with the
// client key pair. Keeps no key: every operation loads the client key from the storage first (a
// SessionEncryptionClientKeyStorage answers from memory after its first load), so
// it must not be called from the storage's own queue. Every failure gives none.
class SecretsCryptor {
public:
    explicit SecretsCryptor(std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage);

    const std::shared_ptr<EncryptionClientKeyStorage>& encryptionKeyStorage() const { return encryptionKeyStorage_; }

    // The message's proto3 binary form in a sealed box to the master public key. The content is
    // never compressed: the encoding does not change the result.
    std::optional<shared::Bytes> encrypt(const google::protobuf::MessageLite& message, ::Secret::ContentEncoding encoding) const;

    // Opens the data and parses it into `into` by content type: protobuf as proto3 binary, json
    // as proto3 JSON text (unknown keys refused); any other type fails. Content marked gzip is
    // inflated first when it is a gzip stream, else parsed as it is. False on any failure, with
    // `into` cleared.
    bool decrypt(const shared::Bytes& data, ::Secret::ContentEncoding encoding, ::Secret::ContentType type,
                 google::protobuf::MessageLite& into) const;

    // The same, answering a new message of type M.
    template <typename M>
    std::optional<M> decrypt(const shared::Bytes& data, ::Secret::ContentEncoding encoding, ::Secret::ContentType type) const {
        M message;
        if (!decrypt(data, encoding, type, message)) return std::nullopt;
        return message;
    }

private:
    std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage_;
};

}  // namespace engine
