/*
 * Stores typed objects in one SQLite file and reports committed changes to observers. open() turns
 * the declared schemas into table descriptions, creates the tables or checks them against the
 * file, and shares one instance per path. Reads and writes take the recursive database lock and
 * run statements cached per type or list; object and list writes mark the tables they touched as
 * dirty. When the outermost writeTransaction() commits, the observed collections that depend on a
 * dirty table are read again and compared with their last snapshot, and the difference is posted
 * to the observer's queue.
 */
#include "platform/objectdb/object_database.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/core/log.h"
#include "platform/core/paths.h"
#include "platform/objectdb/type_info.h"

namespace platform::objectdb {

namespace detail {

// One observed collection: all objects of a type, or one owner's list.
struct Registration {
    // Cleared by the token on whatever thread drops it, and never set again. It is read before a
    // commit takes a snapshot and again when a posted call runs, so a call still waiting in the
    // queue is dropped.
    std::atomic<bool> active{true};
    std::vector<int> dependencies;  // table ids whose changes can change the collection
    std::string sql;                // reads keys and change fingerprints in collection order
    std::optional<Key> owner;       // bound as ?1 for a list
    std::shared_ptr<DispatchQueue> queue;
    ChangeHandler handler;

    // The collection as of the last commit: key, identity and fingerprint of each element.
    // Only read and replaced under the database lock.
    struct Entry {
        Key key;
        std::string identity;
        // Bytes that differ when the element's version, a link's key or a linked object's version
        // differs; compared for equality only.
        std::string fingerprint;
    };
    std::vector<Entry> snapshot;
};

}  // namespace detail

namespace {

using detail::ListInfo;
using detail::Registration;
using detail::TypeInfo;
using sqlite::Statement;

// The quotes are part of this text for use in SQL; prepareFile() looks for the bare name among
// those of sqlite_master.
constexpr const char* kMetaTable = "\"_objectdb_meta\"";
// The row under this key holds the canonical schema text. Names given by callers are stored behind
// "user:", so metadata named "schema" does not meet it.
constexpr const char* kSchemaKey = "schema";

std::string quote(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The key column, then the type's stored columns: what a read selects.
std::string selectedColumns(const TypeInfo& type) {
    // The key comes first for every type, so stored column i is result column i + 1. A type with a
    // primary key has it twice, for example "id", "id", "title": once as the key and once in its
    // own place.
    std::string columns = type.keyColumn;
    for (const auto& column : type.columns) columns += ", " + quote(column.name);
    return columns;
}

Error makeError(ErrorCode code, std::string message) { return Error{code, std::move(message)}; }

// Maps an SQLite result code to the database's error kinds.
Error fromSqlite(int code, std::string message) {
    if (sqlite::isDamage(code, message)) return makeError(ErrorCode::notADatabase, std::move(message));
    // The low byte is the primary code, while the kind of constraint is told by the full extended
    // one. SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT. Given only
    // 19 the result is invalidValue, so callers have to pass the extended code.
    switch (code & 0xff) {
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH: return makeError(ErrorCode::cannotOpen, std::move(message));
        case SQLITE_CONSTRAINT:
            if (code == SQLITE_CONSTRAINT_UNIQUE || code == SQLITE_CONSTRAINT_PRIMARYKEY)
                return makeError(ErrorCode::duplicatePrimaryKey, std::move(message));
            if (code == SQLITE_CONSTRAINT_FOREIGNKEY)
                return makeError(ErrorCode::notFound, "a link or list names an object that is not stored (" + message + ")");
            return makeError(ErrorCode::invalidValue, std::move(message));
        default: return makeError(ErrorCode::sqlite, std::move(message));
    }
}

Error fromSqlite(const sqlite::Error& error) { return fromSqlite(error.code, error.message); }

// SQLite keeps the state of the latest call on the connection only, so this has to run before
// anything else uses the connection.
Error lastError(sqlite::Database& db) { return fromSqlite(sqlite3_extended_errcode(db.handle()), db.errorMessage()); }

template <typename T>
Expected<T, Error> fail(Error error) {
    return Expected<T, Error>::failure(std::move(error));
}

Status<Error> failStatus(Error error) { return Status<Error>::failure(std::move(error)); }

void bindKey(Statement& statement, int index, const Key& key) {
    if (const auto* text = std::get_if<std::string>(&key)) statement.bind(index, *text);
    else statement.bind(index, std::get<std::int64_t>(key));
}

// The stored type decides which kind of key comes back. Key columns are declared INTEGER or TEXT,
// so a text key "12" stays text and is not turned into a number.
Key readKey(const Statement& statement, int column) {
    if (sqlite3_column_type(statement.handle(), column) == SQLITE_INTEGER) return statement.int64(column);
    return statement.text(column);
}

// Resets a cached statement however the operation ends, so it holds no read lock.
struct ResetOnExit {
    Statement& statement;
    ~ResetOnExit() { statement.reset(); }
};

// Appends one column value to an identity or fingerprint, unambiguously.
void appendValue(std::string& out, sqlite3_stmt* statement, int column) {
    // Each value starts with a letter for its kind. Integers follow as eight raw bytes, other
    // values as a four-byte length and their bytes: the text "ab" takes 1 + 4 + 2 = 7 bytes.
    // Without the length, the one text "atb" would look like "a" followed by "b". Numbers are in
    // the machine's own byte order, which is enough because these strings are only compared in
    // memory.
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_NULL: out += 'n'; return;
        case SQLITE_INTEGER: {
            out += 'i';
            std::int64_t v = sqlite3_column_int64(statement, column);
            out.append(reinterpret_cast<const char*>(&v), sizeof v);
            return;
        }
        default: {
            out += 't';
            auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(statement, column));
            int n = sqlite3_column_bytes(statement, column);
            std::uint32_t length = static_cast<std::uint32_t>(n);
            out.append(reinterpret_cast<const char*>(&length), sizeof length);
            if (p) out.append(p, static_cast<std::size_t>(n));
        }
    }
}

// Positions of deleted, inserted and modified elements between two states of a collection.
// Elements are matched by identity (the n-th occurrence of a key with the n-th); a matched
// element whose relative order changed counts as deleted and inserted.
CollectionChange diff(const std::vector<Registration::Entry>& before, const std::vector<Registration::Entry>& after) {
    // A list may hold the same target twice: the first keeps its identity, the second gets "#1"
    // and the third "#2". The suffix cannot produce another key's identity, because an identity
    // has its own length built in.
    auto occurrences = [](const std::vector<Registration::Entry>& entries) {
        std::unordered_map<std::string, int> seen;
        std::vector<std::string> ids;
        ids.reserve(entries.size());
        for (const auto& e : entries) {
            int n = seen[e.identity]++;
            ids.push_back(n == 0 ? e.identity : e.identity + "#" + std::to_string(n));
        }
        return ids;
    };
    std::vector<std::string> oldIds = occurrences(before);
    std::vector<std::string> newIds = occurrences(after);
    std::unordered_map<std::string_view, std::size_t> oldIndex;
    oldIndex.reserve(oldIds.size());
    for (std::size_t i = 0; i < oldIds.size(); ++i) oldIndex.emplace(oldIds[i], i);

    CollectionChange change;
    std::vector<bool> kept(before.size(), false);
    std::size_t nextOld = 0;  // matched old positions must keep increasing
    for (std::size_t j = 0; j < newIds.size(); ++j) {
        auto it = oldIndex.find(newIds[j]);
        // From A, B, C to B, C, A: B matches old 1 and C old 2, so nextOld is 3; A is found at old
        // 0, below 3, and counts as inserted at 2 and deleted at 0. The scan is greedy and does
        // not look for the shortest change: from A, B, C to C, A, B it keeps only C.
        if (it != oldIndex.end() && it->second >= nextOld) {
            kept[it->second] = true;
            nextOld = it->second + 1;
            if (before[it->second].fingerprint != after[j].fingerprint) {
                change.modified.push_back(j);
                change.modifiedKeys.push_back(after[j].key);
            }
        } else {
            change.inserted.push_back(j);
            change.insertedKeys.push_back(after[j].key);
        }
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (kept[i]) continue;
        change.deleted.push_back(i);
        change.deletedKeys.push_back(before[i].key);
    }
    return change;
}

std::string columnDefinition(const detail::Column& column, const TypeInfo& target) {
    switch (column.type) {
        case PropertyType::integer:
        case PropertyType::boolean: return "INTEGER NOT NULL DEFAULT 0";
        case PropertyType::real: return "REAL NOT NULL DEFAULT 0";
        case PropertyType::string: return "TEXT NOT NULL DEFAULT ''";
        case PropertyType::bytes: return "BLOB NOT NULL DEFAULT x''";
        case PropertyType::link:
            // Checked at commit, so two objects may link each other; a deleted target leaves none.
            return std::string(target.textKey ? "TEXT" : "INTEGER") + " REFERENCES " + target.table + "(" +
                   target.keyColumn + ") ON DELETE SET NULL DEFERRABLE INITIALLY DEFERRED";
        // Lists live in tables of their own; buildTypes() puts none among the columns, so the
        // empty text below is not used for them.
        case PropertyType::list: break;
    }
    return {};
}

// The open instances, one per canonical path.
std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

// The references are weak, so the registry does not keep a database open; open() sweeps out the
// expired entries. Read and written under registryMutex() only.
std::map<std::string, std::weak_ptr<ObjectDatabase>>& registry() {
    static std::map<std::string, std::weak_ptr<ObjectDatabase>> instances;
    return instances;
}

std::string canonicalPath(const std::string& path) {
    // weakly_canonical also takes a path whose last parts do not exist yet, so a file still to be
    // created has a key too. /data/./books.db and /data/books.db become one key, and symbolic
    // links are followed; on failure the best form reached so far is used.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec) return path;
    auto canonical = std::filesystem::weakly_canonical(absolute, ec);
    return ec ? absolute.string() : canonical.string();
}

}  // namespace

struct ObjectDatabase::Impl {
    std::string path;
    std::vector<ObjectSchema> schemas;
    std::string canonicalSchema;
    // Declared before every cached statement, so the connection closes after they are finalised.
    std::unique_ptr<sqlite::Database> db;
    std::vector<std::unique_ptr<TypeInfo>> types;  // stable addresses: readers and writers refer to them
    std::vector<std::unique_ptr<ListInfo>> lists;

    mutable std::recursive_mutex mutex;  // guards everything below and the connection
    // Number of writeTransaction() bodies running inside each other; at 0 changes are refused. It
    // is still 1 while notifyObservers() runs.
    int writeDepth = 0;
    // Atomic because isInWriteTransaction() reads it without the lock; a default id stands for no
    // writer.
    std::atomic<std::thread::id> writer{};
    std::vector<char> dirty;  // per table id, during the outermost write transaction
    mutable std::vector<std::pair<const ObjectSchema*, int>> resolved;
    mutable std::optional<Statement> metaGet, metaSet;

    std::mutex registrationsMutex;  // never held while taking `mutex`
    std::vector<std::shared_ptr<Registration>> registrations;

    int tableCount() const { return static_cast<int>(types.size() + lists.size()); }

    // Steps a bound select of type's columns and hands each row to onRow; a row that cannot be
    // read, or a step that fails, ends it with that error.
    Status<Error> eachRow(Statement& st, const TypeInfo& type, const std::function<void(const RowReader&)>& onRow) const {
        RowReader reader(st, type);
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            onRow(reader);
            // A failed read shows in the reader's error_ once onRow has taken its values, so the
            // check comes after the call: onRow has then already seen the bad row, but gets no
            // further one.
            if (reader.error_) return failStatus(*reader.error_);
        }
        if (rc != SQLITE_DONE) return failStatus(lastError(*db));
        return {};
    }

    // Statement in slot, prepared on first use.
    Expected<Statement*, Error> statement(std::optional<Statement>& slot, const std::string& sql) const {
        return statement(slot, [&] { return sql; });
    }

    // The statement of the slot, prepared from makeSql() the first time: reads build no SQL text
    // once their statement is prepared.
    template <typename MakeSql>
    Expected<Statement*, Error> statement(std::optional<Statement>& slot, const MakeSql& makeSql) const {
        // The slot decides, not the text: once it is filled, later SQL for it is ignored, so a
        // slot has to be used with one fixed statement. A failed prepare leaves it empty, and the
        // next call tries again.
        if (!slot) {
            auto prepared = db->prepare(makeSql());
            if (!prepared) return fail<Statement*>(fromSqlite(prepared.error()));
            slot.emplace(std::move(prepared.value()));
        }
        return &*slot;
    }

    const TypeInfo* typeNamed(std::string_view name) const {
        for (const auto& t : types)
            if (t->schema.name == name) return t.get();
        return nullptr;
    }

    // Turns a caller's schema into this database's own type. The first call for a schema object
    // finds the type by name and compares the whole schema; later calls match the address alone,
    // so the object must keep its address and content while the database is in use.
    Expected<TypeInfo*, Error> resolve(const ObjectSchema& schema) const {
        for (const auto& [pointer, index] : resolved)
            if (pointer == &schema) return types[static_cast<std::size_t>(index)].get();
        const TypeInfo* type = typeNamed(schema.name);
        if (!type) return fail<TypeInfo*>(makeError(ErrorCode::unknownType, schema.name + " is not an object type of " + path));
        if (!(type->schema == schema))
            return fail<TypeInfo*>(makeError(ErrorCode::unknownType, schema.name + " differs from the type declared for " + path));
        resolved.emplace_back(&schema, type->index);
        return types[static_cast<std::size_t>(type->index)].get();
    }

    Expected<ListInfo*, Error> listNamed(std::string_view ownerType, std::string_view property) const {
        const TypeInfo* owner = typeNamed(ownerType);
        if (!owner) return fail<ListInfo*>(makeError(ErrorCode::unknownType, std::string(ownerType) + " is not an object type"));
        for (const auto& l : lists)
            if (l->owner == owner->index && l->property == property) return l.get();
        return fail<ListInfo*>(makeError(ErrorCode::invalidValue, std::string(ownerType) + " has no list property " + std::string(property)));
    }

    Status<Error> requireWrite() const {
        if (writeDepth == 0) return failStatus(makeError(ErrorCode::notInWriteTransaction, "changes need a write transaction"));
        return {};
    }

    // A change of one owner's list inside a write transaction: the list and the statement in
    // its slot (prepared from makeSql(table) on first use), with the owner bound as ?1 and the
    // target as ?2.
    template <typename MakeSql>
    Expected<std::pair<ListInfo*, Statement*>, Error> listChange(std::string_view ownerType, std::string_view property,
                                                                 std::optional<Statement> ListInfo::*slot, const MakeSql& makeSql,
                                                                 const Key& owner, const Key& target) {
        using Result = Expected<std::pair<ListInfo*, Statement*>, Error>;
        if (auto s = requireWrite(); !s) return Result::failure(s.error());
        auto found = listNamed(ownerType, property);
        if (!found) return Result::failure(found.error());
        ListInfo* list = found.value();
        auto prepared = statement(list->*slot, [&] { return makeSql(list->table); });
        if (!prepared) return Result::failure(prepared.error());
        bindKey(*prepared.value(), 1, owner);
        bindKey(*prepared.value(), 2, target);
        return std::pair{list, prepared.value()};
    }

    void markDirty(int table) { dirty[static_cast<std::size_t>(table)] = 1; }
    void clearDirty() { std::fill(dirty.begin(), dirty.end(), 0); }

    void buildTypes();
    std::vector<std::string> tableDefinitions() const;
    Status<Error> prepareFile();
    Expected<std::vector<Registration::Entry>, Error> snapshot(const Registration& registration) const;
    void notifyObservers();
};

// Runs once, from open(), after validateSchema() and before prepareFile(). All types are made
// first, because the second pass looks up the targets of links and lists by name, and a target may
// be declared later or be the type itself.
void ObjectDatabase::Impl::buildTypes() {
    for (std::size_t i = 0; i < schemas.size(); ++i) {
        auto type = std::make_unique<TypeInfo>();
        type->schema = schemas[i];
        type->index = static_cast<int>(i);
        type->table = quote("obj_" + schemas[i].name);
        if (schemas[i].primaryKey) {
            type->keyColumn = quote(*schemas[i].primaryKey);
            type->textKey = schemas[i].property(*schemas[i].primaryKey)->type == PropertyType::string;
            // Types with a primary key are ordered by a separate "_seq" number, not by key. An
            // update keeps the row and its number, and so its place in the collection.
            type->orderColumn = quote("_seq");
        } else {
            type->keyColumn = quote("_key");
            type->orderColumn = type->keyColumn;
        }
        types.push_back(std::move(type));
    }
    for (auto& type : types) {
        for (const auto& p : type->schema.properties) {
            if (p.type == PropertyType::list) {
                auto list = std::make_unique<ListInfo>();
                // The id is taken before the list is added: with three types, which have the ids 0
                // to 2, the first list gets 3 and the second 4.
                list->id = static_cast<int>(types.size() + lists.size());
                list->owner = type->index;
                list->target = typeNamed(p.target)->index;
                list->property = p.name;
                list->table = quote("list:" + type->schema.name + "." + p.name);
                lists.push_back(std::move(list));
                continue;
            }
            detail::Column column{p.name, p.type, -1, false};
            if (p.type == PropertyType::link) {
                const TypeInfo* target = typeNamed(p.target);
                column.target = target->index;
                column.targetTextKey = target->textKey;
            }
            // Counts stored columns, not properties: with a list "tags" declared before "id", the
            // key's position is 0, since lists were skipped above.
            if (type->schema.primaryKey && p.name == *type->schema.primaryKey)
                type->keyProperty = static_cast<int>(type->columns.size());
            type->columns.push_back(std::move(column));
        }
        type->selectLinking.resize(type->columns.size());
    }
    // What a deletion of each type can change.
    for (auto& type : types) {
        // The foreign keys change other tables when a row goes: links to it become NULL, and list
        // rows that have it as owner or target vanish. The affected tables are worked out here
        // once. An id may appear repeatedly, as when a type has two links to the same target, and
        // then just sets its flag again.
        type->dirtyOnDelete.push_back(type->index);
        for (const auto& other : types)
            for (const auto& column : other->columns)
                if (column.type == PropertyType::link && column.target == type->index)
                    type->dirtyOnDelete.push_back(other->index);
        for (const auto& list : lists)
            if (list->owner == type->index || list->target == type->index) type->dirtyOnDelete.push_back(list->id);
    }
    dirty.assign(static_cast<std::size_t>(tableCount()), 0);
}

// prepareFile() compares these texts character for character with what sqlite_master holds, so
// even a changed space or column order here makes existing files fail with schemaMismatch.
std::vector<std::string> ObjectDatabase::Impl::tableDefinitions() const {
    std::vector<std::string> sql;
    for (const auto& type : types) {
        std::string ddl = "CREATE TABLE " + type->table + " (";
        // AUTOINCREMENT keeps SQLite from giving the "_key" of a deleted object to a new one.
        // "_seq" only orders the rows, and callers do not get it as a key, so it needs no such
        // promise.
        ddl += type->schema.primaryKey ? "\"_seq\" INTEGER PRIMARY KEY" : "\"_key\" INTEGER PRIMARY KEY AUTOINCREMENT";
        for (std::size_t i = 0; i < type->columns.size(); ++i) {
            const auto& column = type->columns[i];
            const TypeInfo& target = *types[static_cast<std::size_t>(column.target < 0 ? 0 : column.target)];
            ddl += ", " + quote(column.name) + " " + columnDefinition(column, target);
            if (static_cast<int>(i) == type->keyProperty) ddl += " UNIQUE";
        }
        ddl += ", \"_version\" INTEGER NOT NULL DEFAULT 0)";
        sql.push_back(std::move(ddl));
        for (const auto& column : type->columns) {
            if (column.type != PropertyType::link) continue;
            // These indexes serve readLinking() and SQLite's own search for the rows that refer to
            // a deleted object.
            sql.push_back("CREATE INDEX " + quote("idx:obj_" + type->schema.name + "." + column.name) + " ON " +
                          type->table + "(" + quote(column.name) + ")");
        }
    }
    for (const auto& list : lists) {
        const TypeInfo& owner = *types[static_cast<std::size_t>(list->owner)];
        const TypeInfo& target = *types[static_cast<std::size_t>(list->target)];
        // The primary key is owner and position, so one target may stand in a list several times.
        // Unlike links, these references are not deferred: both objects must be stored before
        // append(). Without a rowid the rows lie in key order, which is the order list() reads.
        sql.push_back("CREATE TABLE " + list->table + " (\"owner\" " + (owner.textKey ? "TEXT" : "INTEGER") +
                      " NOT NULL REFERENCES " + owner.table + "(" + owner.keyColumn + ") ON DELETE CASCADE, " +
                      "\"position\" INTEGER NOT NULL, \"target\" " + (target.textKey ? "TEXT" : "INTEGER") +
                      " NOT NULL REFERENCES " + target.table + "(" + target.keyColumn + ") ON DELETE CASCADE, " +
                      "PRIMARY KEY (\"owner\", \"position\")) WITHOUT ROWID");
        sql.push_back("CREATE INDEX " + quote("idx:list:" + owner.schema.name + "." + list->property + ".target") +
                      " ON " + list->table + "(\"target\")");
    }
    sql.push_back(std::string("CREATE TABLE ") + kMetaTable + " (\"key\" TEXT PRIMARY KEY, \"value\" TEXT NOT NULL)");
    return sql;
}

// Creates the tables in a new file, or checks that an existing file holds this schema. Runs in
// one immediate transaction so that two processes opening a new file do not both create it.
Status<Error> ObjectDatabase::Impl::prepareFile() {
    sqlite::Database::Transaction transaction(*db);
    if (!transaction.ok()) return failStatus(lastError(*db));
    // Every table and index of the file, with the statement that made it (SQLite's own, such as
    // the indexes of UNIQUE columns, left out).
    auto objects = db->prepare("SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    if (!objects) return failStatus(fromSqlite(objects.error()));
    std::vector<std::string> names;
    std::vector<std::string> definitions;
    int rc;
    while ((rc = objects->step()) == SQLITE_ROW) {
        // Only tables decide whether the file is new. Indexes, views and triggers go into
        // definitions as well, so an extra one fails the comparison further down.
        if (objects->text(0) == "table") names.push_back(objects->text(1));
        definitions.push_back(objects->text(2));
    }
    if (rc != SQLITE_DONE) return failStatus(lastError(*db));
    objects->reset();

    // A file without tables counts as new. A failure on the way returns with the transaction
    // uncommitted, so its destructor undoes the tables made so far.
    if (names.empty()) {
        for (const auto& ddl : tableDefinitions())
            if (auto s = db->exec(ddl); !s) return failStatus(fromSqlite(s.error()));
        auto insert = db->prepare(std::string("INSERT INTO ") + kMetaTable + " (\"key\", \"value\") VALUES (?1, ?2)");
        if (!insert) return failStatus(fromSqlite(insert.error()));
        if (auto s = insert->bind(1, kSchemaKey).bind(2, canonicalSchema).run(); !s) return failStatus(fromSqlite(s.error()));
    } else {
        if (std::find(names.begin(), names.end(), "_objectdb_meta") == names.end())
            return failStatus(makeError(ErrorCode::schemaMismatch, path + " holds tables of another program"));
        auto select = db->prepare(std::string("SELECT \"value\" FROM ") + kMetaTable + " WHERE \"key\" = ?1");
        if (!select) return failStatus(fromSqlite(select.error()));
        select->bind(1, kSchemaKey);
        rc = select->step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) return failStatus(lastError(*db));
        std::string stored = rc == SQLITE_ROW ? select->text(0) : std::string();
        select->reset();
        if (stored != canonicalSchema)
            return failStatus(makeError(ErrorCode::schemaMismatch, path + " holds another schema than the declared one"));
        // The recorded schema says what the file should hold; the tables must hold it too (a
        // table dropped or changed would fail every read or write of its type).
        std::vector<std::string> expected = tableDefinitions();
        std::sort(expected.begin(), expected.end());
        std::sort(definitions.begin(), definitions.end());
        if (definitions != expected)
            return failStatus(makeError(ErrorCode::schemaMismatch, path + " holds other tables than its recorded schema"));
    }
    if (auto s = transaction.commit(); !s) return failStatus(fromSqlite(s.error()));
    return {};
}

// Reads the whole collection with a statement of its own, which is finalised on return. Column 0
// has to be the key, and all later columns go into the fingerprint; observeCollection() builds its
// SQL to that shape.
Expected<std::vector<Registration::Entry>, Error> ObjectDatabase::Impl::snapshot(const Registration& registration) const {
    auto prepared = db->prepare(registration.sql);
    if (!prepared) return fail<std::vector<Registration::Entry>>(fromSqlite(prepared.error()));
    Statement& st = prepared.value();
    if (registration.owner) bindKey(st, 1, *registration.owner);
    std::vector<Registration::Entry> entries;
    int columns = sqlite3_column_count(st.handle());
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) {
        Registration::Entry entry;
        entry.key = readKey(st, 0);
        appendValue(entry.identity, st.handle(), 0);
        for (int c = 1; c < columns; ++c) appendValue(entry.fingerprint, st.handle(), c);
        entries.push_back(std::move(entry));
    }
    if (rc != SQLITE_DONE) return fail<std::vector<Registration::Entry>>(lastError(*db));
    return entries;
}

// After the outermost commit, under the database lock: diff each affected collection and post
// the change to its queue. Posting under the lock keeps notifications in commit order.
void ObjectDatabase::Impl::notifyObservers() {
    std::vector<std::shared_ptr<Registration>> current;
    {
        // Copied so that registrationsMutex is free during the reads below: a token can be dropped
        // meanwhile without waiting for them, and the shared pointers keep its registration alive.
        std::lock_guard lock(registrationsMutex);
        current = registrations;
    }
    for (const auto& registration : current) {
        if (!registration->active.load()) continue;
        bool affected = std::any_of(registration->dependencies.begin(), registration->dependencies.end(),
                                    [&](int table) { return dirty[static_cast<std::size_t>(table)] != 0; });
        if (!affected) continue;
        auto now = snapshot(*registration);
        // A failed read is reported too. The old snapshot stays, so the next successful read is
        // compared with the last state the observer was told about.
        if (!now) {
            Expected<CollectionChange, Error> failure = Expected<CollectionChange, Error>::failure(now.error());
            registration->queue->async([registration, failure] {
                if (registration->active.load()) registration->handler(failure);
            });
            continue;
        }
        CollectionChange change = diff(registration->snapshot, now.value());
        registration->snapshot = std::move(now.value());
        // A dirty table means only that a change is possible: an append to another owner's list
        // marks the same table and gives an empty difference here.
        if (change.empty()) continue;
        registration->queue->async([registration, result = Expected<CollectionChange, Error>(std::move(change))] {
            if (registration->active.load()) registration->handler(result);
        });
    }
    clearDirty();
}

NotificationToken& NotificationToken::operator=(NotificationToken&& other) noexcept {
    if (this != &other) {
        invalidate();
        registration_ = std::move(other.registration_);
        database_ = std::move(other.database_);
    }
    return *this;
}

void NotificationToken::invalidate() {
    if (!registration_) return;
    // The flag goes first, so queued calls are dropped even if the database is already gone.
    // unregister() takes only registrationsMutex, so this does not wait for a transaction on
    // another thread; nor does it wait for a handler that is already running.
    registration_->active.store(false);
    if (auto database = database_.lock()) database->unregister(registration_.get());
    registration_.reset();
    database_.reset();
}

// Tells only that the token has not been invalidated; closing the database in the meantime does
// not change the answer.
bool NotificationToken::isValid() const { return registration_ && registration_->active.load(); }

ObjectDatabase::ObjectDatabase(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ObjectDatabase::~ObjectDatabase() = default;

Expected<std::shared_ptr<ObjectDatabase>, Error> ObjectDatabase::open(const std::string& path,
                                                                      const std::vector<ObjectSchema>& schemas) {
    using Result = Expected<std::shared_ptr<ObjectDatabase>, Error>;
    if (auto invalid = validateSchema(schemas)) return Result::failure(*invalid);
    std::string canonicalSchema = canonicalSchemaText(schemas);
    const bool memory = path == ":memory:";
    const std::string file = memory ? path : canonicalPath(path);

    // Held to the end of the function, so two threads opening one path cannot both create an
    // instance: the second finds the one the first registered.
    std::lock_guard lock(registryMutex());
    // Each ":memory:" open gives a database of its own, so it is neither looked up nor registered.
    if (!memory) {
        auto& instances = registry();
        std::erase_if(instances, [](const auto& entry) { return entry.second.expired(); });
        if (auto it = instances.find(file); it != instances.end()) {
            if (auto live = it->second.lock()) {
                if (live->impl_->canonicalSchema != canonicalSchema)
                    return Result::failure(makeError(ErrorCode::schemaConflict, file + " is already open with another schema"));
                return live;
            }
        }
        std::error_code ec;
        if (std::filesystem::is_regular_file(file, ec) && !sqlite::looksLikeSQLite(file))
            return Result::failure(makeError(ErrorCode::notADatabase, file + " is not a database file"));
    }

    auto connection = sqlite::Database::open(file);
    if (!connection) {
        Error error = fromSqlite(connection.error());
        error.message = "cannot open " + file + ": " + error.message;
        return Result::failure(error);
    }
    auto impl = std::make_unique<Impl>();
    impl->path = file;
    impl->schemas = schemas;
    impl->canonicalSchema = std::move(canonicalSchema);
    impl->db = std::move(connection.value());
    impl->buildTypes();
    if (auto prepared = impl->prepareFile(); !prepared) {
        Error error = prepared.error();
        // The mismatch messages made in prepareFile() name the path already; errors of these two
        // kinds carry SQLite's own text and get the path here.
        if (error.code == ErrorCode::sqlite || error.code == ErrorCode::notADatabase)
            error.message = file + ": " + error.message;
        return Result::failure(error);
    }
    std::shared_ptr<ObjectDatabase> database(new ObjectDatabase(std::move(impl)));
    if (!memory) registry()[file] = database;
    return database;
}

std::optional<std::string> ObjectDatabase::moveFileAside(const std::string& path) {
    const std::string file = canonicalPath(path);
    {
        std::lock_guard lock(registryMutex());
        auto it = registry().find(file);
        if (it != registry().end() && !it->second.expired()) {
            log("Not moving " + file + " aside: it is open");
            return std::nullopt;
        }
    }
    return platform::sqlite::moveDatabaseAside(file);
}

bool ObjectDatabase::moveDamagedFileAside(const std::string& path, std::string_view what, const Error& cause) {
    log("The " + std::string(what) + " " + path + " cannot be used (" + describe(cause) + "); moving it aside and starting empty");
    return moveFileAside(path).has_value();
}

Expected<std::shared_ptr<ObjectDatabase>, Error> ObjectDatabase::openReplacingDamaged(const std::string& path,
                                                                                      const std::vector<ObjectSchema>& schemas,
                                                                                      std::string_view what) {
    auto opened = open(path, schemas);
    if (opened || !isReplaceable(opened.error())) return opened;
    // The failed open has already closed its connection, so nothing here holds the file. If the
    // move fails, the first error is returned. Otherwise the path is free, the second open()
    // creates an empty database, and its result stands without a further try.
    if (!moveDamagedFileAside(path, what, opened.error())) return opened;
    return open(path, schemas);
}

const std::string& ObjectDatabase::path() const { return impl_->path; }

const std::vector<ObjectSchema>& ObjectDatabase::schemas() const { return impl_->schemas; }

// True only on the thread that runs the transaction, nested ones included; on other threads it is
// false, without waiting for the lock.
bool ObjectDatabase::isInWriteTransaction() const { return impl_->writer.load() == std::this_thread::get_id(); }

Status<Error> ObjectDatabase::writeTransaction(const std::function<Status<Error>()>& body) {
    // The mutex is recursive, so body may read, write and start nested transactions on this
    // thread, while other threads wait until the commit is done and the notifications are posted.
    std::unique_lock lock(impl_->mutex);
    sqlite::Database::Transaction transaction(*impl_->db);
    if (!transaction.ok()) return failStatus(lastError(*impl_->db));
    const bool outermost = impl_->writeDepth == 0;
    if (outermost) impl_->writer.store(std::this_thread::get_id());
    ++impl_->writeDepth;
    // Restores depth and writer on every way out, exceptions included. It is declared after the
    // lock and the transaction and so is destroyed before them: both values are reset while the
    // lock is still held.
    struct Leave {
        Impl& impl;
        bool outermost;
        ~Leave() {
            --impl.writeDepth;
            if (outermost) impl.writer.store(std::thread::id());
        }
    } leave{*impl_, outermost};

    Status<Error> result;
    try {
        result = body();
    } catch (...) {
        if (outermost) impl_->clearDirty();
        throw;  // the transaction's destructor rolls this level back
    }
    if (!result) {
        // A failed nested level leaves its marks standing, as they are mixed with those of the
        // outer level. If the outer one still commits, the extra marks cost a read whose
        // difference is empty.
        if (outermost) impl_->clearDirty();
        return result;
    }
    // On the outermost level links are checked here: one that names an object not stored fails the
    // commit with notFound, and the transaction's destructor then rolls everything back.
    if (auto committed = transaction.commit(); !committed) {
        if (outermost) impl_->clearDirty();
        return failStatus(fromSqlite(committed.error()));
    }
    // A nested commit notifies nobody, since the outer level may still roll it back.
    if (outermost) impl_->notifyObservers();
    return {};
}

Status<Error> ObjectDatabase::readObjects(const ObjectSchema& schema, const Key* key,
                                          const std::function<void(const RowReader&)>& onRow) const {
    std::lock_guard lock(impl_->mutex);
    auto resolved = impl_->resolve(schema);
    if (!resolved) return failStatus(resolved.error());
    TypeInfo& type = *resolved.value();
    auto statement = key ? impl_->statement(type.selectOne, [&] {
        return "SELECT " + selectedColumns(type) + " FROM " + type.table + " WHERE " + type.keyColumn + " = ?1";
    })
                         : impl_->statement(type.selectAll, [&] {
                               return "SELECT " + selectedColumns(type) + " FROM " + type.table + " ORDER BY " + type.orderColumn;
                           });
    if (!statement) return failStatus(statement.error());
    Statement& st = *statement.value();
    // The cached statement is shared by all reads of this kind, so onRow must not start the same
    // kind of read of the same type while rows are still coming. The reset at the end makes it
    // ready for the next caller.
    ResetOnExit reset{st};
    if (key) bindKey(st, 1, *key);
    return impl_->eachRow(st, type, onRow);
}

Expected<bool, Error> ObjectDatabase::readObject(std::string_view typeName, const Key& key,
                                                 const std::function<void(const RowReader&)>& onRow) const {
    const ObjectSchema* schema = nullptr;
    {
        std::lock_guard lock(impl_->mutex);
        // The pointer stays valid after this lock is released, because the types do not change
        // once open() has built them. readObjects() takes the lock again for the read itself.
        if (const TypeInfo* type = impl_->typeNamed(typeName)) schema = &type->schema;
    }
    if (!schema) return fail<bool>(makeError(ErrorCode::unknownType, std::string(typeName) + " is not an object type"));
    bool found = false;
    auto status = readObjects(*schema, &key, [&](const RowReader& row) {
        found = true;
        onRow(row);
    });
    if (!status) return fail<bool>(status.error());
    return found;
}

Status<Error> ObjectDatabase::readLinking(const ObjectSchema& schema, std::string_view linkProperty, const Key& target,
                                          const std::function<void(const RowReader&)>& onRow) const {
    std::lock_guard lock(impl_->mutex);
    auto resolved = impl_->resolve(schema);
    if (!resolved) return failStatus(resolved.error());
    TypeInfo& type = *resolved.value();
    std::size_t index = 0;
    while (index < type.columns.size() &&
           !(type.columns[index].name == linkProperty && type.columns[index].type == PropertyType::link))
        ++index;
    if (index == type.columns.size())
        return failStatus(makeError(ErrorCode::invalidValue, type.schema.name + " has no link property " + std::string(linkProperty)));
    auto statement = impl_->statement(type.selectLinking[index], [&] {
        return "SELECT " + selectedColumns(type) + " FROM " + type.table + " WHERE " + quote(type.columns[index].name) +
               " = ?1 ORDER BY " + type.orderColumn;
    });
    if (!statement) return failStatus(statement.error());
    Statement& st = *statement.value();
    ResetOnExit reset{st};
    bindKey(st, 1, target);
    return impl_->eachRow(st, type, onRow);
}

Expected<Key, Error> ObjectDatabase::writeObject(const ObjectSchema& schema, WriteMode mode, const Key* key,
                                                 const std::function<void(RowWriter&)>& fill) {
    std::lock_guard lock(impl_->mutex);
    if (auto s = impl_->requireWrite(); !s) return fail<Key>(s.error());
    auto resolved = impl_->resolve(schema);
    if (!resolved) return fail<Key>(resolved.error());
    TypeInfo& type = *resolved.value();
    const std::size_t n = type.columns.size();

    std::string names, values;
    // Parameter i + 1 belongs to column i in all three kinds of statement, so the writer, which is
    // not told the mode, can fill any of them. For the columns id and title this gives ("id",
    // "title") VALUES (?1, ?2).
    for (std::size_t i = 0; i < n; ++i) {
        names += (i ? ", " : "") + quote(type.columns[i].name);
        values += (i ? ", ?" : "?") + std::to_string(i + 1);
    }
    std::string insert = n == 0 ? "INSERT INTO " + type.table + " DEFAULT VALUES"
                                : "INSERT INTO " + type.table + " (" + names + ") VALUES (" + values + ")";
    Expected<Statement*, Error> statement = fail<Statement*>(Error{});
    switch (mode) {
        case WriteMode::add: statement = impl_->statement(type.insert, insert); break;
        case WriteMode::addOrUpdate: {
            // Without a primary key SQLite picks the key at the insert, so there is nothing to
            // match a stored row by.
            if (type.keyProperty < 0)
                return fail<Key>(makeError(ErrorCode::invalidValue, type.schema.name + " has no primary key to update by"));
            std::string set;
            for (std::size_t i = 0; i < n; ++i) {
                if (static_cast<int>(i) == type.keyProperty) continue;
                set += quote(type.columns[i].name) + " = excluded." + quote(type.columns[i].name) + ", ";
            }
            // Each assignment in set ends with a comma and the "_version" one closes the list,
            // which also keeps SET valid when the key is the only column. The raised version makes
            // observers see the object as modified, even if the same values are written again.
            statement = impl_->statement(type.upsert, insert + " ON CONFLICT(" + type.keyColumn + ") DO UPDATE SET " +
                                                          set + "\"_version\" = \"_version\" + 1");
            break;
        }
        case WriteMode::update: {
            std::string set;
            for (std::size_t i = 0; i < n; ++i) {
                // The key is left out, so an update cannot change it. With id and title the text
                // is SET "title" = ?2, "_version" = "_version" + 1 WHERE "id" = ?3: parameter 1
                // does not appear, and the key to look for is n + 1 = 3.
                if (static_cast<int>(i) == type.keyProperty) continue;
                set += quote(type.columns[i].name) + " = ?" + std::to_string(i + 1) + ", ";
            }
            statement = impl_->statement(type.update, "UPDATE " + type.table + " SET " + set +
                                                          "\"_version\" = \"_version\" + 1 WHERE " + type.keyColumn +
                                                          " = ?" + std::to_string(n + 1));
            break;
        }
    }
    if (!statement) return fail<Key>(statement.error());
    Statement& st = *statement.value();
    ResetOnExit reset{st};
    RowWriter writer(st, type);
    fill(writer);
    if (writer.error_) return fail<Key>(*writer.error_);
    writer.bindDefaults();
    // An update needs a key that is not null; the other modes do not look at it.
    if (mode == WriteMode::update) bindKey(st, static_cast<int>(n) + 1, *key);

    int rc = st.step();
    if (rc != SQLITE_DONE) {
        Error error = fromSqlite(rc, impl_->db->errorMessage());
        if (error.code == ErrorCode::duplicatePrimaryKey && writer.primaryKey_)
            error.message = type.schema.name + " " + describe(*writer.primaryKey_) + " is already stored";
        return fail<Key>(error);
    }
    // An UPDATE that matches no row succeeds in SQLite, so only the count tells that the object is
    // missing.
    if (mode == WriteMode::update && impl_->db->changes() == 0)
        return fail<Key>(makeError(ErrorCode::notFound, type.schema.name + " " + describe(*key) + " is not stored"));
    impl_->markDirty(type.index);
    // An update gives back the key it was asked for, and a type with a primary key the one the
    // writer recorded. Otherwise the key is the rowid of the new row, for which "_key" is another
    // name.
    if (mode == WriteMode::update) return *key;
    if (type.keyProperty >= 0) return *writer.primaryKey_;
    return Key(impl_->db->lastInsertRowId());
}

Status<Error> ObjectDatabase::removeObject(std::string_view typeName, const Key& key) {
    std::lock_guard lock(impl_->mutex);
    if (auto s = impl_->requireWrite(); !s) return s;
    const TypeInfo* found = impl_->typeNamed(typeName);
    if (!found) return failStatus(makeError(ErrorCode::unknownType, std::string(typeName) + " is not an object type"));
    // typeNamed() gives a const type; its index leads to the changeable one, whose statement slot
    // may have to be filled.
    TypeInfo& type = *impl_->types[static_cast<std::size_t>(found->index)];
    auto statement = impl_->statement(type.remove, "DELETE FROM " + type.table + " WHERE " + type.keyColumn + " = ?1");
    if (!statement) return failStatus(statement.error());
    Statement& st = *statement.value();
    bindKey(st, 1, key);
    if (auto s = st.run(); !s) return failStatus(fromSqlite(s.error()));
    // Removing an object that is not stored succeeds and marks nothing. The count covers the
    // deleted row alone, not what the foreign keys did elsewhere, so dirtyOnDelete adds those
    // tables.
    if (impl_->db->changes() > 0)
        for (int table : type.dirtyOnDelete) impl_->markDirty(table);
    return {};
}

Status<Error> ObjectDatabase::removeAll() {
    std::lock_guard lock(impl_->mutex);
    if (auto s = impl_->requireWrite(); !s) return s;
    // Lists go first, so deleting the objects leaves no list rows to cascade to. The metadata
    // table is not touched, and the counters behind "_key" go on, so earlier keys do not return.
    for (const auto& list : impl_->lists)
        if (auto s = impl_->db->exec("DELETE FROM " + list->table); !s) return failStatus(fromSqlite(s.error()));
    for (const auto& type : impl_->types)
        if (auto s = impl_->db->exec("DELETE FROM " + type->table); !s) return failStatus(fromSqlite(s.error()));
    for (int table = 0; table < impl_->tableCount(); ++table) impl_->markDirty(table);
    return {};
}

Expected<std::vector<Key>, Error> ObjectDatabase::list(std::string_view ownerType, const Key& owner,
                                                       std::string_view property) const {
    using Result = Expected<std::vector<Key>, Error>;
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->listNamed(ownerType, property);
    if (!found) return Result::failure(found.error());
    ListInfo& list = *found.value();
    auto statement = impl_->statement(list.select, "SELECT \"target\" FROM " + list.table +
                                                       " WHERE \"owner\" = ?1 ORDER BY \"position\"");
    if (!statement) return Result::failure(statement.error());
    Statement& st = *statement.value();
    ResetOnExit reset{st};
    bindKey(st, 1, owner);
    // An owner that is not stored gives an empty result, just as one with an empty list does, and
    // not an error.
    std::vector<Key> keys;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW) keys.push_back(readKey(st, 0));
    if (rc != SQLITE_DONE) return Result::failure(lastError(*impl_->db));
    return keys;
}

Status<Error> ObjectDatabase::append(std::string_view ownerType, const Key& owner, std::string_view property,
                                     const Key& target) {
    std::lock_guard lock(impl_->mutex);
    auto change = impl_->listChange(ownerType, property, &ListInfo::append, [](const std::string& table) {
        // The next position is the largest one plus 1, or 0 for an empty list. Removal leaves gaps
        // and nothing is renumbered: with 0 and 2 left, the next is 3. Only the order of the
        // positions counts.
        return "INSERT INTO " + table + " (\"owner\", \"position\", \"target\") VALUES (?1, (SELECT COALESCE(MAX(\"position\") + 1, 0) FROM " +
               table + " WHERE \"owner\" = ?1), ?2)";
    }, owner, target);
    if (!change) return failStatus(change.error());
    auto [list, st] = change.value();
    if (auto s = st->run(); !s) {
        Error error = fromSqlite(s.error());
        if (error.code == ErrorCode::notFound)
            error.message = std::string(ownerType) + " " + describe(owner) + " or its list target " + describe(target) +
                            " is not stored";
        return failStatus(error);
    }
    // Only the list is marked: the owner's row and version stay as they are, so an observer of the
    // owner's type is not told.
    impl_->markDirty(list->id);
    return {};
}

Status<Error> ObjectDatabase::removeFromList(std::string_view ownerType, const Key& owner, std::string_view property,
                                             const Key& target) {
    std::lock_guard lock(impl_->mutex);
    auto change = impl_->listChange(ownerType, property, &ListInfo::removeTarget, [](const std::string& table) {
        // Takes out every place where the target stands in this owner's list. Finding none is a
        // success that marks nothing.
        return "DELETE FROM " + table + " WHERE \"owner\" = ?1 AND \"target\" = ?2";
    }, owner, target);
    if (!change) return failStatus(change.error());
    auto [list, st] = change.value();
    if (auto s = st->run(); !s) return failStatus(fromSqlite(s.error()));
    if (impl_->db->changes() > 0) impl_->markDirty(list->id);
    return {};
}

Expected<std::optional<std::string>, Error> ObjectDatabase::metadata(std::string_view name) const {
    using Result = Expected<std::optional<std::string>, Error>;
    std::lock_guard lock(impl_->mutex);
    auto statement = impl_->statement(impl_->metaGet, std::string("SELECT \"value\" FROM ") + kMetaTable + " WHERE \"key\" = ?1");
    if (!statement) return Result::failure(statement.error());
    Statement& st = *statement.value();
    ResetOnExit reset{st};
    st.bind(1, "user:" + std::string(name));
    int rc = st.step();
    if (rc == SQLITE_ROW) return std::optional<std::string>(st.text(0));
    if (rc != SQLITE_DONE) return Result::failure(lastError(*impl_->db));
    return std::optional<std::string>();
}

Status<Error> ObjectDatabase::setMetadata(std::string_view name, std::string_view value) {
    std::lock_guard lock(impl_->mutex);
    if (auto s = impl_->requireWrite(); !s) return s;
    auto statement = impl_->statement(impl_->metaSet, std::string("INSERT INTO ") + kMetaTable +
                                                          " (\"key\", \"value\") VALUES (?1, ?2) ON CONFLICT(\"key\") DO UPDATE SET \"value\" = excluded.\"value\"");
    if (!statement) return failStatus(statement.error());
    Statement& st = *statement.value();
    // A default-made view has a null data pointer, which SQLite binds as NULL, and the value
    // column is NOT NULL; so a view with a real pointer is bound in its place.
    st.bind(1, "user:" + std::string(name)).bind(2, value.data() ? value : std::string_view(""));
    if (auto s = st.run(); !s) return failStatus(fromSqlite(s.error()));
    return {};
}

Expected<NotificationToken, Error> ObjectDatabase::observeCollection(std::string_view typeName, const Key* owner,
                                                                    std::string_view property,
                                                                    std::shared_ptr<DispatchQueue> queue,
                                                                    ChangeHandler handler) {
    using Result = Expected<NotificationToken, Error>;
    std::unique_lock lock(impl_->mutex);
    // The lock is recursive, so the writing thread itself gets this far; a snapshot taken then
    // would hold changes that may still be rolled back. Other threads wait at the lock instead.
    if (impl_->writeDepth > 0)
        return Result::failure(makeError(ErrorCode::inWriteTransaction, "observation cannot start inside a write transaction"));
    auto registration = std::make_shared<Registration>();
    const TypeInfo* element = nullptr;
    std::string from;
    if (owner) {
        auto found = impl_->listNamed(typeName, property);
        if (!found) return Result::failure(found.error());
        const ListInfo& list = *found.value();
        element = impl_->types[static_cast<std::size_t>(list.target)].get();
        from = " FROM " + list.table + " AS l JOIN " + element->table + " AS t ON t." + element->keyColumn + " = l.\"target\"";
        registration->dependencies.push_back(list.id);
        registration->owner = *owner;
    } else {
        element = impl_->typeNamed(typeName);
        if (!element) return Result::failure(makeError(ErrorCode::unknownType, std::string(typeName) + " is not an object type"));
        from = " FROM " + element->table + " AS t";
    }
    registration->dependencies.push_back(element->index);
    // Fingerprint: the element's version, and for each link the target's key and version, so a
    // write to a directly linked object also reports the element as modified.
    std::string select = "SELECT t." + element->keyColumn + ", t.\"_version\"";
    // Each link gets an alias of its own, j0, j1 and so on, since two links may lead to the same
    // table. A first link "author" adds t."author", j0."_version" to the select. LEFT JOIN keeps
    // the elements whose link is NULL.
    int join = 0;
    for (const auto& column : element->columns) {
        if (column.type != PropertyType::link) continue;
        const TypeInfo& target = *impl_->types[static_cast<std::size_t>(column.target)];
        std::string alias = "j" + std::to_string(join++);
        select += ", t." + quote(column.name) + ", " + alias + ".\"_version\"";
        from += " LEFT JOIN " + target.table + " AS " + alias + " ON " + alias + "." + target.keyColumn + " = t." +
                quote(column.name);
        // Without this id a write to a linked object would not cause a new snapshot. Links of the
        // linked object are not followed further.
        registration->dependencies.push_back(target.index);
    }
    registration->sql = select + from + (owner ? " WHERE l.\"owner\" = ?1 ORDER BY l.\"position\"" : " ORDER BY t." + element->orderColumn);

    // The snapshot is read and the registration added under one hold of the lock, so a commit is
    // either in this first state or compared with it later. The handler is not called for the
    // first state itself.
    auto initial = impl_->snapshot(*registration);
    if (!initial) return Result::failure(initial.error());
    registration->snapshot = std::move(initial.value());
    // With no queue given, calls come on the queue this code is running on, or on the main queue
    // when it runs on none.
    if (!queue) {
        DispatchQueue* current = DispatchQueue::current();
        queue = current ? current->shared_from_this() : DispatchQueue::main();
    }
    // The global queue runs work on several workers at once: two commits close together would
    // reach the handler concurrently and in either order.
    if (queue == DispatchQueue::global()) queue = DispatchQueue::serial("objectdb.notifications");
    registration->queue = std::move(queue);
    registration->handler = std::move(handler);
    {
        std::lock_guard registrations(impl_->registrationsMutex);
        impl_->registrations.push_back(registration);
    }
    // The token gets a weak reference, so holding it does not keep the database open.
    return NotificationToken(registration, weak_from_this());
}

void ObjectDatabase::unregister(const Registration* registration) {
    std::lock_guard lock(impl_->registrationsMutex);
    std::erase_if(impl_->registrations, [&](const auto& r) { return r.get() == registration; });
}

}  // namespace platform::objectdb
