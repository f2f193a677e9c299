/*
 * Tests the secret store end to end: records are built in memory, written to a real SQLite file
 * under a temporary home directory, and read back through handles from the provider. The builders
 * make client and server records and link them in memory, the fixture's store writes a batch in
 * one update transaction, and the read helpers unwrap results while recording a failure. Changes
 * to the database need to run inside update, whereas reads and linking of records not yet stored
 * also work outside it. Several tests also look straight into the tables, edit the file by hand or
 * fetch further handles, to check what stays behind after deletes, rollbacks, owner changes and
 * damage.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <fstream>
#include <thread>

#include "engine/secrets/database/secret_database_schema.h"
#include "engine/secrets/database/secret_storage.h"
#include "engine/secrets/database/secret_storage_provider.h"
#include "platform/core/paths.h"
#include "platform/sqlite/sqlite.h"
#include "tests/engine/support/svc_test_support.h"
#include "tests/support/qt_wait.h"
#include "tests/support/sqlite_files.h"
#include "tests/support/temp_dir.h"

using engine::SecretClientRecord;
using engine::SecretServerRecord;
using engine::SecretStorage;
using engine::SecretStorageConfiguration;
using engine::SecretStorageProvider;
using platform::objectdb::ErrorCode;
using platform::objectdb::Key;
using platform::objectdb::ObjectDatabase;
using testing_support::waitFor;

namespace {

// One byte value fills all three blobs, so a test can tell two versions of the same id apart by
// the mac alone: client("c4", 5) has a mac of 32 bytes of 5, the default one 32 bytes of 1.
SecretClientRecord client(const std::string& id, std::uint8_t fill = 1) {
    SecretClientRecord record;
    record.id = id;
    record.encryptedData = shared::Bytes(150, fill);
    record.encryptedMetadata = shared::Bytes(90, fill);
    record.mac = shared::Bytes(32, fill);
    record.setType(SecretClientRecord::Type::loginPassword);
    record.setContentType(SecretClientRecord::ContentType::protobuf);
    return record;
}

// The result carries no client link and counts as not stored, even when its id is already in the
// database.
SecretServerRecord server(const std::string& id, std::int64_t revision = 0) {
    SecretServerRecord record;
    record.id = id;
    record.setRevisionId(revision);
    return record;
}

// A server record linked to a new client record, ready for addOrUpdate.
SecretServerRecord pair(const SecretStorage& storage, const std::string& id, std::int64_t revision,
                        const std::string& clientId) {
    // Because this record is not stored, setClient needs no write transaction here. It leaves the
    // client record in pendingClient, and the database gets both when the server record goes
    // through addOrUpdate.
    SecretServerRecord record = server(id, revision);
    EXPECT_TRUE(storage.setClient(record, client(clientId)));
    return record;
}

// Keeps the order of the input, so comparing the result with a list checks the order of the
// records as well as which ones are there.
template <typename Record>
std::vector<std::string> ids(const std::vector<Record>& records) {
    std::vector<std::string> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

// The ids of a read that must succeed.
template <typename Record>
std::vector<std::string> ids(const engine::StorageResult<std::vector<Record>>& records) {
    // The conditional keeps error() from being asked of a successful result. A failed read is
    // recorded without ending the test and then counts as an empty list.
    EXPECT_TRUE(records) << (records ? "" : describe(records.error()));
    return records ? ids(*records) : std::vector<std::string>{};
}

// The value of a read that must succeed.
template <typename T>
T read(engine::StorageResult<T> result) {
    // A failure is recorded but does not end the test. The caller then gets a default value, which
    // for a lookup is an empty optional, so a caller that dereferences the result at once depends
    // on the record being there.
    EXPECT_TRUE(result) << (result ? "" : describe(result.error()));
    return result ? std::move(*result) : T{};
}

class SecretStorageTest : public ::testing::Test {
protected:
    // The path is worked out anew on each call, so a test that sets up a nested home gets the path
    // inside that one and not the fixture's.
    std::string databasePath() const { return SecretStorageConfiguration::secretStorage().path; }

    void store(const SecretStorage& storage, const std::vector<SecretServerRecord>& records) {
        // A fatal assertion leaves only the function it stands in. When the update fails the test
        // is marked as failed, but its body goes on after the call to store.
        ASSERT_TRUE(storage.update([&] { return storage.addOrUpdate(records); }));
    }

    // GoogleTest builds a new fixture object for each test, so each one starts in its own home
    // without a database file from the test before.
    testing_support::ScopedXdgHome home;
};

}  // namespace

TEST(SecretRecords, StoredNumbersReadAsTheirCasesOrTheFallback) {
    struct Case {
        std::int64_t raw;
        SecretClientRecord::Type type;
        SecretClientRecord::ContentType contentType;
        SecretClientRecord::ContentEncoding encoding;
    };
    using T = SecretClientRecord::Type;
    using C = SecretClientRecord::ContentType;
    using E = SecretClientRecord::ContentEncoding;
    // The numbers 5, 7 and -1 have no case in the three enums, and 0 is the stored form of unknown
    // and plain. Unlisted numbers must read as the fallback instead of being cast to an enum value
    // that does not exist.
    for (const Case& c : std::vector<Case>{{0, T::unknown, C::unknown, E::plain},
                                           {1, T::loginPassword, C::json, E::gzip},
                                           {2, T::creditCard, C::protobuf, E::plain},
                                           {3, T::personalInfo, C::unknown, E::plain},
                                           {5, T::unknown, C::unknown, E::plain},
                                           {7, T::unknown, C::unknown, E::plain},
                                           {-1, T::unknown, C::unknown, E::plain}}) {
        SCOPED_TRACE(c.raw);
        SecretClientRecord record;
        // The same number goes into all three fields because each getter maps it on its own: 1
        // reads as loginPassword, json and gzip, while 3 is a known type but an unknown content
        // type with plain encoding.
        record.recordType = record.recordContentType = record.recordContentEncoding = c.raw;
        EXPECT_EQ(record.type(), c.type);
        EXPECT_EQ(record.contentType(), c.contentType);
        EXPECT_EQ(record.contentEncoding(), c.encoding);
    }
    SecretClientRecord seven;
    // An unknown number stays in the field as it came. A setter overwrites it with the number of
    // the new case, so 7 becomes 2 for creditCard.
    seven.recordType = 7;
    seven.setType(SecretClientRecord::Type::creditCard);
    EXPECT_EQ(seven.recordType, 2);
}

TEST(SecretRecords, ServerRevisionNeverGoesBack) {
    struct Case {
        std::int64_t start, written, expected;
    };
    // The setter keeps the larger of the two values: 5 written over 10 leaves 10, 11 replaces it,
    // and -1 cannot push a revision below 0.
    for (const Case& c : std::vector<Case>{{10, 5, 10}, {10, 10, 10}, {10, 11, 11}, {0, -1, 0}}) {
        SecretServerRecord record = server("s", c.start);
        record.setRevisionId(c.written);
        EXPECT_EQ(record.revisionId(), c.expected) << c.start << " <- " << c.written;
    }
}

TEST_F(SecretStorageTest, FirstCallCreatesOneEmptyRowAndLaterCallsReturnIt) {
    SecretStorageProvider provider;
    EXPECT_EQ(provider.configuration().path,
              QDir(platform::applicationSupportDirectory()).filePath("secrets.sqlite").toStdString());
    EXPECT_EQ(provider.configuration().objectTypes, engine::secret_database::objectTypes());

    // Several threads asking at once for the row of a new file still make exactly one.
    std::vector<std::int64_t> keys(4);
    std::vector<std::thread> threads;
    // Each thread makes its own provider and writes its own element of keys, so the vector needs
    // no lock. The size is fixed beforehand, which keeps the elements from moving under the
    // threads.
    for (std::size_t i = 0; i < keys.size(); ++i)
        threads.emplace_back([&, i] { keys[i] = SecretStorageProvider().secretStorage().key(); });
    // The joins must come before the keys are read, since they make the threads' writes visible
    // here.
    for (auto& t : threads) t.join();
    SecretStorage storage = provider.secretStorage();
    for (auto key : keys) EXPECT_EQ(key, storage.key());
    EXPECT_EQ(read(storage.revisionId()), 0);
    EXPECT_TRUE(read(storage.serverRecords()).empty());
    // Counts the rows in the table itself, as equal keys alone would not show a spare row left by
    // one of the threads.
    EXPECT_EQ(storage.database()->all<engine::SecretStorageRow>().value().size(), 1u);
}

TEST_F(SecretStorageTest, RevisionBecomesTheLargestOfRowAndRecords) {
    struct Case {
        std::int64_t start, expected;
    };
    // The records carry 5, 3 and 9. A row at 4 is raised to 9 by the largest record, while a row
    // at 12 is ahead of them all and stays.
    for (const Case& c : std::vector<Case>{{4, 9}, {12, 12}}) {
        SCOPED_TRACE(c.start);
        SecretStorage storage = SecretStorageProvider().secretStorage();
        // A stored revision cannot be lowered, so each case needs a new row that starts at 0. The
        // old handle still points at the deleted row, which is why storage is fetched again before
        // it is used.
        storage.deleteAll();
        storage = SecretStorageProvider().secretStorage();
        ASSERT_TRUE(storage.update([&] { return storage.setRevisionId(c.start); }));
        store(storage, {server("a", 5), server("b", 3), server("c", 9)});
        EXPECT_EQ(read(storage.revisionId()), c.expected);
        // Writing a lower revision is not an error: the update succeeds and the value stays as it
        // was.
        ASSERT_TRUE(storage.update([&] { return storage.setRevisionId(1); }));
        EXPECT_EQ(read(storage.revisionId()), c.expected);
    }
}

TEST_F(SecretStorageTest, AddOrUpdateReplacesKnownIdsInPlaceAndAppendsNewOnes) {
    SecretStorage storage = SecretStorageProvider().secretStorage();
    store(storage, {pair(storage, "a", 1, "ca"), pair(storage, "b", 2, "cb")});
    // This is a new object with a known id, so linking "ca" touches nothing in the database yet.
    // The mac is changed on the pending client record before storing, which shows below that the
    // content of "ca" is replaced too.
    SecretServerRecord changed = pair(storage, "a", 7, "ca");
    changed.pendingClient->mac = shared::Bytes(32, 9);
    store(storage, {changed, pair(storage, "c", 3, "cc")});

    auto records = read(storage.serverRecords());
    // "a" was written again in the second batch but keeps its first position, and the new "c" goes
    // to the end.
    EXPECT_EQ(ids(records), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(records[0].revisionId(), 7);
    EXPECT_EQ(records[0].secretClientRecord, std::optional<std::string>("ca"));
    EXPECT_EQ(read(storage.clientRecordBy("ca"))->mac, shared::Bytes(32, 9));
    EXPECT_EQ(read(storage.clientRecordBy("ca"))->serverRecord, std::optional<std::string>("a"));
    // The largest revision of both batches (1, 2, 7 and 3) wins, not the last one written.
    EXPECT_EQ(read(storage.revisionId()), 7);
}

TEST_F(SecretStorageTest, ReplacingAStoredRecordsClientDeletesTheOldOne) {
    SecretStorage storage = SecretStorageProvider().secretStorage();
    store(storage, {pair(storage, "a", 1, "old")});
    // A merge hands over a new server record with the same id and another client record.
    store(storage, {pair(storage, "a", 2, "new")});
    EXPECT_FALSE(read(storage.clientRecordBy("old")));
    EXPECT_EQ(ids(storage.clientRecords()), (std::vector<std::string>{"new"}));
    // Counting the whole table would reveal an old client record that no server record links any
    // longer.
    EXPECT_EQ(storage.database()->all<SecretClientRecord>().value().size(), 1u);
}

TEST_F(SecretStorageTest, SetClientDeletesTheOldClientOnlyForStoredRecords) {
    SecretStorage storage = SecretStorageProvider().secretStorage();
    store(storage, {pair(storage, "s", 1, "c1"), pair(storage, "t", 1, "c2")});

    // A server record made in code is not stored, even with a stored id: the value changes,
    // nothing is deleted.
    SecretServerRecord fresh = server("s");
    fresh.secretClientRecord = "c1";
    ASSERT_TRUE(storage.setClient(fresh, client("c3")));
    EXPECT_EQ(fresh.secretClientRecord, std::optional<std::string>("c3"));
    EXPECT_EQ(fresh.pendingClient->serverRecord, std::optional<std::string>("s"));
    EXPECT_TRUE(read(storage.clientRecordBy("c1")));
    // "c3" exists only in the pendingClient of the record in memory, and a lookup does not find it
    // because that record was never handed to addOrUpdate.
    EXPECT_FALSE(read(storage.clientRecordBy("c3")));

    // A stored one: the previous client record goes, the new one is linked both ways.
    SecretServerRecord stored = *read(storage.serverRecordBy("s"));
    // On a record read from the database, setClient deletes the old client record and adds the new
    // one, so outside update it is refused. The next line makes the same call inside update and
    // succeeds.
    EXPECT_EQ(storage.setClient(stored, client("c4")).error().code, ErrorCode::notInWriteTransaction);
    ASSERT_TRUE(storage.update([&] { return storage.setClient(stored, client("c4")); }));
    EXPECT_FALSE(read(storage.clientRecordBy("c1")));
    EXPECT_EQ(read(storage.serverRecordBy("s"))->secretClientRecord, std::optional<std::string>("c4"));
    EXPECT_EQ(read(storage.clientRecordBy("c4"))->serverRecord, std::optional<std::string>("s"));
    EXPECT_EQ(read(storage.client(*read(storage.serverRecordBy("s"))))->id, "c4");

    // None: the previous one goes and no link is left.
    SecretServerRecord other = *read(storage.serverRecordBy("t"));
    ASSERT_TRUE(storage.update([&] { return storage.setClient(other, std::nullopt); }));
    EXPECT_FALSE(read(storage.clientRecordBy("c2")));
    EXPECT_FALSE(read(storage.serverRecordBy("t"))->secretClientRecord);
    EXPECT_FALSE(read(storage.client(*read(storage.serverRecordBy("t")))));

    // Linking the linked record again keeps it.
    ASSERT_TRUE(storage.update([&] { return storage.setClient(stored, client("c4", 5)); }));
    EXPECT_EQ(read(storage.clientRecordBy("c4"))->mac, shared::Bytes(32, 5));
}

TEST_F(SecretStorageTest, PrimaryKeysAreUniquePerType) {
    SecretStorage storage = SecretStorageProvider().secretStorage();
    const auto& db = storage.database();
    // The duplicate is refused by add, but the block still returns success. The write therefore
    // commits and the first "same" stays stored.
    auto status = db->write([&]() -> engine::StorageStatus {
        if (auto s = db->add(client("same")); !s) return engine::StorageStatus::failure(s.error());
        auto again = db->add(client("same"));
        EXPECT_FALSE(again);
        EXPECT_EQ(again.error().code, ErrorCode::duplicatePrimaryKey);
        return {};
    });
    ASSERT_TRUE(status);
    // A client record and a server record may share an identifier.
    store(storage, {pair(storage, "same", 1, "same")});
    EXPECT_EQ(read(storage.serverRecordBy("same"))->secretClientRecord, std::optional<std::string>("same"));
}

TEST_F(SecretStorageTest, DeletingServerRecordsTakesTheirClientRecords) {
    SecretStorage storage = SecretStorageProvider().secretStorage();
    store(storage, {pair(storage, "a", 1, "ca"), pair(storage, "b", 2, "cb"), pair(storage, "c", 3, "cc")});
    ASSERT_TRUE(storage.update([&]() -> engine::StorageStatus {
        if (auto s = storage.remove(*read(storage.serverRecordBy("a"))); !s) return s;
        // An id that is not stored is passed over: the call still succeeds and "c" is deleted.
        return storage.deleteBy(std::vector<std::string>{"c", "unknown"});
    }));
    EXPECT_EQ(ids(storage.serverRecords()), (std::vector<std::string>{"b"}));
    EXPECT_EQ(ids(storage.database()->all<SecretClientRecord>().value()), (std::vector<std::string>{"cb"}));
    // The revision stays at 3 although "c", the record that brought it, is gone. Deleting does not
    // lower it.
    EXPECT_EQ(read(storage.revisionId()), 3);
    EXPECT_EQ(storage.deleteBy("b").error().code, ErrorCode::notInWriteTransaction);
}

// Two server records linking one client record (written before server copies were kept apart):
// the client record stays while either holds it, and goes with the last.
TEST_F(SecretStorageTest, AClientRecordHeldTwiceGoesWithItsLastServerRecord) {
    SecretStorage storage = SecretStorageProvider().secretStorage();
    // "s1" and "s2" each bring their own pending copy of "c". The second must update the stored
    // client record instead of failing as a duplicate key.
    store(storage, {pair(storage, "s1", 1, "c"), pair(storage, "s2", 2, "c"), pair(storage, "t", 3, "d")});
    EXPECT_EQ(ids(storage.serverRecordsLinking("c")), (std::vector<std::string>{"s1", "s2"}));

    ASSERT_TRUE(storage.update([&] { return storage.deleteBy("s1"); }));
    EXPECT_EQ(ids(storage.serverRecordsLinking("c")), (std::vector<std::string>{"s2"}));
    EXPECT_TRUE(read(storage.clientRecordBy("c")));
    // Re-linking the other holder elsewhere does not take it either while one holder is left.
    store(storage, {pair(storage, "s3", 4, "c")});
    ASSERT_TRUE(storage.update([&] {
        SecretServerRecord s2 = *read(storage.serverRecordBy("s2"));
        return storage.setClient(s2, client("e"));
    }));
    EXPECT_TRUE(read(storage.clientRecordBy("c")));

    ASSERT_TRUE(storage.update([&] { return storage.deleteBy("s3"); }));
    EXPECT_FALSE(read(storage.clientRecordBy("c")));
    EXPECT_TRUE(read(storage.serverRecordsLinking("c")).empty());
    // "d" was never shared and must come through all of this untouched, and "e" now belongs to
    // "s2".
    EXPECT_EQ(ids(storage.database()->all<SecretClientRecord>().value()), (std::vector<std::string>{"d", "e"}));
}

TEST_F(SecretStorageTest, ClientRecordsSkipServerRecordsWithoutOne) {
    SecretStorage storage = SecretStorageProvider().secretStorage();
    store(storage, {pair(storage, "a", 1, "ca"), server("b", 1), pair(storage, "c", 1, "cc")});
    // The list follows the order of the server records, and "b" adds no empty entry to it.
    EXPECT_EQ(ids(storage.clientRecords()), (std::vector<std::string>{"ca", "cc"}));
}

TEST_F(SecretStorageTest, DeleteAllEmptiesTheDatabaseAndTheNextCallStartsOver) {
    SecretStorage storage = SecretStorageProvider().secretStorage();
    store(storage, {pair(storage, "a", 8, "ca")});
    storage.deleteAll();
    // The old handle still gives access to the open database after deleteAll, which lets the test
    // look into the emptied tables.
    const auto& db = storage.database();
    EXPECT_TRUE(db->all<engine::SecretStorageRow>().value().empty());
    EXPECT_TRUE(db->all<SecretServerRecord>().value().empty());
    EXPECT_TRUE(db->all<SecretClientRecord>().value().empty());
    // The deleted row reads as empty and refuses to store silently.
    EXPECT_FALSE(read(storage.serverRecordBy("a")));
    EXPECT_EQ(read(storage.revisionId()), 0);
    EXPECT_FALSE(storage.update([&] { return storage.addOrUpdate(server("x", 1)); }));

    SecretStorage next = SecretStorageProvider().secretStorage();
    // The new row must not reuse the old key, or the old handle would resolve to it and start
    // writing again.
    EXPECT_NE(next.key(), storage.key());
    EXPECT_EQ(read(next.revisionId()), 0);
    EXPECT_TRUE(read(next.serverRecords()).empty());
}

TEST_F(SecretStorageTest, AFailingChangeRollsTheWholeUpdateBack) {
    SecretStorage storage = SecretStorageProvider().secretStorage();
    store(storage, {pair(storage, "a", 1, "ca")});
    // A link to a client record that is not stored is refused at commit.
    SecretServerRecord dangling = server("b", 5);
    // The link is set by id alone, without a pendingClient, so nothing in this update supplies the
    // client record it names.
    dangling.secretClientRecord = "nowhere";
    auto failed = storage.update([&]() -> engine::StorageStatus {
        if (auto s = storage.addOrUpdate(pair(storage, "c", 9, "cc")); !s) return s;
        return storage.addOrUpdate(dangling);
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ErrorCode::notFound);
    // A failing change that the block returns undoes the changes before it: here a handle whose
    // row was deleted refuses to store.
    SecretStorage stale = storage;
    // The copy in stale keeps the key of the deleted row, while storage moves on to the new one.
    // The block below can so mix a change that works with one that is refused.
    storage.deleteAll();
    storage = SecretStorageProvider().secretStorage();
    store(storage, {pair(storage, "a", 1, "ca")});
    auto refused = storage.update([&]() -> engine::StorageStatus {
        if (auto s = storage.addOrUpdate(pair(storage, "d", 9, "cd")); !s) return s;
        return stale.addOrUpdate(server("e", 1));
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ErrorCode::notFound);
    // "d" was stored with revision 9 before the refused change in the same block. Only "a" and
    // revision 1 remaining shows that both the record and the raised revision were undone.
    EXPECT_EQ(ids(storage.serverRecords()), (std::vector<std::string>{"a"}));
    EXPECT_EQ(read(storage.revisionId()), 1);
}

TEST_F(SecretStorageTest, ObserverGetsOneCallPerCommitOnTheMainQueue) {
    SecretStorage storage = SecretStorageProvider().secretStorage();
    store(storage, {pair(storage, "a", 1, "ca"), pair(storage, "b", 1, "cb")});
    struct Call {
        std::vector<std::size_t> deleted, inserted, modified;
        bool onMain;
    };
    // Declared before the token, so it is destroyed after it and the callback does not outlive the
    // list it writes to.
    std::vector<Call> calls;
    auto token = storage.observe([&](const auto& deleted, const auto& inserted, const auto& modified) {
        calls.push_back({deleted, inserted, modified, QThread::currentThread() == QCoreApplication::instance()->thread()});
    });
    ASSERT_TRUE(token);
    // Lets calls that are already queued arrive first, as the list would be empty at this point in
    // either case otherwise.
    ASSERT_TRUE(testing_support::flushMainQueue());
    EXPECT_TRUE(calls.empty()) << "registering reports nothing";

    // Written on another thread, as the secrets service does on its REST completion queue.
    std::thread([&] {
        // The worker fetches its own handle on its own thread, while the observer was registered
        // through the handle of the main thread.
        SecretStorage worker = SecretStorageProvider().secretStorage();
        store(worker, {pair(worker, "c", 2, "cc"), pair(worker, "d", 2, "cd")});
    }).join();
    ASSERT_TRUE(waitFor([&] { return calls.size() == 1; }));
    // Both records were written in one update and so come in a single call. With "a" and "b" at 0
    // and 1, the new ones are at 2 and 3.
    EXPECT_EQ(calls[0].inserted, (std::vector<std::size_t>{2, 3}));
    EXPECT_TRUE(calls[0].deleted.empty());
    EXPECT_TRUE(calls[0].onMain);

    // A new client record for "b" and the deletion of "a" in one transaction.
    ASSERT_TRUE(storage.update([&]() -> engine::StorageStatus {
        SecretServerRecord b = *read(storage.serverRecordBy("b"));
        if (auto s = storage.setClient(b, client("cb2")); !s) return s;
        return storage.deleteBy("a");
    }));
    ASSERT_TRUE(waitFor([&] { return calls.size() == 2; }));
    // Deleted positions count in the list before the commit and modified ones in the list after
    // it. Out of a, b, c, d the record "a" leaves position 0, so "b", changed in the same
    // transaction, moves from 1 to 0 and is reported there.
    EXPECT_EQ(calls[1].deleted, (std::vector<std::size_t>{0}));
    EXPECT_TRUE(calls[1].inserted.empty());
    EXPECT_EQ(calls[1].modified, (std::vector<std::size_t>{0}));

    // Invalidating has to come before the next write, so that the flush below proves that no
    // further call arrives.
    token->invalidate();
    store(storage, {pair(storage, "e", 3, "ce")});
    ASSERT_TRUE(testing_support::flushMainQueue());  // the write posted whatever it reports
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(SecretStorageTest, RecordsPersistAcrossReopen) {
    std::int64_t key = 0;
    {
        // The block ends the life of the handle and its records, so what follows comes from a
        // newly fetched one.
        SecretStorage storage = SecretStorageProvider().secretStorage();
        key = storage.key();
        store(storage, {pair(storage, "a", 4, "ca"), server("b", 6)});
    }
    SecretStorage storage = SecretStorageProvider().secretStorage();
    EXPECT_EQ(storage.key(), key);
    EXPECT_EQ(read(storage.revisionId()), 6);
    EXPECT_EQ(ids(storage.serverRecords()), (std::vector<std::string>{"a", "b"}));
    // Compares the whole record. The stored one differs from a newly built "ca" only in the link
    // back to "a", which setClient filled in.
    EXPECT_EQ(*read(storage.clientRecordBy("ca")), [] {
        auto expected = client("ca");
        expected.serverRecord = "a";
        return expected;
    }());
}

TEST_F(SecretStorageTest, AnotherOwnerFindsTheDatabaseEmpty) {
    SecretStorageProvider provider;
    const std::string alice = SecretStorageProvider::ownerHash("Alice@Example.com");
    // Letter case in the address must not matter, or the same user signing in with another
    // spelling would count as a new owner and lose the local copy.
    EXPECT_EQ(alice, SecretStorageProvider::ownerHash("alice@example.com"));
    EXPECT_NE(alice, SecretStorageProvider::ownerHash("bob@example.com"));
    EXPECT_EQ(alice.size(), 64u);

    ASSERT_TRUE(provider.claimOwner(alice));
    SecretStorage storage = provider.secretStorage();
    store(storage, {pair(storage, "a", 5, "ca")});
    ASSERT_TRUE(provider.claimOwner(alice));
    EXPECT_EQ(read(storage.serverRecords()).size(), 1u) << "the same owner keeps the copy";

    // Declared before the token, since the callback writes into it.
    std::vector<std::size_t> deleted;
    auto token = storage.observe([&](const auto& d, const auto&, const auto&) { deleted = d; });
    ASSERT_TRUE(provider.claimOwner(SecretStorageProvider::ownerHash("bob@example.com")));
    SecretStorage after = provider.secretStorage();
    // A change of owner empties the same row instead of making a new one, unlike deleteAll: the
    // key stays, while the revision returns to 0 and the records go. Handles and observers from
    // before therefore keep working.
    EXPECT_EQ(after.key(), storage.key());
    EXPECT_EQ(read(after.revisionId()), 0);
    EXPECT_TRUE(read(after.serverRecords()).empty());
    EXPECT_TRUE(after.database()->all<SecretClientRecord>().value().empty());
    // "a" was the only record, so the observer registered under the first owner hears of the
    // deletion at position 0.
    ASSERT_TRUE(waitFor([&] { return deleted == std::vector<std::size_t>{0}; }));
}

// Which records the server holds unreadable is recorded from the storage row's making on ("none
// marked" is a value too), so a copy keeps its revision from start to start. A file without the
// value (last written by a build from before the marks) or with a damaged one does not read as
// "none marked": its revision goes back to 0, so the next synchronisation reads every record of
// the server again; its records stay meanwhile.
TEST_F(SecretStorageTest, AFileWithoutReadableMarksReadsTheServerAgainFromRevisionZero) {
    // The first case leaves the file alone and serves as the control. The second removes the
    // value, and the third cuts it off inside a list that is never closed, so it cannot be parsed.
    const struct {
        const char* what;
        const char* sql;
    } cases[] = {
        {"as it is", nullptr},
        {"without the value", "DELETE FROM \"_objectdb_meta\" WHERE \"key\" = 'user:unreadableOnServer'"},
        {"with a damaged value", "UPDATE \"_objectdb_meta\" SET \"value\" = '[\"s1' WHERE \"key\" = 'user:unreadableOnServer'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Gives each case a new file, so that the edit made for one does not reach the next.
        testing_support::ScopedXdgHome fresh;
        {
            SecretStorage storage = SecretStorageProvider().secretStorage();
            store(storage, {pair(storage, "s1", 7, "c1")});
        }
        if (c.sql) {
            auto db = platform::sqlite::Database::open(databasePath());
            ASSERT_TRUE(db);
            ASSERT_TRUE((*db)->exec(c.sql));
            // Exactly one changed row proves that the value was there under this key. Without this
            // check a statement that matches nothing would leave the file as it was.
            ASSERT_EQ((*db)->changes(), 1);
        }
        SecretStorage reopened = SecretStorageProvider().secretStorage();
        // Only the untouched file keeps revision 7. The records are checked separately below, as
        // they stay in all three cases.
        EXPECT_EQ(read(reopened.revisionId()), c.sql ? 0 : 7);
        EXPECT_EQ(read(reopened.unreadableOnServerRecorded()), !c.sql);
        EXPECT_EQ(ids(reopened.serverRecords()), std::vector<std::string>{"s1"});
    }
}

TEST_F(SecretStorageTest, UnusableFilesAreMovedAsideAndReplacedByAnEmptyDatabase) {
    struct Case {
        const char* name;
        // Leaves an unusable file at the given path before the provider first opens it for the
        // check.
        std::function<void(const std::string&)> make;
    };
    const std::vector<Case> cases = {
        {"not a database", [](const std::string& path) { std::ofstream(path) << "garbage that is not SQLite at all"; }},
        {"foreign schema",
         [](const std::string& path) {
             auto db = std::move(platform::sqlite::Database::open(path).value());
             ASSERT_TRUE(db->exec("CREATE TABLE secrets (id TEXT)"));
         }},
        {"our schema with the storage row's page damaged",
         [](const std::string& path) {
             {
                 // Revision 5 makes the old content recognisable: reading 0 later means the file
                 // was replaced and not read. The block closes the handle before the file is
                 // damaged from outside.
                 SecretStorage storage = SecretStorageProvider().secretStorage();
                 ASSERT_TRUE(storage.update([&] { return storage.setRevisionId(5); }));
             }
             svc_test::damageTablePage(path, "obj_SecretStorage");
         }},
        {"a header naming an unknown schema format",
         [](const std::string& path) {
             {
                 SecretStorage storage = SecretStorageProvider().secretStorage();
                 ASSERT_TRUE(storage.update([&] { return storage.setRevisionId(5); }));
             }
             ASSERT_TRUE(testing_support::markUnknownSchemaFormat(path));
         }},
        {"a header whose write version keeps the file read-only",
         [](const std::string& path) {
             {
                 SecretStorage storage = SecretStorageProvider().secretStorage();
                 ASSERT_TRUE(storage.update([&] { return storage.setRevisionId(5); }));
             }
             ASSERT_TRUE(testing_support::flipWriteVersionBit(path));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::ScopedXdgHome fresh;
        const std::string path = databasePath();
        c.make(path);
        // Taken before the provider sees the file, so it can be compared with the file moved
        // aside.
        const auto original = QFile(QString::fromStdString(path)).size();

        SecretStorage storage = SecretStorageProvider().secretStorage();
        EXPECT_EQ(read(storage.revisionId()), 0);
        EXPECT_TRUE(read(storage.serverRecords()).empty());
        QDir folder = QFileInfo(QString::fromStdString(path)).dir();
        auto aside = folder.entryList({"secrets.sqlite.damaged-*"}, QDir::Files);
        ASSERT_EQ(aside.size(), 1) << aside.join(",").toStdString();
        // An equal size shows that the old file was kept whole under its new name, not cut short
        // or written anew.
        EXPECT_EQ(QFile(folder.filePath(aside[0])).size(), original);
    }
}

TEST_F(SecretStorageTest, TwoStorageRowsStopTheProcess) {
    // In this style the child process starts the test program afresh and runs this test again up
    // to the death statement, instead of going on from a fork of a process that may have other
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        // The rows are added through the object database directly, since the provider makes just
        // one. The database accepts both, so it is the provider's call that has to notice them.
        auto db = ObjectDatabase::open(databasePath(), engine::secret_database::objectTypes()).value();
        ASSERT_TRUE(db->write([&] {
            EXPECT_TRUE(db->add(engine::SecretStorageRow{}));
            EXPECT_TRUE(db->add(engine::SecretStorageRow{}));
        }));
    }
    // The call must end the process, and the text is matched against what the child writes to its
    // standard error.
    EXPECT_DEATH(SecretStorageProvider().secretStorage(), "Only one instance of SecretStorage should present in database");
}
