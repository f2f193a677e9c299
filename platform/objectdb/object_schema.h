#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::objectdb {

enum class ErrorCode {
    invalidSchema,          // the declared schema is malformed (a programming error)
    cannotOpen,             // the file cannot be opened or created (permissions, missing folder)
    notADatabase,           // the file is not an SQLite database, or it is damaged (see isDamage)
    schemaMismatch,         // the file holds other object types than the declared ones
    schemaConflict,         // the file is already open in this process with another schema
    unknownType,            // the object type is not part of the database's schema
    invalidValue,           // a property that does not exist or a value of the wrong kind
    duplicatePrimaryKey,    // add() of an object whose primary key is already stored
    notFound,               // the object (or list owner, or link target) is not stored
    notInWriteTransaction,  // a change outside write()
    inWriteTransaction,     // an operation that must not run inside write()
    sqlite,                 // any other failure of the storage engine
};

struct Error {
    ErrorCode code = ErrorCode::sqlite;
    std::string message;
};

const char* errorCodeName(ErrorCode code);
// "<code name>: <message>", for logs and fatal messages.
std::string describe(const Error& error);
// True when the error says the file is not a database or is damaged (SQLite's corruption
// results, platform::sqlite::isDamage): what moving the file aside can mend, as opposed to a
// busy, locked or unwritable file.
bool isDamage(const Error& error);
// True when moving the file aside and starting empty mends the error: damage (isDamage), or a
// file that holds another schema than the declared one (no migration is configured).
bool isReplaceable(const Error& error);

// The key of a stored object: its primary key (text or integer), or for a type without a
// primary key the hidden integer key the database gave it.
using Key = std::variant<std::int64_t, std::string>;

std::string describe(const Key& key);

enum class PropertyType { integer, real, boolean, string, bytes, link, list };

struct Property {
    std::string name;
    PropertyType type = PropertyType::integer;
    // For link and list properties: the name of the object type they point at.
    std::string target;

    static Property integer(std::string name) { return {std::move(name), PropertyType::integer, {}}; }
    static Property real(std::string name) { return {std::move(name), PropertyType::real, {}}; }
    static Property boolean(std::string name) { return {std::move(name), PropertyType::boolean, {}}; }
    static Property string(std::string name) { return {std::move(name), PropertyType::string, {}}; }
    static Property bytes(std::string name) { return {std::move(name), PropertyType::bytes, {}}; }
    // An optional reference to one object of the target type (its key, or none).
    static Property link(std::string name, std::string target) {
        return {std::move(name), PropertyType::link, std::move(target)};
    }
    // An ordered list of references to objects of the target type; read and changed only through
    // the database's list operations, never through RowWriter/RowReader.
    static Property list(std::string name, std::string target) {
        return {std::move(name), PropertyType::list, std::move(target)};
    }

    bool operator==(const Property&) const = default;
};

// One object type, declared in code. Names are ASCII identifiers that do not start with "_".
// The primary key, when there is one, names an integer or string property; a type without a
// primary key gets a hidden integer key that the database assigns and never reuses.
struct ObjectSchema {
    std::string name;
    std::vector<Property> properties;
    std::optional<std::string> primaryKey;

    const Property* property(std::string_view propertyName) const;
    bool operator==(const ObjectSchema&) const = default;
};

// Checks names, primary keys and link targets of a whole schema; nullopt when it is sound.
std::optional<Error> validateSchema(const std::vector<ObjectSchema>& schemas);

// A text that is equal for two schemas exactly when they describe the same tables (type and
// property order do not matter). The database stores it to recognise its own files.
std::string canonicalSchemaText(const std::vector<ObjectSchema>& schemas);

}  // namespace platform::objectdb
