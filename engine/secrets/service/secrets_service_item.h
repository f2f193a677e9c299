#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>

#include "common/bytes.h"
#include "engine/secrets/database/secret_records.h"

namespace engine {

// One secret item as the secrets service hands it out: its content, metadata and MAC, all still
// sealed or computed with the client key. Two items are equal when their ids are equal, whatever
// their other fields; hashing follows the id too. Every field but the id may change.
class SecretsServiceItem {
public:
    // Raw values equal those of the stored record and of the `Secret` message.
    using Type = SecretClientRecord::Type;
    using ContentType = SecretClientRecord::ContentType;
    using ContentEncoding = SecretClientRecord::ContentEncoding;

    // The case with that raw value; none outside the enumeration.
    static std::optional<Type> typeFromRaw(std::int64_t raw) { return SecretClientRecord::typeFromRaw(raw); }
    static std::optional<ContentType> contentTypeFromRaw(std::int64_t raw) {
        return SecretClientRecord::contentTypeFromRaw(raw);
    }
    static std::optional<ContentEncoding> contentEncodingFromRaw(std::int64_t raw) {
        return SecretClientRecord::contentEncodingFromRaw(raw);
    }

    // A new item with a fresh id, empty byte strings, unknown type and content type, plain encoding.
    SecretsServiceItem();
    // A new item with a fresh id and these fields.
    SecretsServiceItem(shared::Bytes encryptedData, shared::Bytes encryptedMetadata, shared::Bytes mac, Type type,
                       ContentType contentType, ContentEncoding contentEncoding);

    // The item of a stored record: the record's id and fields (the byte strings taken over
    // from a record that is given up).
    static SecretsServiceItem fromClientRecord(const SecretClientRecord& record);
    static SecretsServiceItem fromClientRecord(SecretClientRecord&& record);
    // A new client record with all seven fields of the item, linked to no server record.
    SecretClientRecord makeClientRecord() const;

    // A random UUID (version 4 layout) as 36 lower-case characters with hyphens.
    static std::string newId();

    const std::string& id() const { return id_; }

    shared::Bytes encryptedData;
    shared::Bytes encryptedMetadata;
    shared::Bytes mac;
    Type type = Type::unknown;
    ContentType contentType = ContentType::unknown;
    ContentEncoding contentEncoding = ContentEncoding::plain;

    bool operator==(const SecretsServiceItem& other) const { return id_ == other.id_; }
    // True when every field, the id included, is equal.
    bool sameFields(const SecretsServiceItem& other) const;

private:
    struct WithId {};
    SecretsServiceItem(WithId, std::string id);

    std::string id_;
};

struct SecretsServiceItemHash {
    std::size_t operator()(const SecretsServiceItem& item) const { return std::hash<std::string>()(item.id()); }
};

using SecretsServiceItemSet = std::unordered_set<SecretsServiceItem, SecretsServiceItemHash>;

}  // namespace engine
