/*
 * Describes the secrets database's three object types to the object database and converts their
 * C++ values to and from stored rows. The storage row owns a list of server records; a server
 * record and its client record link to each other by primary key. For each type, schema() declares
 * the properties, and write and read use the same names, so a property must be added or renamed in
 * all three places.
 */
#include "engine/secrets/database/secret_database_schema.h"

namespace engine::secret_database {

// The list is built on the first call, which C++ makes thread-safe, and the same object is
// returned from then on.
const std::vector<platform::objectdb::ObjectSchema>& objectTypes() {
    using platform::objectdb::ObjectTraits;
    static const std::vector<platform::objectdb::ObjectSchema> types{
        ObjectTraits<SecretStorageRow>::schema(),
        ObjectTraits<SecretServerRecord>::schema(),
        ObjectTraits<SecretClientRecord>::schema(),
    };
    return types;
}

}  // namespace engine::secret_database

namespace platform::objectdb {

using engine::secret_database::kClientRecordType;
using engine::secret_database::kServerRecordType;
using engine::secret_database::kStorageType;

// The last entry is nullopt where the other schemas name "id": this row has no primary key
// property and is reached by its integer key.
const ObjectSchema& ObjectTraits<engine::SecretStorageRow>::schema() {
    static const ObjectSchema schema{
        kStorageType,
        {Property::integer("storageRevisionId"),
         Property::list(engine::secret_database::kServerRecordsList, kServerRecordType)},
        std::nullopt,
    };
    return schema;
}

// The key and the server record list are left out, so updating the revision does not pass through
// the list, which changes by the database's list operations.
void ObjectTraits<engine::SecretStorageRow>::write(const engine::SecretStorageRow& row, RowWriter& writer) {
    writer.setInteger("storageRevisionId", row.storageRevisionId);
}

engine::SecretStorageRow ObjectTraits<engine::SecretStorageRow>::read(const RowReader& reader) {
    engine::SecretStorageRow row;
    // The key must hold an integer here; std::get throws for a key of another kind.
    row.key = std::get<std::int64_t>(reader.key());
    row.storageRevisionId = reader.integer("storageRevisionId");
    return row;
}

// "secretClientRecord" is also the name SecretStorage searches by to find the holders of a client
// record.
const ObjectSchema& ObjectTraits<engine::SecretServerRecord>::schema() {
    static const ObjectSchema schema{
        kServerRecordType,
        {Property::string("id"), Property::integer("secretRevisionId"),
         Property::link("secretClientRecord", kClientRecordType)},
        "id",
    };
    return schema;
}

// pendingClient and stored are not written: they exist in memory alone, and
// SecretStorage::addOrUpdate stores the pending client as an object of its own.
void ObjectTraits<engine::SecretServerRecord>::write(const engine::SecretServerRecord& record, RowWriter& writer) {
    writer.setString("id", record.id);
    writer.setInteger("secretRevisionId", record.secretRevisionId);
    writer.setLink("secretClientRecord", record.secretClientRecord);
}

engine::SecretServerRecord ObjectTraits<engine::SecretServerRecord>::read(const RowReader& reader) {
    engine::SecretServerRecord record;
    record.id = reader.string("id");
    record.secretRevisionId = reader.integer("secretRevisionId");
    record.secretClientRecord = reader.linkText("secretClientRecord");
    // Tells SecretStorage::setClient that a new client must change the database as well as this
    // value.
    record.stored = true;
    return record;
}

const ObjectSchema& ObjectTraits<engine::SecretClientRecord>::schema() {
    static const ObjectSchema schema{
        kClientRecordType,
        {Property::string("id"), Property::bytes("encryptedData"), Property::bytes("encryptedMetadata"),
         Property::bytes("mac"), Property::link("serverRecord", kServerRecordType), Property::integer("recordType"),
         Property::integer("recordContentType"), Property::integer("recordContentEncoding")},
        "id",
    };
    return schema;
}

// The raw numbers are stored, not the mapped cases, so an unlisted recordType such as 7 stays 7
// after a round trip although type() answers unknown.
void ObjectTraits<engine::SecretClientRecord>::write(const engine::SecretClientRecord& record, RowWriter& writer) {
    writer.setString("id", record.id);
    writer.setBytes("encryptedData", record.encryptedData);
    writer.setBytes("encryptedMetadata", record.encryptedMetadata);
    writer.setBytes("mac", record.mac);
    writer.setLink("serverRecord", record.serverRecord);
    writer.setInteger("recordType", record.recordType);
    writer.setInteger("recordContentType", record.recordContentType);
    writer.setInteger("recordContentEncoding", record.recordContentEncoding);
}

engine::SecretClientRecord ObjectTraits<engine::SecretClientRecord>::read(const RowReader& reader) {
    engine::SecretClientRecord record;
    record.id = reader.string("id");
    record.encryptedData = reader.bytes("encryptedData");
    record.encryptedMetadata = reader.bytes("encryptedMetadata");
    record.mac = reader.bytes("mac");
    record.serverRecord = reader.linkText("serverRecord");
    record.recordType = reader.integer("recordType");
    record.recordContentType = reader.integer("recordContentType");
    record.recordContentEncoding = reader.integer("recordContentEncoding");
    return record;
}

}  // namespace platform::objectdb
