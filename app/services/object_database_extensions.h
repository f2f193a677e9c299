#pragma once

#include <string>
#include <string_view>

#include "platform/core/expected.h"
#include "platform/objectdb/object_database.h"

// Helpers over the object database. Nested write transactions need no helper here:
// ObjectDatabase::write nests, so a level begun inside another joins it and only the
// outermost level begins and commits the transaction.
namespace app {

// Deletes the object of the named type with that key and every object it links to, directly
// or through list properties, transitively. Objects are collected breadth-first in schema
// order of their properties; each object is collected once, however many links reach it
// (shared objects, cycles, links back to the object itself), and the collected objects are
// deleted in reverse order of collection, then the object itself. Objects that merely link to
// a deleted one keep existing (their links become none).
//
// An object that is not stored (never was, or already deleted) is not an error: nothing
// happens. Runs in a write transaction of db, as a nested level of the caller's transaction
// when the calling thread holds one: on an error nothing of the deletion remains, and the
// error is returned. Same thread rules as the database.
platform::Status<platform::objectdb::Error> deleteObjectRecursively(platform::objectdb::ObjectDatabase& db,
                                                                    std::string_view type,
                                                                    const platform::objectdb::Key& key);

}  // namespace app
