#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/core/expected.h"
#include "platform/dispatch/dispatch_queue.h"
#include "platform/objectdb/object_schema.h"
#include "platform/objectdb/row.h"

namespace platform::objectdb {

// Maps a plain record type to an object type of the database. Specialise it for each record:
//   template <> struct ObjectTraits<Record> {
//       static const ObjectSchema& schema();              // the same object every call
//       static void write(const Record&, RowWriter&);
//       static Record read(const RowReader&);
//   };
// List properties are not part of the record; they are read and changed with list operations.
template <typename T>
struct ObjectTraits;

// What one committed write transaction changed in an observed collection. Deleted positions
// count in the collection as it was before the change, inserted and modified ones in the
// collection after it; each list is ascending. An object counts as modified when it was written
// (even with equal values) or when an object it links to directly was written or deleted.
// The key lists hold the keys of the same objects, position for position, so an observer can
// read just the objects that changed.
struct CollectionChange {
    std::vector<std::size_t> deleted;
    std::vector<std::size_t> inserted;
    std::vector<std::size_t> modified;
    std::vector<Key> deletedKeys;
    std::vector<Key> insertedKeys;
    std::vector<Key> modifiedKeys;

    bool empty() const { return deleted.empty() && inserted.empty() && modified.empty(); }
    bool operator==(const CollectionChange&) const = default;
};

// Receives the change, or the error that kept the database from computing it.
using ChangeHandler = std::function<void(const Expected<CollectionChange, Error>&)>;

namespace detail {
struct Registration;
}

class ObjectDatabase;

// Keeps a change observation alive. Releasing or invalidating it stops the notifications,
// including those already on their way to the queue.
class NotificationToken {
public:
    NotificationToken() = default;
    NotificationToken(NotificationToken&&) noexcept = default;
    NotificationToken& operator=(NotificationToken&& other) noexcept;
    NotificationToken(const NotificationToken&) = delete;
    NotificationToken& operator=(const NotificationToken&) = delete;
    ~NotificationToken() { invalidate(); }

    void invalidate();
    bool isValid() const;

private:
    friend class ObjectDatabase;
    NotificationToken(std::shared_ptr<detail::Registration> registration, std::weak_ptr<ObjectDatabase> database)
        : registration_(std::move(registration)), database_(std::move(database)) {}

    std::shared_ptr<detail::Registration> registration_;
    std::weak_ptr<ObjectDatabase> database_;
};

// A small object database over one SQLite file: object types declared in code, primary keys,
// links, ordered lists, nestable write transactions and change notifications after commit.
//
// Objects are values: reads return copies, writes store copies. One instance exists per file
// and process; every thread shares it. Its one connection is guarded by a recursive lock:
// a write transaction holds the lock from begin to commit, so writes are serialised, a nested
// write() on the same thread joins the outer transaction, and other threads (readers too)
// wait until it ends. Every change (add, update, remove, list operations, metadata) must run
// inside write() on the calling thread; elsewhere it fails with notInWriteTransaction.
class ObjectDatabase : public std::enable_shared_from_this<ObjectDatabase> {
public:
    // Opens or creates the file (its folder must exist) and checks that it holds exactly the
    // declared schema: a file that is not SQLite or is damaged gives notADatabase, a file with
    // other tables gives schemaMismatch. A new or empty file gets the declared tables.
    // The same canonical path gives the same instance while it lives; opening it again with
    // another schema gives schemaConflict. ":memory:" opens a private in-memory database.
    static Expected<std::shared_ptr<ObjectDatabase>, Error> open(const std::string& path,
                                                                  const std::vector<ObjectSchema>& schemas);
    // Moves a file that cannot be used, with its SQLite side files, aside (platform::moveAside)
    // so nothing is lost; returns the new name of the main file. Only for files not open here.
    static std::optional<std::string> moveFileAside(const std::string& path);
    // For a file whose content is a copy or can start over: logs that it cannot be used and why
    // ("The <what> <path> cannot be used (...); moving it aside and starting empty") and moves
    // it aside (moveFileAside). False when it stays where it is.
    static bool moveDamagedFileAside(const std::string& path, std::string_view what, const Error& cause);
    // open(), but a file refused for what moving it aside mends (isReplaceable) is moved aside
    // (moveDamagedFileAside) and a new, empty one opened in its place.
    static Expected<std::shared_ptr<ObjectDatabase>, Error> openReplacingDamaged(const std::string& path,
                                                                                 const std::vector<ObjectSchema>& schemas,
                                                                                 std::string_view what);

    ~ObjectDatabase();
    ObjectDatabase(const ObjectDatabase&) = delete;
    ObjectDatabase& operator=(const ObjectDatabase&) = delete;

    const std::string& path() const;
    const std::vector<ObjectSchema>& schemas() const;

    // Runs body in a write transaction. The outermost level begins the transaction and commits
    // it after body; a nested level is a savepoint. When body returns an error (or throws), the
    // work of its level is rolled back and the error returned. After the outermost commit each
    // observer whose collection changed is notified on its queue; nothing is notified after a
    // rollback. body may return void or Status<Error>.
    template <typename F>
    Status<Error> write(F&& body) {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            return writeTransaction([&]() -> Status<Error> {
                body();
                return {};
            });
        } else {
            return writeTransaction([&]() -> Status<Error> { return body(); });
        }
    }
    // True while the calling thread is inside write().
    bool isInWriteTransaction() const;

    // All objects of the type, in the order they were first added.
    template <typename T>
    Expected<std::vector<T>, Error> all() const {
        std::vector<T> out;
        auto status = readObjects(ObjectTraits<T>::schema(), nullptr,
                                  [&](const RowReader& row) { out.push_back(ObjectTraits<T>::read(row)); });
        if (!status) return Expected<std::vector<T>, Error>::failure(status.error());
        return out;
    }

    // The object with that key, or none.
    template <typename T>
    Expected<std::optional<T>, Error> object(const Key& key) const {
        std::optional<T> out;
        auto status = readObjects(ObjectTraits<T>::schema(), &key,
                                  [&](const RowReader& row) { out = ObjectTraits<T>::read(row); });
        if (!status) return Expected<std::optional<T>, Error>::failure(status.error());
        return out;
    }

    // The object of the type named at run time with that key, for code that walks objects by
    // their schema (schemas()) rather than through ObjectTraits: onRow reads its stored
    // properties, links included. False, with onRow not called, when no such object is stored;
    // unknownType when the database has no such type.
    Expected<bool, Error> readObject(std::string_view type, const Key& key,
                                     const std::function<void(const RowReader&)>& onRow) const;

    // The objects of the type whose link property names target, in the order they were first
    // added (the links that point back at one object). invalidValue when the type has no such
    // link property.
    template <typename T>
    Expected<std::vector<T>, Error> linking(std::string_view linkProperty, const Key& target) const {
        std::vector<T> out;
        auto status = readLinking(ObjectTraits<T>::schema(), linkProperty, target,
                                  [&](const RowReader& row) { out.push_back(ObjectTraits<T>::read(row)); });
        if (!status) return Expected<std::vector<T>, Error>::failure(status.error());
        return out;
    }

    // Stores a new object and returns its key; duplicatePrimaryKey when the key is taken.
    template <typename T>
    Expected<Key, Error> add(const T& value) {
        return writeObject(ObjectTraits<T>::schema(), WriteMode::add, nullptr,
                           [&](RowWriter& row) { ObjectTraits<T>::write(value, row); });
    }

    // Stores the object, or replaces the stored properties of the object with the same primary
    // key (its list memberships and position stay). Types without a primary key: invalidValue.
    template <typename T>
    Status<Error> addOrUpdate(const T& value) {
        auto result = writeObject(ObjectTraits<T>::schema(), WriteMode::addOrUpdate, nullptr,
                                  [&](RowWriter& row) { ObjectTraits<T>::write(value, row); });
        return result ? Status<Error>() : Status<Error>::failure(result.error());
    }

    // Replaces the stored properties of the object with that key (a primary key in the value is
    // ignored); notFound when no such object is stored.
    template <typename T>
    Status<Error> update(const Key& key, const T& value) {
        auto result = writeObject(ObjectTraits<T>::schema(), WriteMode::update, &key,
                                  [&](RowWriter& row) { ObjectTraits<T>::write(value, row); });
        return result ? Status<Error>() : Status<Error>::failure(result.error());
    }

    // Deletes the object when it is stored (otherwise nothing happens). Links to it become
    // none, and it leaves every list that held it.
    template <typename T>
    Status<Error> remove(const Key& key) {
        return removeObject(ObjectTraits<T>::schema().name, key);
    }
    Status<Error> remove(std::string_view type, const Key& key) { return removeObject(type, key); }

    // Deletes every object of every type (metadata stays).
    Status<Error> removeAll();

    // The keys in a list property of one owner, in list order (empty when the owner is gone).
    Expected<std::vector<Key>, Error> list(std::string_view ownerType, const Key& owner, std::string_view property) const;
    // Appends a stored target to the list; notFound when the owner or the target is not stored.
    Status<Error> append(std::string_view ownerType, const Key& owner, std::string_view property, const Key& target);
    // Removes the target from the list wherever it appears.
    Status<Error> removeFromList(std::string_view ownerType, const Key& owner, std::string_view property,
                                 const Key& target);

    // Small named values kept beside the objects (not part of any object type, never notified).
    Expected<std::optional<std::string>, Error> metadata(std::string_view name) const;
    Status<Error> setMetadata(std::string_view name, std::string_view value);

    // Observes all objects of a type, or one owner's list. The handler runs on queue (nullptr:
    // the calling thread's queue, DispatchQueue::current(), or else the main queue) after each
    // committed write transaction that changed the collection; registering reports nothing.
    // One registration's changes are handed over one at a time, in commit order: when the queue
    // would run work concurrently (the global queue, also when it is the calling thread's queue)
    // the registration gets a serial queue of its own instead.
    // Fails with inWriteTransaction inside write(), since the collection is not committed yet.
    template <typename T>
    Expected<NotificationToken, Error> observe(std::shared_ptr<DispatchQueue> queue, ChangeHandler handler) {
        return observeCollection(ObjectTraits<T>::schema().name, nullptr, {}, std::move(queue), std::move(handler));
    }
    Expected<NotificationToken, Error> observeList(std::string_view ownerType, const Key& owner,
                                                   std::string_view property, std::shared_ptr<DispatchQueue> queue,
                                                   ChangeHandler handler) {
        return observeCollection(ownerType, &owner, property, std::move(queue), std::move(handler));
    }

private:
    struct Impl;
    friend class NotificationToken;
    enum class WriteMode { add, addOrUpdate, update };

    explicit ObjectDatabase(std::unique_ptr<Impl> impl);

    Status<Error> writeTransaction(const std::function<Status<Error>()>& body);
    Status<Error> readObjects(const ObjectSchema& schema, const Key* key,
                              const std::function<void(const RowReader&)>& onRow) const;
    Status<Error> readLinking(const ObjectSchema& schema, std::string_view linkProperty, const Key& target,
                              const std::function<void(const RowReader&)>& onRow) const;
    Expected<Key, Error> writeObject(const ObjectSchema& schema, WriteMode mode, const Key* key,
                                     const std::function<void(RowWriter&)>& fill);
    Status<Error> removeObject(std::string_view type, const Key& key);
    Expected<NotificationToken, Error> observeCollection(std::string_view type, const Key* owner,
                                                         std::string_view property,
                                                         std::shared_ptr<DispatchQueue> queue, ChangeHandler handler);
    void unregister(const detail::Registration* registration);

    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::objectdb
