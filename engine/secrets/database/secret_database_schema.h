#pragma once

#include <cstdint>
#include <vector>

#include "engine/secrets/database/secret_records.h"
#include "platform/objectdb/object_database.h"

namespace engine {

// The secrets database's single root object as stored: its hidden key and the revision up to
// which the local copy follows the server. Its list of server records is the list property
// "secretServerRecords", read and changed through the database's list operations.
struct SecretStorageRow {
    std::int64_t key = 0;
    std::int64_t storageRevisionId = 0;
};

namespace secret_database {

inline constexpr const char* kStorageType = "SecretStorage";
inline constexpr const char* kServerRecordType = "SecretServerRecord";
inline constexpr const char* kClientRecordType = "SecretClientRecord";
inline constexpr const char* kServerRecordsList = "secretServerRecords";

// Exactly the three object types of the secrets database.
const std::vector<platform::objectdb::ObjectSchema>& objectTypes();

}  // namespace secret_database
}  // namespace engine

namespace platform::objectdb {

template <>
struct ObjectTraits<engine::SecretStorageRow> {
    static const ObjectSchema& schema();
    static void write(const engine::SecretStorageRow& row, RowWriter& writer);
    static engine::SecretStorageRow read(const RowReader& reader);
};

template <>
struct ObjectTraits<engine::SecretServerRecord> {
    static const ObjectSchema& schema();
    static void write(const engine::SecretServerRecord& record, RowWriter& writer);
    static engine::SecretServerRecord read(const RowReader& reader);
};

template <>
struct ObjectTraits<engine::SecretClientRecord> {
    static const ObjectSchema& schema();
    static void write(const engine::SecretClientRecord& record, RowWriter& writer);
    static engine::SecretClientRecord read(const RowReader& reader);
};

}  // namespace platform::objectdb
