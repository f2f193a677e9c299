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

    const SecretStorageConfiguration& configuration() const { return configuration_; }

    // The storage row, created (revision 0, empty list) in one write transaction when the
    // database has none, so concurrent first calls never make two. A file that is not a
    // database, is damaged (also when only the row cannot be read) or holds another schema is
    // moved aside, logged, and replaced by an empty database: its content is a copy of the
    // server's, which the next synchronisation brings back. Stops the process only when no
    // usable database can be opened at all (e.g. the folder is not writable, or a damaged file
    // stays open elsewhere in the process), when the row cannot be written, or when the file
    // holds more than one row.
    SecretStorage secretStorage() const;

    // For a database that opened but whose content proved damaged on first use (a read failed
    // with platform::objectdb::isDamage): releases the handle, moves the file aside (logged) and
    // returns the row of a new, empty database. The caller must hold no other reference to the
    // database; should the file stay open elsewhere in the process it is not moved, and the row
    // of the same file is returned.
    SecretStorage replaceDamaged(SecretStorage damaged, const StorageError& cause) const;

    // Records which account the database belongs to. When it recorded another account, or none
    // while holding records, every server and client record is deleted and the revision goes back
    // to 0 before the new owner is recorded, so one account never inherits another's copy or
    // revision. The storage row itself stays, with its observers.
    StorageStatus claimOwner(std::string_view ownerHash) const;

    // The owner hash of an account e-mail: hex SHA-256 of the address with ASCII letters lowered.
    static std::string ownerHash(std::string_view email);

private:
    // Logs why and moves the (closed) file aside; false when it could not be moved.
    bool moveAside(const StorageError& cause) const;

    SecretStorageConfiguration configuration_;
};

}  // namespace engine
