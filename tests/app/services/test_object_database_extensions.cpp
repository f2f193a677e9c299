/*
 * Checks a recursive delete that follows links and list entries from one stored object, using
 * small graphs in a temporary database file. The two ObjectTraits specialisations give the
 * database the schema and row conversion of Node and Tag, and must be seen before the fixture uses
 * those types. A test stores a graph, deletes from one object and compares the ids that are left
 * with the expected set. The last test also runs the delete inside a caller's transaction, once
 * rolled back and once committed.
 */
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/services/object_database_extensions.h"
#include "platform/objectdb/object_database.h"
#include "tests/support/qt_wait.h"

using platform::objectdb::CollectionChange;
using platform::objectdb::ErrorCode;
using platform::objectdb::Key;
using platform::objectdb::ObjectDatabase;
using platform::objectdb::ObjectSchema;
using platform::objectdb::Property;
using platform::objectdb::RowReader;
using platform::objectdb::RowWriter;
using DatabaseStatus = platform::Status<platform::objectdb::Error>;

namespace {

// A node of a graph: two links and a list to other nodes.
struct Node {
    // The defaults keep graphs short: {"c"} is a node without links, and {"a", "c", {}, {}} is
    // node a whose next link names c.
    Node(std::string id, std::optional<std::string> next = {}, std::optional<std::string> other = {},
         std::vector<std::string> children = {})
        : id(std::move(id)), next(std::move(next)), other(std::move(other)), children(std::move(children)) {}

    std::string id;
    // Links hold the id of the target node; no value means no link.
    std::optional<std::string> next;
    std::optional<std::string> other;
    std::vector<std::string> children;  // the list property, written with append
};

// An object of another type, keyed by the database, linking a node.
struct Tag {
    std::optional<std::string> node;
};

}  // namespace

// The children list takes no part in write or read: store appends its entries separately, and a
// node read back has an empty list. Code that needs the entries asks db->list for them.
template <>
struct platform::objectdb::ObjectTraits<Node> {
    static const ObjectSchema& schema() {
        // Built on the first call and shared by later ones. The last argument makes id the key,
        // which is why K(n.id) can address a node.
        static const ObjectSchema s{"Node",
                                    {Property::string("id"), Property::link("next", "Node"),
                                     Property::link("other", "Node"), Property::list("children", "Node")},
                                    "id"};
        return s;
    }
    static void write(const Node& n, RowWriter& w) {
        w.setString("id", n.id);
        w.setLink("next", n.next ? std::optional<Key>(*n.next) : std::nullopt);
        w.setLink("other", n.other ? std::optional<Key>(*n.other) : std::nullopt);
    }
    static Node read(const RowReader& r) {
        return {r.string("id"), r.linkText("next"), r.linkText("other"), {}};
    }
};

// A Tag has no key property of its own (nullopt in the schema), so a test must take the key from
// the result of add.
template <>
struct platform::objectdb::ObjectTraits<Tag> {
    static const ObjectSchema& schema() {
        static const ObjectSchema s{"Tag", {Property::link("node", "Node")}, std::nullopt};
        return s;
    }
    static void write(const Tag& t, RowWriter& w) {
        w.setLink("node", t.node ? std::optional<Key>(*t.node) : std::nullopt);
    }
    static Tag read(const RowReader& r) { return {r.linkText("node")}; }
};

namespace {

// Wraps text as a Key; std::get<std::string> takes it out again where list entries are checked.
Key K(const std::string& id) { return Key(id); }

class RecursiveDeletion : public ::testing::Test {
protected:
    void SetUp() override {
        // Both types must be declared at opening. A type name that is not, such as "Nothing" in
        // the last test, is answered with unknownType.
        auto opened = ObjectDatabase::open(QDir(dir.path()).filePath("graph.sqlite").toStdString(),
                                           {platform::objectdb::ObjectTraits<Node>::schema(),
                                            platform::objectdb::ObjectTraits<Tag>::schema()});
        // A fatal failure in SetUp makes gtest skip the test body, so the tests use db without
        // checking it.
        ASSERT_TRUE(opened) << describe(opened.error());
        db = opened.value();
    }

    // Stores the nodes in one transaction: links may name nodes stored later in it.
    void store(const std::vector<Node>& nodes) {
        ASSERT_TRUE(db->write([&] {
            for (const Node& n : nodes) ASSERT_TRUE(db->add(n));
            // Lists are filled in a second pass, once the nodes have been added, so an entry may
            // name a later node or the node itself. Repeated entries are appended as often as they
            // are given.
            for (const Node& n : nodes)
                for (const auto& child : n.children) ASSERT_TRUE(db->append("Node", K(n.id), "children", K(child)));
        }));
    }

    std::set<std::string> storedIds() const {
        std::set<std::string> ids;
        // The result stays in a local variable so that it outlives the loop over its value.
        const auto nodes = db->all<Node>();
        for (const Node& n : nodes.value()) ids.insert(n.id);
        return ids;
    }

    // Declared before db because members are destroyed in reverse order: the fixture lets go of
    // the database before the directory is removed.
    QTemporaryDir dir;
    std::shared_ptr<ObjectDatabase> db;
};

// Each graph also holds "z", which nothing reaches from the deleted object.
TEST_F(RecursiveDeletion, DeletesWhatIsReachableAndNothingElse) {
    // Links are followed forward only. In the case where x links to r, r to a and z to a, deleting
    // r takes r and a, while x and z remain although they pointed at deleted nodes.
    struct Case {
        const char* name;
        std::vector<Node> graph;
        std::string deleted;
        std::set<std::string> remaining;
    } cases[] = {
        {"a list of two, each linking one more: all five",
         {{"r", {}, {}, {"a", "b"}}, {"a", "c", {}, {}}, {"b", {}, "d", {}}, {"c"}, {"d"}, {"z"}},
         "r",
         {"z"}},
        {"a cycle of links back to the object",
         {{"r", "a", {}, {}}, {"a", "b", {}, {}}, {"b", "r", {}, {}}, {"z"}},
         "r",
         {"z"}},
        {"links and list entries naming the object itself", {{"r", "r", "r", {"r", "r"}}, {"z"}}, "r", {"z"}},
        {"an object reached along several paths, twice in one list",
         {{"r", "s", {}, {"a", "b", "a"}}, {"a", "s", {}, {}}, {"b", {}, "s", {"s"}}, {"s", {}, "a", {"r"}}, {"z"}},
         "r",
         {"z"}},
        {"objects that link to the deleted one stay",
         {{"x", "r", {}, {"r"}}, {"r", "a", {}, {}}, {"a"}, {"z", {}, "a", {}}},
         "r",
         {"x", "z"}},
        {"the walk starts at the object, not above it",
         {{"r", "a", {}, {}}, {"a", "b", {}, {}}, {"b"}, {"z"}},
         "a",
         {"r", "z"}},
        {"an object that is not stored: nothing happens", {{"r", "a", {}, {}}, {"a"}, {"z"}}, "gone", {"r", "a", "z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database and reuse ids such as r and z, so each starts by emptying
        // it.
        ASSERT_TRUE(db->write([&] { ASSERT_TRUE(db->removeAll()); }));
        store(c.graph);
        auto deleted = app::deleteObjectRecursively(*db, "Node", K(c.deleted));
        // Success is also required for the id "gone", which is not stored: a missing start object
        // is no error.
        ASSERT_TRUE(deleted) << describe(deleted.error());
        EXPECT_EQ(storedIds(), c.remaining);
        // The survivors' links to deleted objects read as none, and lists lost those entries.
        const auto survivors = db->all<Node>();
        for (const Node& n : survivors.value()) {
            EXPECT_TRUE(!n.next || c.remaining.contains(*n.next)) << n.id;
            EXPECT_TRUE(!n.other || c.remaining.contains(*n.other)) << n.id;
            const auto children = db->list("Node", K(n.id), "children");
            // Node keys are texts, so std::get finds a string in each entry and does not throw.
            for (const Key& child : children.value())
                EXPECT_TRUE(c.remaining.contains(std::get<std::string>(child))) << n.id;
        }
    }
}

// 40 levels, each of two nodes that both link the next level's first node: 2^40 paths lead to
// the bottom. Visiting each object once keeps this to one read per object.
TEST_F(RecursiveDeletion, SharingOnEveryLevelIsWalkedOnce) {
    std::vector<Node> graph;
    const int levels = 40;
    for (int i = 0; i < levels; ++i) {
        const std::string next = "n" + std::to_string(i + 1);
        // The last level (i = 39) gets no link down, since there is no n40 to link to.
        std::optional<std::string> down = i + 1 < levels ? std::optional<std::string>(next) : std::nullopt;
        // Each n node links down directly and also through its m partner, which doubles the number
        // of paths per level while adding only two nodes: 80 nodes in all, plus z.
        graph.push_back({"n" + std::to_string(i), down, "m" + std::to_string(i), {}});
        graph.push_back({"m" + std::to_string(i), down, {}, {}});
    }
    graph.push_back({"z"});
    store(graph);
    ASSERT_TRUE(app::deleteObjectRecursively(*db, "Node", K("n0")));
    EXPECT_EQ(storedIds(), std::set<std::string>{"z"});
}

// Objects of other types are followed too, and the deletion belongs to the caller's
// transaction when there is one: it commits with it (one notification) or goes with its rollback.
TEST_F(RecursiveDeletion, JoinsTheCallersTransaction) {
    store({{"r", "a", {}, {}}, {"a"}, {"z"}});
    std::vector<CollectionChange> changes;
    // Registered after the graph is stored. An argument that holds no change is dropped, so the
    // vector counts only real reports.
    auto token = db->observe<Node>(nullptr, [&](const auto& change) {
        if (change) changes.push_back(*change);
    });
    ASSERT_TRUE(token);

    // This lambda returns a status, so its checks are EXPECT: a failing ASSERT does a bare return,
    // which does not compile in a function with a result.
    auto rolledBack = db->write([&]() -> DatabaseStatus {
        EXPECT_TRUE(app::deleteObjectRecursively(*db, "Node", K("r")));
        EXPECT_EQ(storedIds(), std::set<std::string>{"z"});
        // A failure returned from the callback makes write undo the whole transaction, including a
        // deletion that had succeeded and was already visible to storedIds.
        return DatabaseStatus::failure({ErrorCode::invalidValue, "changed my mind"});
    });
    EXPECT_FALSE(rolledBack);
    EXPECT_EQ(storedIds(), (std::set<std::string>{"a", "r", "z"}));

    // The first delete takes r and a. The second starts at the tag and follows its link to z, so
    // both types end up empty.
    ASSERT_TRUE(db->write([&] {
        auto tag = db->add(Tag{"z"});
        ASSERT_TRUE(tag);
        ASSERT_TRUE(app::deleteObjectRecursively(*db, "Node", K("r")));
        ASSERT_TRUE(app::deleteObjectRecursively(*db, "Tag", tag.value()));
    }));
    EXPECT_EQ(storedIds(), std::set<std::string>{});
    EXPECT_TRUE(db->all<Tag>().value().empty());
    ASSERT_TRUE(testing_support::waitFor([&] { return !changes.empty(); }));
    ASSERT_TRUE(testing_support::flushMainQueue());  // the writes posted whatever they report
    // The rolled-back write reports nothing, and the two deletions of the committed one arrive as
    // a single change. Its positions 0, 1 and 2 stand for the three nodes stored before it.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].deleted, (std::vector<std::size_t>{0, 1, 2}));

    auto unknown = app::deleteObjectRecursively(*db, "Nothing", K("r"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().code, ErrorCode::unknownType);
}

}  // namespace
