#pragma once

// Internal to platform/objectdb: how one declared object type or list maps to SQLite tables.

#include <optional>
#include <string>
#include <vector>

#include "platform/objectdb/object_schema.h"
#include "platform/sqlite/sqlite.h"

namespace platform::objectdb::detail {

// A stored (non-list) property: one column of the type's table.
struct Column {
    std::string name;
    PropertyType type = PropertyType::integer;
    int target = -1;             // link: index of the target type
    bool targetTextKey = false;  // link: the target's key is text
};

struct TypeInfo {
    ObjectSchema schema;
    int index = 0;                // also the type's table id for change tracking
    std::string table;            // quoted table name
    std::string keyColumn;        // quoted name of the key column
    std::string orderColumn;      // quoted name of the column giving insertion order
    bool textKey = false;         // the key is text (else integer)
    int keyProperty = -1;         // index into columns of the primary key; -1: hidden key
    std::vector<Column> columns;  // in declared order

    // Table ids whose collections change when an object of this type is deleted (its own
    // table, lists that own or hold it, types that link to it).
    std::vector<int> dirtyOnDelete;

    // Prepared on first use and kept for the life of the connection.
    std::optional<sqlite::Statement> insert, upsert, update, selectAll, selectOne, remove;
    // Per column (used for link columns only): the objects whose link names a given key.
    std::vector<std::optional<sqlite::Statement>> selectLinking;
};

struct ListInfo {
    int id = 0;  // table id for change tracking (after the type ids)
    int owner = 0;
    int target = 0;
    std::string property;
    std::string table;  // quoted
    std::optional<sqlite::Statement> append, select, removeTarget;
};

}  // namespace platform::objectdb::detail
