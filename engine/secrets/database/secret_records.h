#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/bytes.h"

namespace engine {

// The sealed content of one saved item as the local secrets database keeps it.
// Value type: it is copied in and out of the database; writing it back goes through the
// storage row's operations inside a write transaction.
struct SecretClientRecord {
    // Closed enumerations, numbered like the item message's; unknown stored numbers read as the
    // fallback case of each accessor.
    enum class Type : std::int32_t { unknown = 0, loginPassword = 1, creditCard = 2, personalInfo = 3 };
    enum class ContentType : std::int32_t { unknown = 0, json = 1, protobuf = 2 };
    enum class ContentEncoding : std::int32_t { plain = 0, gzip = 1 };

    static std::optional<Type> typeFromRaw(std::int64_t raw);
    static std::optional<ContentType> contentTypeFromRaw(std::int64_t raw);
    static std::optional<ContentEncoding> contentEncodingFromRaw(std::int64_t raw);

    std::string id;
    shared::Bytes encryptedData;
    shared::Bytes encryptedMetadata;
    shared::Bytes mac;
    // Primary key of the server record that holds this record, when linked.
    std::optional<std::string> serverRecord;

    std::int64_t recordType = 0;
    std::int64_t recordContentType = 0;
    std::int64_t recordContentEncoding = 0;

    // 0..3 read as their case, anything else as unknown.
    Type type() const;
    void setType(Type value) { recordType = static_cast<std::int64_t>(value); }
    // 0..2 read as their case, anything else as unknown.
    ContentType contentType() const;
    void setContentType(ContentType value) { recordContentType = static_cast<std::int64_t>(value); }
    // 1 reads as gzip, anything else as plain.
    ContentEncoding contentEncoding() const;
    void setContentEncoding(ContentEncoding value) { recordContentEncoding = static_cast<std::int64_t>(value); }

    bool operator==(const SecretClientRecord&) const = default;
};

// The server's view of one saved item: its identifier and revision, and the link to its content.
struct SecretServerRecord {
    std::string id;
    std::int64_t secretRevisionId = 0;
    // Primary key of the linked client record, when linked.
    std::optional<std::string> secretClientRecord;
    // The client record to store together with this record at its next addOrUpdate. Set by
    // SecretStorage::setClient; never read back from the database (a record read from it
    // reaches its client through SecretStorage::client).
    std::optional<SecretClientRecord> pendingClient;
    // True on values read from the database, false on records made in code: giving a stored
    // record another client record through SecretStorage::setClient changes the database too.
    bool stored = false;

    std::int64_t revisionId() const { return secretRevisionId; }
    // Keeps the larger of the stored and the new revision: revisions never go back.
    void setRevisionId(std::int64_t value) {
        if (value > secretRevisionId) secretRevisionId = value;
    }

    bool operator==(const SecretServerRecord&) const = default;
};

}  // namespace engine
