/*
 * Turns a client record into a sealed protobuf message and back, and computes the tag that ties
 * its id to its type numbers. Each operation loads the key afresh and stops when there is none.
 * Sealing and tagging are separate steps: encrypt copies the mac already in the record, and
 * decrypt hands back the mac it found, so a caller sets the mac before encrypt and calls verify
 * after decrypt.
 */
#include "engine/secrets/cryptor/secret_records_cryptor.h"

#include <sodium.h>

#include <string>

#include "common/sodium_init.h"
#include "engine/secrets/cryptor/sealed_box.h"
#include "engine/secrets/protobuf/secret.pb.h"

namespace engine {

namespace {

// Shifts put the low byte first whatever the host's byte order: 2 becomes 02 00 00 00.
void appendInt32LE(shared::Bytes& out, std::int32_t value) {
    auto u = static_cast<std::uint32_t>(value);
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>((u >> 8) & 0xff));
    out.push_back(static_cast<std::uint8_t>((u >> 16) & 0xff));
    out.push_back(static_cast<std::uint8_t>((u >> 24) & 0xff));
}

// Order and widths are part of the tag, so changing either makes existing tags fail. A gzip
// protobuf login with id "ab" gives 01 00 00 00, 02 00 00 00, 61 62, 01 00 00 00: 14 bytes. The
// accessors map unlisted numbers first, so recordType 9 is tagged as 0.
shared::Bytes macInput(const SecretClientRecord& record) {
    shared::Bytes input;
    input.reserve(12 + record.id.size());
    appendInt32LE(input, static_cast<std::int32_t>(record.contentEncoding()));
    appendInt32LE(input, static_cast<std::int32_t>(record.contentType()));
    input.insert(input.end(), record.id.begin(), record.id.end());
    appendInt32LE(input, static_cast<std::int32_t>(record.type()));
    return input;
}

void assignBytes(std::string* target, const shared::Bytes& bytes) { target->assign(bytes.begin(), bytes.end()); }

shared::Bytes toBytes(const std::string& text) { return shared::Bytes(text.begin(), text.end()); }

}  // namespace

SecretRecordsCryptor::SecretRecordsCryptor(std::shared_ptr<EncryptionClientKeyStorage> encryptionKeyStorage)
    : encryptionKeyStorage_(std::move(encryptionKeyStorage)) {
    shared::ensureSodium();
}

std::optional<shared::Bytes> SecretRecordsCryptor::encrypt(const SecretClientRecord& record) const {
    auto key = cryptor_detail::loadKey(encryptionKeyStorage_);
    if (!key) return std::nullopt;

    ::Secret secret;
    secret.set_id(record.id);
    assignBytes(secret.mutable_encrypted_data(), record.encryptedData);
    assignBytes(secret.mutable_encrypted_metadata(), record.encryptedMetadata);
    assignBytes(secret.mutable_mac(), record.mac);
    // The plain casts hold as long as the record's enumerations keep the same numbers as the
    // message's.
    secret.set_type(static_cast<::Secret_SecretType>(record.type()));
    secret.set_content_type(static_cast<::Secret_ContentType>(record.contentType()));
    secret.set_content_encoding(static_cast<::Secret_ContentEncoding>(record.contentEncoding()));

    std::string serialized;
    if (!secret.SerializeToString(&serialized)) return std::nullopt;
    return cryptor_detail::seal(reinterpret_cast<const std::uint8_t*>(serialized.data()), serialized.size(), *key);
}

std::optional<SecretClientRecord> SecretRecordsCryptor::decrypt(const shared::Bytes& sealed) const {
    auto key = cryptor_detail::loadKey(encryptionKeyStorage_);
    if (!key) return std::nullopt;
    auto opened = cryptor_detail::open(sealed, *key);
    if (!opened) return std::nullopt;

    ::Secret secret;
    if (!secret.ParseFromArray(opened->data(), static_cast<int>(opened->size()))) return std::nullopt;

    SecretClientRecord record;
    record.id = secret.id();
    record.encryptedData = toBytes(secret.encrypted_data());
    record.encryptedMetadata = toBytes(secret.encrypted_metadata());
    record.mac = toBytes(secret.mac());
    // Proto3 enumerations are open, so an unlisted number survives parsing and is mapped here.
    // macInput maps the same way, so the replacement does not change the tag.
    record.setType(SecretClientRecord::typeFromRaw(secret.type()).value_or(SecretClientRecord::Type::unknown));
    record.setContentType(SecretClientRecord::contentTypeFromRaw(secret.content_type()).value_or(SecretClientRecord::ContentType::unknown));
    record.setContentEncoding(secret.content_encoding() == ::Secret::CONTENT_ENCODING_GZIP ? SecretClientRecord::ContentEncoding::gzip
                                                                                           : SecretClientRecord::ContentEncoding::plain);
    return record;
}

// The record's own mac is not an input, so this works before it is set and verify can compare
// against it.
std::optional<shared::Bytes> SecretRecordsCryptor::mac(const SecretClientRecord& record) const {
    auto key = cryptor_detail::loadKey(encryptionKeyStorage_);
    if (!key) return std::nullopt;
    shared::Bytes input = macInput(record);
    shared::Bytes tag(crypto_auth_BYTES);
    static const std::uint8_t empty = 0;
    if (crypto_auth(tag.data(), input.empty() ? &empty : input.data(), input.size(), key->macSecret().data()) != 0) return std::nullopt;
    return tag;
}

bool SecretRecordsCryptor::verify(const SecretClientRecord& record) const {
    auto tag = mac(record);
    // Lengths must match first, because sodium_memcmp reads tag->size() bytes from both sides and
    // would run past a shorter stored mac.
    if (!tag || tag->size() != record.mac.size() || tag->empty()) return false;
    return sodium_memcmp(tag->data(), record.mac.data(), tag->size()) == 0;
}

}  // namespace engine
