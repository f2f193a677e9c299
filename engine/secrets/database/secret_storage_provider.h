#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/secrets/database/secret_storage.h"
#include "platform/objectdb/object_schema.h"

namespace engine {

// Which database file the provider opens and with which object types.
struct SecretStorageConfiguration {
    std::string path;
    std::vector<platform::objectdb::ObjectSchema> objectTypes;

    // "secrets.sqlite" in the application-support folder, with exactly the three object types
    // SecretStorage, SecretServerRecord and SecretClientRecord.
    static SecretStorageConfiguration secretStorage();
};

// Opens the secrets database and hands out its single storage row. Keeps nothing open between
// calls itself; the database stays open while a handle it returned lives.
class SecretStorageProvider {
public:
    explicit SecretStorageProvider(SecretStorageConfiguration configuration = SecretStorageConfiguration::secretStorage());
    virtual ~SecretStorageProvider() = default;

    const SecretStorageConfiguration& configuration() const { return configuration_; }

    // The storage row, created (revision 0, empty list) in one write transaction when the
    // database has none, so concurrent first calls never make two. A file that is not a
    // database, is damaged or holds another schema is moved aside, logged, and replaced by an
    // empty database (its content is a copy of the server's). Stops the process only when no
    // usable database can be opened at all (e.g. the folder is not writable), when the row cannot
    // be written, or when the file holds more than one row.
    virtual SecretStorage secretStorage() const;

    // Records which account the database belongs to. When it recorded another account, or none
    // while holding records, every server and client record is deleted and the revision goes back
    // to 0 before the new owner is recorded, so one account never inherits another's copy or
    // revision. The storage row itself stays, with its observers.
    StorageStatus claimOwner(std::string_view ownerHash) const;

    // The owner hash of an account e-mail: hex SHA-256 of the address with ASCII letters lowered.
    static std::string ownerHash(std::string_view email);

private:
    SecretStorageConfiguration configuration_;
};

}  // namespace engine
