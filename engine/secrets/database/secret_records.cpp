/*
 * Maps the raw numbers of a client record to its enumerations: the FromRaw functions answer none
 * for an unlisted number, while the accessors fall back to a case.
 */
#include "engine/secrets/database/secret_records.h"

namespace engine {

// The range is checked before the cast, which narrows to 32 bits: 4294967297 would otherwise
// become 1, loginPassword.
std::optional<SecretClientRecord::Type> SecretClientRecord::typeFromRaw(std::int64_t raw) {
    if (raw >= 0 && raw <= 3) return static_cast<Type>(raw);
    return std::nullopt;
}

std::optional<SecretClientRecord::ContentType> SecretClientRecord::contentTypeFromRaw(std::int64_t raw) {
    if (raw >= 0 && raw <= 2) return static_cast<ContentType>(raw);
    return std::nullopt;
}

std::optional<SecretClientRecord::ContentEncoding> SecretClientRecord::contentEncodingFromRaw(std::int64_t raw) {
    if (raw == 0 || raw == 1) return static_cast<ContentEncoding>(raw);
    return std::nullopt;
}

SecretClientRecord::Type SecretClientRecord::type() const { return typeFromRaw(recordType).value_or(Type::unknown); }

SecretClientRecord::ContentType SecretClientRecord::contentType() const {
    return contentTypeFromRaw(recordContentType).value_or(ContentType::unknown);
}

// Unlike contentEncodingFromRaw, which answers none for 2, this reads 2 as plain.
SecretClientRecord::ContentEncoding SecretClientRecord::contentEncoding() const {
    return recordContentEncoding == 1 ? ContentEncoding::gzip : ContentEncoding::plain;
}

}  // namespace engine
