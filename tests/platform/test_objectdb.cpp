/*
 * Tests an object database that keeps typed values in an SQLite file, covering storage, nested
 * transactions, change notifications, schema checks and damaged files. Three small record types
 * reach the database through trait specialisations, whose schema, write step and read step must
 * agree on property names. A fixture gives each test its own temporary folder, so files from one
 * test do not reach another. Tests change data inside write bodies, then read it back or wait for
 * an observer to be called. A database handle must be released before its file is opened afresh,
 * patched or moved, which is why many steps sit in their own braces.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "platform/objectdb/object_database.h"
#include "platform/sqlite/sqlite.h"
#include "tests/support/qt_wait.h"

using platform::DispatchQueue;
using platform::objectdb::CollectionChange;
using platform::objectdb::ErrorCode;
using platform::objectdb::Key;
using platform::objectdb::NotificationToken;
using platform::objectdb::ObjectDatabase;
using platform::objectdb::ObjectSchema;
using platform::objectdb::ObjectTraits;
using platform::objectdb::Property;
using platform::objectdb::RowReader;
using platform::objectdb::RowWriter;
using testing_support::waitFor;

namespace {

// A part, keyed by an integer.
struct Part {
    std::int64_t serial = 0;
    std::string label;
    // Memberwise equality lets a test compare a stored value, or a whole vector of them, in one
    // expectation.
    bool operator==(const Part&) const = default;
};

// An item with one property of every stored kind, keyed by text, linking a part.
struct Item {
    std::string id;
    std::int64_t count = 0;
    double ratio = 0;
    bool flag = false;
    std::string text;
    shared::Bytes data;
    // The serial of the linked part. An empty optional means no link, which differs from a link to
    // serial 0.
    std::optional<std::int64_t> part;
    bool operator==(const Item&) const = default;
};

// A box without primary key, listing items.
struct Box {
    // Assigned by the database and filled in on reading from the row's key. The write step does
    // not store it, so the value given to add has no effect.
    std::int64_t key = 0;
    std::string label;
};

}  // namespace

// The last schema argument names the primary key property. The names used in write and read have
// to match the schema, because values are looked up by name; a misspelt one would fail when it
// runs, not when it compiles.
template <>
struct platform::objectdb::ObjectTraits<Part> {
    static const ObjectSchema& schema() {
        // A function-local static is built once, on the first call, and its initialisation is
        // thread-safe, so the returned reference stays valid for later callers.
        static const ObjectSchema s{"Part", {Property::integer("serial"), Property::string("label")}, "serial"};
        return s;
    }
    static void write(const Part& p, RowWriter& w) {
        w.setInteger("serial", p.serial);
        w.setString("label", p.label);
    }
    static Part read(const RowReader& r) { return {r.integer("serial"), r.string("label")}; }
};

template <>
struct platform::objectdb::ObjectTraits<Item> {
    static const ObjectSchema& schema() {
        static const ObjectSchema s{"Item",
                                    {Property::string("id"), Property::integer("count"), Property::real("ratio"),
                                     Property::boolean("flag"), Property::string("text"), Property::bytes("data"),
                                     Property::link("part", "Part")},
                                    "id"};
        return s;
    }
    static void write(const Item& i, RowWriter& w) {
        w.setString("id", i.id);
        w.setInteger("count", i.count);
        w.setReal("ratio", i.ratio);
        w.setBool("flag", i.flag);
        w.setString("text", i.text);
        w.setBytes("data", i.data);
        // An absent part is passed on as an explicit null link, so updating a stored item with an
        // empty part writes that state too.
        w.setLink("part", i.part ? std::optional<Key>(*i.part) : std::nullopt);
    }
    static Item read(const RowReader& r) {
        Item i;
        i.id = r.string("id");
        i.count = r.integer("count");
        i.ratio = r.real("ratio");
        i.flag = r.boolean("flag");
        i.text = r.string("text");
        i.data = r.bytes("data");
        // A link comes back as an optional key. Parts are keyed by integers, so the integer
        // alternative is the right one here; std::get would throw if the key held text.
        if (auto link = r.link("part")) i.part = std::get<std::int64_t>(*link);
        return i;
    }
};

template <>
struct platform::objectdb::ObjectTraits<Box> {
    static const ObjectSchema& schema() {
        // Without a primary key, the database hands out the key when a box is added. The items
        // list is declared here but left out of write and read: its entries go through append and
        // are fetched with list.
        static const ObjectSchema s{"Box", {Property::string("label"), Property::list("items", "Item")}, std::nullopt};
        return s;
    }
    static void write(const Box& b, RowWriter& w) { w.setString("label", b.label); }
    static Box read(const RowReader& r) { return {std::get<std::int64_t>(r.key()), r.string("label")}; }
};

namespace {

// The three types belong together, since items link parts and boxes list items, and a schema that
// names an undeclared target is rejected on opening.
std::vector<ObjectSchema> schemas() {
    return {ObjectTraits<Part>::schema(), ObjectTraits<Item>::schema(), ObjectTraits<Box>::schema()};
}

Key K(const char* id) { return Key(std::string(id)); }

// Sets just the key and the count. The other members keep their defaults, so two items built with
// the same arguments compare equal.
Item item(std::string id, std::int64_t count = 0) {
    Item i;
    i.id = std::move(id);
    i.count = count;
    return i;
}

class ObjectDb : public ::testing::Test {
protected:
    // Builds a path inside the test's folder without creating the file.
    std::string file(const char* name = "objects.sqlite") const { return QDir(dir.path()).filePath(name).toStdString(); }

    // Opens with the full set of schemas. A failure is recorded with its description and returned
    // as nullptr. EXPECT is used because the ASSERT macros need a function that returns void.
    std::shared_ptr<ObjectDatabase> open(const std::string& path) {
        auto db = ObjectDatabase::open(path, schemas());
        EXPECT_TRUE(db) << (db ? "" : describe(db.error()));
        return db ? db.value() : nullptr;
    }

    QTemporaryDir dir;
};

// Collects notifications with the thread they arrived on.
struct Recorder {
    std::vector<CollectionChange> changes;
    int errors = 0;
    bool offMainThread = false;

    // The handler keeps a raw pointer to this recorder, so the recorder must stay alive and in
    // place while the handler can still be called. There is no lock around the members: that works
    // because the handler is expected on the main thread, where the test also reads them.
    platform::objectdb::ChangeHandler handler() {
        return [this](const platform::Expected<CollectionChange, platform::objectdb::Error>& change) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) offMainThread = true;
            if (change) changes.push_back(*change);
            else ++errors;
        };
    }
};

}  // namespace

TEST_F(ObjectDb, EveryPropertyKindRoundTripsAndPersistsAcrossReopen) {
    Item full;
    // The quote and the SQL text in this key would end a string literal if ids were pasted into
    // statements, so storing and finding it again shows that it is treated purely as data.
    full.id = "x'); DROP TABLE \"obj_Item\"; --";
    full.count = std::numeric_limits<std::int64_t>::min();
    full.ratio = -1.25e300;
    full.flag = true;
    // The length is given because the text holds a zero byte. It counts bytes, not characters:
    // three letters, two bytes for the accented one, a space, the zero, a space and three letters
    // make 11.
    full.text = std::string("caf\xc3\xa9 \0 nul", 11);
    full.data = {0, 1, 0, 255};
    full.part = 7;
    Item empty = item("");  // defaults: empty text and bytes, no link
    // Declared outside the block because the key handed out before closing must still find the
    // same box after reopening.
    Key boxKey;
    {
        auto db = open(file());
        // The body returns a status, so the first failing step ends it with that error and the
        // transaction rolls back instead of keeping part of the data.
        ASSERT_TRUE(db->write([&]() -> platform::Status<platform::objectdb::Error> {
            if (auto s = db->add(Part{7, "seven"}); !s) return platform::Status<platform::objectdb::Error>::failure(s.error());
            if (auto s = db->add(full); !s) return platform::Status<platform::objectdb::Error>::failure(s.error());
            if (auto s = db->add(empty); !s) return platform::Status<platform::objectdb::Error>::failure(s.error());
            auto box = db->add(Box{0, "crate"});
            if (!box) return platform::Status<platform::objectdb::Error>::failure(box.error());
            boxKey = box.value();
            // The empty id comes twice on purpose: a list may hold the same object more than once,
            // and must keep the order of the appends.
            for (const char* id : {"", full.id.c_str(), ""})
                if (auto s = db->append("Box", boxKey, "items", Key(std::string(id))); !s) return s;
            return db->setMetadata("owner", "abc");
        }));
    }
    // Every handle was released: this opens the file afresh.
    auto db = open(file());
    auto items = db->all<Item>();
    ASSERT_TRUE(items);
    // Objects come back in the order they were added. Sorting by key would put the empty id first.
    EXPECT_EQ(items.value(), (std::vector<Item>{full, empty}));
    EXPECT_EQ(db->object<Item>(Key(full.id)).value(), full);
    EXPECT_EQ(db->object<Part>(Key(std::int64_t{7})).value(), (Part{7, "seven"}));
    // A missing object is a successful read with an empty optional, not an error.
    EXPECT_FALSE(db->object<Item>(Key(std::string("missing"))).value().has_value());
    auto boxes = db->all<Box>().value();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(Key(boxes[0].key), boxKey);
    EXPECT_EQ(boxes[0].label, "crate");
    EXPECT_EQ(db->list("Box", boxKey, "items").value(), (std::vector<Key>{std::string(), full.id, std::string()}));
    EXPECT_EQ(db->metadata("owner").value(), std::optional<std::string>("abc"));
    EXPECT_EQ(db->metadata("absent").value(), std::nullopt);
}

TEST_F(ObjectDb, PrimaryKeysAreUniquePerTypeAndAddOrUpdateKeepsThePosition) {
    auto db = open(file());
    ASSERT_TRUE(db->write([&] {
        ASSERT_TRUE(db->add(item("a", 1)));
        ASSERT_TRUE(db->add(item("b", 2)));
        auto duplicate = db->add(item("a", 99));
        // The refused add does not end the transaction: the calls after it still run, and the
        // write as a whole succeeds.
        ASSERT_FALSE(duplicate);
        EXPECT_EQ(duplicate.error().code, ErrorCode::duplicatePrimaryKey);
        EXPECT_TRUE(db->addOrUpdate(item("a", 3)));
        EXPECT_TRUE(db->add(Part{1, "same key, other type"}));
        // Unlike addOrUpdate, update does not create an object that is missing.
        auto missing = db->update(Key(std::string("zz")), item("zz"));
        EXPECT_EQ(missing.error().code, ErrorCode::notFound);
        // A box has no primary key by which an existing one could be found, so addOrUpdate has
        // nothing to go by and refuses the value.
        auto noKey = db->addOrUpdate(Box{});
        EXPECT_EQ(noKey.error().code, ErrorCode::invalidValue);
    }));
    // Item a was replaced while keeping its place: count 3 comes from addOrUpdate, and the refused
    // 99 left no trace.
    EXPECT_EQ(db->all<Item>().value(), (std::vector<Item>{item("a", 3), item("b", 2)}));
}

TEST_F(ObjectDb, ChangesOutsideAWriteTransactionAreRefused) {
    auto db = open(file());
    EXPECT_EQ(db->add(item("a")).error().code, ErrorCode::notInWriteTransaction);
    // The missing transaction is reported even though no item a is stored. Inside a transaction,
    // removing an absent key succeeds.
    EXPECT_EQ(db->remove<Item>(Key(std::string("a"))).error().code, ErrorCode::notInWriteTransaction);
    EXPECT_EQ(db->removeAll().error().code, ErrorCode::notInWriteTransaction);
    EXPECT_EQ(db->setMetadata("k", "v").error().code, ErrorCode::notInWriteTransaction);
    EXPECT_TRUE(db->all<Item>().value().empty());
}

TEST_F(ObjectDb, NestedTransactionsCommitOnceAndRollBackByLevel) {
    using Status = platform::Status<platform::objectdb::Error>;
    auto db = open(file());
    Recorder recorder;
    // The null queue means the queue that is current at registration, here the main one.
    // Registering before the first write makes the later count of notifications cover each commit
    // in this test.
    auto token = db->observe<Item>(nullptr, recorder.handler());
    ASSERT_TRUE(token);

    ASSERT_TRUE(db->write([&] {
        ASSERT_TRUE(db->add(item("outer")));
        // The inner write joins the outer transaction instead of starting a separate one, so its
        // item is committed together with the outer item.
        EXPECT_TRUE(db->write([&] { ASSERT_TRUE(db->add(item("joined"))); }));
        // A failing inner level undoes its own changes and hands its error to the caller. The
        // outer body ignores that error and carries on, so outer and joined survive while undone
        // disappears.
        auto failed = db->write([&]() -> Status {
            EXPECT_TRUE(db->add(item("undone")));
            return Status::failure({ErrorCode::invalidValue, "stop"});
        });
        EXPECT_EQ(failed.error().message, "stop");
        EXPECT_TRUE(db->isInWriteTransaction());
    }));
    EXPECT_FALSE(db->isInWriteTransaction());
    // A failed outermost level undoes its committed inner levels too, and a throwing body
    // leaves nothing behind.
    EXPECT_FALSE(db->write([&]() -> Status {
        EXPECT_TRUE(db->write([&] { EXPECT_TRUE(db->add(item("lost"))); }));
        return Status::failure({ErrorCode::invalidValue, "no"});
    }));
    EXPECT_THROW(db->write([&] {
        EXPECT_TRUE(db->add(item("thrown")));
        throw std::runtime_error("boom");
    }), std::runtime_error);
    // A link to an object that is not stored fails the commit, which rolls back.
    Item dangling = item("dangling");
    dangling.part = 404;
    // Adding the item succeeds, since its link is checked at commit. The error therefore comes out
    // of write and not out of add.
    auto linkFailure = db->write([&] { EXPECT_TRUE(db->add(dangling)); });
    ASSERT_FALSE(linkFailure);
    EXPECT_EQ(linkFailure.error().code, ErrorCode::notFound);

    EXPECT_EQ(db->all<Item>().value(), (std::vector<Item>{item("outer"), item("joined")}));
    ASSERT_TRUE(waitFor([&] { return !recorder.changes.empty(); }));
    // Every write posts its notifications before it returns: a wrong one is queued by now.
    ASSERT_TRUE(testing_support::flushMainQueue());
    ASSERT_EQ(recorder.changes.size(), 1u);  // one commit, one notification; none for rollbacks
    // Both items appear in one change, at positions 0 and 1, because the joined level did not
    // notify separately.
    EXPECT_EQ(recorder.changes[0].inserted, (std::vector<std::size_t>{0, 1}));
}

TEST_F(ObjectDb, DeletingAnObjectClearsLinksAndListEntries) {
    auto db = open(file());
    Key box;
    ASSERT_TRUE(db->write([&] {
        ASSERT_TRUE(db->add(Part{1, "p"}));
        Item linked = item("a");
        linked.part = 1;
        ASSERT_TRUE(db->add(linked));
        ASSERT_TRUE(db->add(item("b")));
        box = db->add(Box{}).value();
        for (const char* id : {"a", "b", "a"}) ASSERT_TRUE(db->append("Box", box, "items", Key(std::string(id))));
        // A list entry is checked at once, unlike a link, which is checked at commit. The refused
        // append leaves the transaction usable.
        auto missing = db->append("Box", box, "items", Key(std::string("nope")));
        EXPECT_EQ(missing.error().code, ErrorCode::notFound);
    }));
    ASSERT_TRUE(db->write([&] {
        ASSERT_TRUE(db->remove<Part>(Key(std::int64_t{1})));
        ASSERT_TRUE(db->remove<Item>(Key(std::string("a"))));
        // Removing a key that was never stored counts as success, so callers need not look it up
        // first.
        ASSERT_TRUE(db->remove<Item>(Key(std::string("never stored"))));
    }));
    // The list held a, b, a. Deleting item a takes out both of its entries, not just the first.
    EXPECT_EQ(db->list("Box", box, "items").value(), (std::vector<Key>{std::string("b")}));
    EXPECT_EQ(db->all<Item>().value(), (std::vector<Item>{item("b")}));

    // Metadata is kept apart from the objects: removeAll leaves it in place even when it was set
    // earlier in the same transaction.
    ASSERT_TRUE(db->write([&] { ASSERT_TRUE(db->setMetadata("kept", "yes")); ASSERT_TRUE(db->removeAll()); }));
    EXPECT_TRUE(db->all<Item>().value().empty());
    EXPECT_TRUE(db->all<Box>().value().empty());
    // Asking for the list of a box that no longer exists gives an empty list, not an error.
    EXPECT_TRUE(db->list("Box", box, "items").value().empty());
    EXPECT_EQ(db->metadata("kept").value(), std::optional<std::string>("yes"));
}

TEST_F(ObjectDb, NotificationsReportPositionsAfterCommitOnTheRegisteringQueue) {
    // One row of the table: the change runs inside a write on a freshly filled database, and
    // expected is the whole notification it must cause.
    struct Case {
        const char* name;
        bool list;  // observe the box's list instead of all items
        std::function<void(ObjectDatabase&, const Key& box)> change;
        std::optional<CollectionChange> expected;  // nullopt: no call at all
    };
    // Makes a change function that adds one item. It captures the pointer, not the text, which is
    // fine for string literals because they live as long as the program.
    auto add = [](const char* id) { return [id](ObjectDatabase& db, const Key&) { ASSERT_TRUE(db.add(item(id))); }; };
    const std::vector<Case> cases = {
        {"two inserts in one transaction", false,
         [](ObjectDatabase& db, const Key&) {
             // Items a, b and c already occupy positions 0 to 2, so the two new ones land at 3 and
             // 4.
             ASSERT_TRUE(db.add(item("d")));
             ASSERT_TRUE(db.add(item("e")));
         },
         CollectionChange{{}, {3, 4}, {}, {}, {K("d"), K("e")}, {}}},
        {"one insert", false, add("d"), CollectionChange{{}, {3}, {}, {}, {K("d")}, {}}},
        {"update with equal values", false,
         [](ObjectDatabase& db, const Key&) { ASSERT_TRUE(db.addOrUpdate(item("b", 2))); },
         CollectionChange{{}, {}, {1}, {}, {}, {K("b")}}},
        {"delete first, insert, modify last", false,
         [](ObjectDatabase& db, const Key&) {
             // Deleted positions refer to the old order, inserted and modified ones to the new.
             // From a, b, c the result is b, c, z: a left position 0, z arrived at 2, and c,
             // formerly at 2, is reported as modified at 1.
             ASSERT_TRUE(db.remove<Item>(Key(std::string("a"))));
             ASSERT_TRUE(db.add(item("z")));
             ASSERT_TRUE(db.addOrUpdate(item("c", 30)));
         },
         CollectionChange{{0}, {2}, {1}, {K("a")}, {K("z")}, {K("c")}}},
        {"write to a linked object", false,
         [](ObjectDatabase& db, const Key&) { ASSERT_TRUE(db.addOrUpdate(Part{1, "renamed"})); },
         CollectionChange{{}, {}, {2}, {}, {}, {K("c")}}},
        {"change of another type only", false,
         [](ObjectDatabase& db, const Key&) { ASSERT_TRUE(db.add(Part{2, "other"})); }, std::nullopt},
        {"list append", true,
         [](ObjectDatabase& db, const Key& box) { ASSERT_TRUE(db.append("Box", box, "items", Key(std::string("c")))); },
         CollectionChange{{}, {2}, {}, {}, {K("c")}, {}}},
        {"list member modified", true,
         [](ObjectDatabase& db, const Key&) { ASSERT_TRUE(db.addOrUpdate(item("b", 5))); },
         CollectionChange{{}, {}, {1}, {}, {}, {K("b")}}},
        {"list target deleted", true,
         [](ObjectDatabase& db, const Key&) { ASSERT_TRUE(db.remove<Item>(Key(std::string("a")))); },
         CollectionChange{{0}, {}, {}, {K("a")}, {}, {}}},
        {"object outside the list modified", true,
         [](ObjectDatabase& db, const Key&) { ASSERT_TRUE(db.addOrUpdate(item("c", 9))); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an in-memory database with items a, b and c, where c links part 1,
        // and a box listing a and b. The expected positions depend on exactly this filling.
        auto db = ObjectDatabase::open(":memory:", schemas()).value();
        Key box;
        ASSERT_TRUE(db->write([&] {
            ASSERT_TRUE(db->add(Part{1, "one"}));
            Item linked = item("c", 3);
            linked.part = 1;
            for (const Item& i : {item("a", 1), item("b", 2), linked}) ASSERT_TRUE(db->add(i));
            box = db->add(Box{}).value();
            for (const char* id : {"a", "b"}) ASSERT_TRUE(db->append("Box", box, "items", Key(std::string(id))));
        }));
        Recorder recorder;
        auto token = c.list ? db->observeList("Box", box, "items", nullptr, recorder.handler())
                            : db->observe<Item>(nullptr, recorder.handler());
        ASSERT_TRUE(token);
        ASSERT_TRUE(db->write([&] { c.change(*db, box); }));
        // The notification is posted to the main queue, and this thread has not processed events
        // since the write, so nothing may have arrived yet. A direct call from within write would
        // show up here.
        EXPECT_TRUE(recorder.changes.empty()) << "delivered before the write returned";
        if (c.expected) {
            ASSERT_TRUE(waitFor([&] { return !recorder.changes.empty(); }));
            EXPECT_EQ(recorder.changes.front(), *c.expected);
        }
        ASSERT_TRUE(testing_support::flushMainQueue());  // the write posted whatever it reports
        // Checked after the flush so that a duplicate, or a call in a case that expects none, has
        // been delivered and is counted.
        EXPECT_EQ(recorder.changes.size(), c.expected ? 1u : 0u);
        EXPECT_FALSE(recorder.offMainThread);
    }
}

TEST_F(ObjectDb, ObserversRegisteredOnAQueueAreCalledThereAndStopWhenReleased) {
    auto db = open(file());
    auto queue = DispatchQueue::serial("objectdb.test.observer");
    std::atomic<int> calls{0};
    std::atomic<bool> onQueue{true};
    NotificationToken token;
    // Registering from within the queue makes it the current one, so the null queue argument
    // selects it. The sync call returns after the token has been moved out.
    queue->sync([&] {
        auto registered = db->observe<Item>(nullptr, [&](const auto&) {
            if (!queue->isCurrent()) onQueue = false;
            ++calls;
        });
        ASSERT_TRUE(registered);
        token = std::move(registered.value());
    });
    // A write on a plain thread notifies the registering queue.
    std::thread([&] { EXPECT_TRUE(db->write([&] { EXPECT_TRUE(db->add(item("a"))); })); }).join();
    ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));
    EXPECT_TRUE(onQueue.load());

    // Released while a notification is on its way: it is dropped.
    std::promise<void> hold;
    auto held = hold.get_future().share();
    // Blocks the serial queue so that the notification of the next write has to wait behind this
    // task. The token is then invalidated while the call is still pending.
    queue->async([held] { held.wait(); });
    EXPECT_TRUE(db->write([&] { EXPECT_TRUE(db->add(item("b"))); }));
    token.invalidate();
    EXPECT_FALSE(token.isValid());
    hold.set_value();
    // An empty task on a serial queue returns after the earlier work has run, so a notification
    // that was not dropped would have raised the count to 2.
    queue->sync([] {});
    EXPECT_EQ(calls.load(), 1);

    // Observation cannot start inside a write transaction.
    EXPECT_TRUE(db->write([&] {
        auto inside = db->observe<Item>(nullptr, [](const auto&) {});
        ASSERT_FALSE(inside);
        EXPECT_EQ(inside.error().code, ErrorCode::inWriteTransaction);
    }));
}

// The global queue runs work on several workers at once; a registration made there (or given it)
// must still get one change at a time, in commit order.
TEST_F(ObjectDb, RegistrationsOnTheGlobalQueueGetTheirChangesOneAtATimeInCommitOrder) {
    for (bool explicitQueue : {false, true}) {
        SCOPED_TRACE(explicitQueue ? "given the global queue" : "registered from a global-queue worker");
        auto db = ObjectDatabase::open(":memory:", schemas()).value();
        // Shared between the handler's copies and the test through a shared pointer, so a late
        // call still finds it alive. The fields are read and changed under the mutex.
        struct State {
            std::mutex mutex;
            std::condition_variable changed;
            int inside = 0, mostInside = 0, calls = 0;
            bool allCommitted = false;
            std::vector<Key> inserted;
        };
        auto state = std::make_shared<State>();
        auto handler = [state](const platform::Expected<CollectionChange, platform::objectdb::Error>& change) {
            std::unique_lock lock(state->mutex);
            // Counts the handlers that are running right now and keeps the highest number seen.
            // Waiting on the condition releases the mutex, so an overlapping call could enter and
            // raise it to 2.
            state->mostInside = std::max(state->mostInside, ++state->inside);
            state->changed.notify_all();
            if (++state->calls == 1) {
                // Hold the first change until every commit is on its way, and give a second
                // delivery the chance to start meanwhile, which it must not take.
                state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state->allCommitted; });
                // Waits for an overlap that should not happen, so a passing run spends the full
                // half second here.
                state->changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return state->inside > 1; });
            }
            if (change) state->inserted.insert(state->inserted.end(), change->insertedKeys.begin(), change->insertedKeys.end());
            --state->inside;
            state->changed.notify_all();
        };
        std::promise<platform::Expected<NotificationToken, platform::objectdb::Error>> registered;
        DispatchQueue::global()->async([&] {
            // Covers both ways of ending up on the global queue: passing it explicitly, or passing
            // null from one of its workers.
            registered.set_value(db->observe<Item>(explicitQueue ? DispatchQueue::global() : nullptr, handler));
        });
        auto token = registered.get_future().get();
        ASSERT_TRUE(token);

        std::vector<Key> committed;
        for (const char* id : {"a", "b", "c", "d", "e"}) {
            ASSERT_TRUE(db->write([&] { ASSERT_TRUE(db->add(item(id))); }));
            committed.push_back(K(id));
        }
        std::unique_lock lock(state->mutex);
        state->allCommitted = true;
        state->changed.notify_all();
        // Waiting also for inside to reach 0 makes sure the fifth call has finished recording its
        // keys. The time limit turns a lost notification into a failure instead of a hang.
        ASSERT_TRUE(state->changed.wait_for(lock, std::chrono::seconds(60), [&] { return state->calls == 5 && state->inside == 0; }))
            << state->calls << " calls";
        EXPECT_EQ(state->mostInside, 1) << "changes were delivered concurrently";
        EXPECT_EQ(state->inserted, committed);
    }
}

TEST_F(ObjectDb, LinkingGivesTheObjectsThatPointAtOne) {
    auto db = open(file());
    ASSERT_TRUE(db->write([&] {
        ASSERT_TRUE(db->add(Part{1, "one"}));
        ASSERT_TRUE(db->add(Part{2, "two"}));
        for (const char* id : {"c", "a", "b"}) {
            Item i = item(id);
            // Leaves b without a link, so it must be missing from the result.
            if (std::string(id) != "b") i.part = 1;
            ASSERT_TRUE(db->add(i));
        }
    }));
    auto linking = db->linking<Item>("part", Key(std::int64_t{1}));
    ASSERT_TRUE(linking);
    std::vector<std::string> ids;
    for (const auto& i : *linking) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "a"})) << "in the order they were added";
    // Part 2 exists but nothing links it, which gives an empty result. Naming a property that is
    // not a link, as below, is an error.
    EXPECT_TRUE(db->linking<Item>("part", Key(std::int64_t{2})).value().empty());
    EXPECT_EQ(db->linking<Item>("count", Key(std::int64_t{1})).error().code, ErrorCode::invalidValue);
}

// Code that knows types only by name (walking objects by their schema) reads the same stored
// values as the typed reads.
TEST_F(ObjectDb, ObjectsReadByTypeNameAtRunTime) {
    auto db = open(file());
    Item linked = item("a", 5);
    linked.part = 1;
    ASSERT_TRUE(db->write([&] {
        ASSERT_TRUE(db->add(Part{1, "one"}));
        ASSERT_TRUE(db->add(linked));
    }));
    std::optional<Item> read;
    // The callback receives the row and copies what it needs; the returned flag tells whether the
    // object was found.
    auto found = db->readObject("Item", K("a"), [&](const RowReader& row) { read = ObjectTraits<Item>::read(row); });
    ASSERT_TRUE(found);
    EXPECT_TRUE(found.value());
    EXPECT_EQ(read, linked);

    int calls = 0;
    auto count = [&](const RowReader&) { ++calls; };
    EXPECT_FALSE(db->readObject("Item", K("missing"), count).value());
    EXPECT_FALSE(db->readObject("Part", Key(std::int64_t{2}), count).value());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(db->readObject("Nothing", K("a"), count).error().code, ErrorCode::unknownType);
    // Asking the row for an undeclared property does not fail at the call itself; the error comes
    // out as the result of readObject.
    EXPECT_EQ(db->readObject("Item", K("a"), [](const RowReader& row) { (void)row.integer("absent"); }).error().code,
              ErrorCode::invalidValue);
}

// A file whose tables are declared correctly but one of whose pages is damaged opens; reading
// that table reports damage, which moving the closed file aside mends.
TEST_F(ObjectDb, ADamagedTablePageOpensAndItsReadsReportDamage) {
    const std::string path = file("paged.sqlite");
    {
        auto db = open(path);
        ASSERT_TRUE(db->write([&] {
            // The part goes into another table, to show that damage to the item table leaves its
            // neighbours readable.
            ASSERT_TRUE(db->add(Part{1, "kept"}));
            ASSERT_TRUE(db->add(item("lost")));
        }));
    }
    std::int64_t root = 0, pageSize = 0;
    {
        auto raw = std::move(platform::sqlite::Database::open(path).value());
        // The database keeps each type in a table named obj_ plus the type name. SQLite's own
        // catalogue tells on which page that table starts.
        auto rootQuery = std::move(raw->prepare("SELECT rootpage FROM sqlite_master WHERE name = 'obj_Item'").value());
        ASSERT_EQ(rootQuery.step(), SQLITE_ROW);
        root = rootQuery.int64(0);
        auto sizeQuery = std::move(raw->prepare("PRAGMA page_size").value());
        ASSERT_EQ(sizeQuery.step(), SQLITE_ROW);
        pageSize = sizeQuery.int64(0);
    }
    {
        // The page-type byte of the table's root page.
        std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
        // SQLite numbers pages from 1, so page n starts at (n - 1) times the page size. Page 3
        // with 4096-byte pages, for example, starts at byte 8192.
        out.seekp((root - 1) * pageSize);
        out.put('\x7f');
    }
    {
        auto db = open(path);
        ASSERT_TRUE(db);
        EXPECT_EQ(db->all<Part>().value(), (std::vector<Part>{{1, "kept"}}));
        auto items = db->all<Item>();
        ASSERT_FALSE(items);
        EXPECT_TRUE(platform::objectdb::isDamage(items.error())) << describe(items.error());
    }
    // The block above has released the database by now, which matters because a file that is still
    // open is not moved. Opening the vacated path then creates an empty database.
    ASSERT_TRUE(ObjectDatabase::moveFileAside(path));
    EXPECT_TRUE(open(path)->all<Item>().value().empty());
}

TEST_F(ObjectDb, BadFilesAndSchemasGiveClearErrors) {
    // Expects opening to fail with this code and a message that is not empty. The assertion leaves
    // just this helper on failure, so the remaining cases still run.
    auto expectError = [&](const std::string& path, const std::vector<ObjectSchema>& declared, ErrorCode code) {
        auto db = ObjectDatabase::open(path, declared);
        ASSERT_FALSE(db) << path;
        EXPECT_EQ(db.error().code, code) << describe(db.error());
        EXPECT_FALSE(db.error().message.empty());
    };
    // Not SQLite at all.
    {
        std::ofstream(file("text.sqlite")) << "this is not a database, just some text that is long enough";
    }
    expectError(file("text.sqlite"), schemas(), ErrorCode::notADatabase);
    // An SQLite header followed by garbage.
    {
        std::ofstream out(file("damaged.sqlite"), std::ios::binary);
        // The signature is 16 bytes long including its zero byte, so the length is passed
        // explicitly. The file therefore looks like SQLite at first sight but must still be
        // refused.
        out.write("SQLite format 3\0", 16);
        out << std::string(4096, '\x7f');
    }
    expectError(file("damaged.sqlite"), schemas(), ErrorCode::notADatabase);
    // Another program's SQLite file.
    {
        auto foreign = std::move(platform::sqlite::Database::open(file("foreign.sqlite")).value());
        // A valid SQLite file, but without the schema record the database keeps in its own files,
        // so the answer is a mismatch and not a file error.
        ASSERT_TRUE(foreign->exec("CREATE TABLE t (x)"));
    }
    expectError(file("foreign.sqlite"), schemas(), ErrorCode::schemaMismatch);
    // Our file, declared with another schema.
    { ASSERT_TRUE(open(file("ours.sqlite"))); }
    ObjectSchema changed = ObjectTraits<Part>::schema();
    changed.properties.push_back(Property::integer("extra"));
    expectError(file("ours.sqlite"), {changed}, ErrorCode::schemaMismatch);
    // Our file with its recorded schema intact, but a table gone or changed.
    for (const char* change : {"DROP TABLE \"obj_Item\"", "DROP INDEX \"idx:obj_Item.part\"",
                               "ALTER TABLE \"obj_Part\" ADD COLUMN \"extra\" INTEGER"}) {
        SCOPED_TRACE(change);
        const std::string path = file("altered.sqlite");
        // Starts each round from a new file, since the change made in the round before would
        // otherwise spoil the opening that follows.
        std::filesystem::remove(path);
        { ASSERT_TRUE(open(path)); }
        {
            auto raw = std::move(platform::sqlite::Database::open(path).value());
            ASSERT_TRUE(raw->exec(change));
        }
        expectError(path, schemas(), ErrorCode::schemaMismatch);
    }
    // Open in this process with another schema.
    auto live = open(file("ours.sqlite"));
    // The same declaration gave a mismatch while the file was closed. With a live instance holding
    // it, the answer is a conflict instead.
    expectError(file("ours.sqlite"), {changed}, ErrorCode::schemaConflict);
    EXPECT_EQ(open(file("ours.sqlite")), live);  // one instance per file
    expectError(QDir(dir.path()).filePath("no/such/folder/x.sqlite").toStdString(), schemas(), ErrorCode::cannotOpen);

    const std::vector<std::pair<const char*, std::vector<ObjectSchema>>> badSchemas = {
        {"no types", {}},
        {"bad type name", {ObjectSchema{"bad name", {}, std::nullopt}}},
        {"hidden-looking property", {ObjectSchema{"T", {Property::integer("_version")}, std::nullopt}}},
        {"key is not a property", {ObjectSchema{"T", {Property::integer("a")}, "b"}}},
        {"key of the wrong kind", {ObjectSchema{"T", {Property::bytes("a")}, "a"}}},
        {"undeclared target", {ObjectSchema{"T", {Property::link("a", "U")}, std::nullopt}}},
        {"duplicate type", {ObjectSchema{"T", {}, std::nullopt}, ObjectSchema{"T", {}, std::nullopt}}},
    };
    for (const auto& [name, declared] : badSchemas) {
        SCOPED_TRACE(name);
        expectError(file("bad-schema.sqlite"), declared, ErrorCode::invalidSchema);
    }
}

TEST_F(ObjectDb, MovingAFileAsideTakesItsLogAlong) {
    std::string path = file("aside.sqlite");
    {
        auto db = open(path);
        ASSERT_TRUE(db->write([&] { ASSERT_TRUE(db->add(item("kept"))); }));
        EXPECT_FALSE(ObjectDatabase::moveFileAside(path)) << "an open file must stay";
    }
    // A hand-made file under SQLite's write-ahead log name, to check that the log moves together
    // with its database. Left behind, it would sit next to the new database created at the old
    // path.
    std::ofstream(path + "-wal") << "log";
    auto moved = ObjectDatabase::moveFileAside(path);
    ASSERT_TRUE(moved);
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path)));
    EXPECT_FALSE(QFile::exists(QString::fromStdString(path + "-wal")));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(*moved + "-wal")));
    EXPECT_TRUE(open(path)->all<Item>().value().empty());
    QFile::remove(QString::fromStdString(*moved + "-wal"));  // the fake log is not the moved file's
    // The moved file is still a complete database and opens under its new name with its content.
    EXPECT_EQ(open(*moved)->all<Item>().value(), (std::vector<Item>{item("kept")}));
}

TEST_F(ObjectDb, ConcurrentWritersAndReadersKeepEveryObject) {
    auto db = open(file());
    Recorder recorder;
    auto token = db->observe<Item>(nullptr, recorder.handler());
    ASSERT_TRUE(token);
    constexpr int kPerThread = 150;
    auto writer = [&](const std::string& prefix) {
        for (int i = 0; i < kPerThread; ++i) {
            // Adding and then updating in one transaction leaves a count one above the number in
            // the id. A stored count equal to that number would mean half a transaction became
            // visible or the update was lost.
            auto s = db->write([&] {
                ASSERT_TRUE(db->add(item(prefix + std::to_string(i), i)));
                ASSERT_TRUE(db->addOrUpdate(item(prefix + std::to_string(i), i + 1)));
            });
            EXPECT_TRUE(s);
            EXPECT_TRUE(db->all<Item>());
        }
    };
    std::thread first(writer, "a"), second(writer, "b");
    first.join();
    second.join();
    auto items = db->all<Item>().value();
    ASSERT_EQ(items.size(), 2u * kPerThread);
    // Cutting off the one-letter prefix gives back the loop number: a149 was stored with count
    // 150.
    for (const auto& i : items) EXPECT_EQ(i.count, std::stoll(i.id.substr(1)) + 1);
    std::size_t inserted = 0;
    ASSERT_TRUE(waitFor([&] {
        // The sum starts over on each poll, as the loop walks all the changes recorded so far.
        // However the commits are spread over notifications, the insertions must add up to 300.
        inserted = 0;
        for (const auto& c : recorder.changes) inserted += c.inserted.size();
        return inserted == 2u * kPerThread;
    }));
    EXPECT_EQ(recorder.errors, 0);
}
