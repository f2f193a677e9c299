// Storing a synchronisation's worth of saved items: the secrets storage against bare SQLite
// inserts into the same tables.

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdio>

#include "engine/secrets/database/secret_database_schema.h"
#include "engine/secrets/database/secret_storage.h"
#include "engine/secrets/database/secret_storage_provider.h"
#include "platform/sqlite/sqlite.h"

namespace {

// Records stored per iteration; both benchmarks use it for their loops and their item counts,
// which keeps their rates comparable.
constexpr int kRecords = 10000;

// A lower-case hyphenated identifier of 36 characters, distinct per index and kind.
std::string uuid(unsigned kind, int index) {
    // Holds the 36 characters (8, 4, 4, 4 and 12 digits with four hyphens) and the terminator. The
    // widths are minimums, so a kind above 0xffff would lengthen the text and snprintf would cut
    // off its end.
    char text[37];
    // The multiplier is odd, so the product modulo 2^32 differs for each index while the leading
    // digits jump about instead of counting up. Kind 1 with index 1 gives
    // 9e3779b1-0001-4000-8000-000000000001; index 2 starts with 3c6ef362.
    std::snprintf(text, sizeof text, "%08x-%04x-4000-8000-%012x", static_cast<unsigned>(index) * 2654435761u, kind,
                  static_cast<unsigned>(index));
    return text;
}

// Makes a record with filler contents of fixed sizes. The fill bytes wrap at 256, so index 300
// fills the three blobs with 44, 45 and 46; the mac is filler too, not a computed tag.
engine::SecretClientRecord clientRecord(int index) {
    engine::SecretClientRecord record;
    record.id = uuid(1, index);
    record.encryptedData = shared::Bytes(150, static_cast<std::uint8_t>(index));
    record.encryptedMetadata = shared::Bytes(90, static_cast<std::uint8_t>(index + 1));
    record.mac = shared::Bytes(32, static_cast<std::uint8_t>(index + 2));
    record.setType(engine::SecretClientRecord::Type::loginPassword);
    record.setContentType(engine::SecretClientRecord::ContentType::protobuf);
    return record;
}

// Places the database inside dir, so removing that folder removes the database with it. Both
// benchmarks start from this configuration and therefore from the same table layout.
engine::SecretStorageConfiguration configuration(const QTemporaryDir& dir) {
    engine::SecretStorageConfiguration c;
    c.path = dir.filePath("secrets.sqlite").toStdString();
    c.objectTypes = engine::secret_database::objectTypes();
    return c;
}

void BM_StoreAddOrUpdate10k(benchmark::State& state) {
    for (auto _ : state) {
        // Each iteration gets a new folder and database, so the records are always added to an
        // empty store; preparing them is kept off the clock.
        state.PauseTiming();
        auto dir = std::make_unique<QTemporaryDir>();
        engine::SecretStorageProvider provider(configuration(*dir));
        auto storage = std::make_unique<engine::SecretStorage>(provider.secretStorage());
        std::vector<engine::SecretServerRecord> records(kRecords);
        for (int i = 0; i < kRecords; ++i) {
            records[i].id = uuid(2, i);
            records[i].setRevisionId(i + 1);
            // Pairs each server record (kind 2) with a client record (kind 1) of the same index,
            // ahead of the timed call.
            if (!storage->setClient(records[i], clientRecord(i))) state.SkipWithError("setClient failed");
        }
        state.ResumeTiming();

        // The timed work: all records go through one addOrUpdate() inside a single update(). The
        // status is examined only after the clock has stopped.
        auto status = storage->update([&] { return storage->addOrUpdate(records); });

        state.PauseTiming();
        if (!status) state.SkipWithError(("update failed: " + status.error().message).c_str());
        // Closing (which checkpoints the log) and removing the folder are not measured.
        storage.reset();
        dir.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_StoreAddOrUpdate10k)->Unit(benchmark::kMillisecond);

void BM_SqliteInsertFloor10k(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto dir = std::make_unique<QTemporaryDir>();
        const auto config = configuration(*dir);
        // Key of the storage's root row, which each list entry inserted below names as its owner.
        std::int64_t owner = 0;
        {
            // Let the storage lay out its tables and root row, then close it.
            owner = engine::SecretStorageProvider(config).secretStorage().key();
        }
        auto db = std::move(platform::sqlite::Database::open(config.path).value());
        // The three statements are prepared once, before the clock starts, and bound anew for each
        // record, so the floor does not include parsing SQL.
        auto insertClient = std::make_unique<platform::sqlite::Statement>(std::move(db->prepare(
            "INSERT INTO \"obj_SecretClientRecord\" (\"id\", \"encryptedData\", \"encryptedMetadata\", \"mac\", "
            "\"serverRecord\", \"recordType\", \"recordContentType\", \"recordContentEncoding\") "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)").value()));
        auto insertServer = std::make_unique<platform::sqlite::Statement>(std::move(db->prepare(
            "INSERT INTO \"obj_SecretServerRecord\" (\"id\", \"secretRevisionId\", \"secretClientRecord\") "
            "VALUES (?1, ?2, ?3)").value()));
        auto insertListEntry = std::make_unique<platform::sqlite::Statement>(std::move(db->prepare(
            "INSERT INTO \"list:SecretStorage.secretServerRecords\" (\"owner\", \"position\", \"target\") "
            "VALUES (?1, ?2, ?3)").value()));
        std::vector<engine::SecretClientRecord> clients;
        std::vector<std::string> serverIds;
        for (int i = 0; i < kRecords; ++i) {
            clients.push_back(clientRecord(i));
            serverIds.push_back(uuid(2, i));
        }
        state.ResumeTiming();

        bool ok = true;
        {
            // One transaction spans all the inserts, so there is a single commit rather than one
            // per row. Its scope closes before the clock stops, which puts the commit and the
            // transaction's end in the measured time.
            platform::sqlite::Database::Transaction transaction(*db);
            for (int i = 0; i < kRecords && ok; ++i) {
                const auto& c = clients[static_cast<std::size_t>(i)];
                const auto& serverId = serverIds[static_cast<std::size_t>(i)];
                // Each record takes three rows: client, server and list entry. The first two name
                // each other's identifiers. For index 0 the revision is 1 and the list position 0.
                // The first failing insert skips the rest and ends the loop.
                ok = insertClient->bind(1, c.id)
                         .bindBlob(2, c.encryptedData)
                         .bindBlob(3, c.encryptedMetadata)
                         .bindBlob(4, c.mac)
                         .bind(5, serverId)
                         .bind(6, c.recordType)
                         .bind(7, c.recordContentType)
                         .bind(8, c.recordContentEncoding)
                         .run() &&
                     insertServer->bind(1, serverId).bind(2, std::int64_t{i + 1}).bind(3, c.id).run() &&
                     insertListEntry->bind(1, owner).bind(2, std::int64_t{i}).bind(3, serverId).run();
            }
            // Commits only when every insert succeeded.
            ok = ok && transaction.commit();
        }

        state.PauseTiming();
        if (!ok) state.SkipWithError("insert failed");
        // The statements belong to the connection, so they are released before it, and the
        // connection is closed before its folder is removed.
        insertClient.reset();
        insertServer.reset();
        insertListEntry.reset();
        db.reset();
        dir.reset();
        state.ResumeTiming();
    }
    // Counts records, not the three rows written for each, to match the storage benchmark's rate.
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_SqliteInsertFloor10k)->Unit(benchmark::kMillisecond);

}  // namespace
