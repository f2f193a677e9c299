// Costs of the statistics path: events through the facade into the SQLite store, against the
// floor of the same rows through a bare prepared insert committed one row per transaction (the
// way the store commits each added event); and building one full batch for upload.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include "common/sodium_init.h"
#include "ovrel/event_notifier.h"
#include "platform/compression/gzip.h"
#include "ovrel/sqlite_storage.h"
#include "ovrel/statistic.h"
#include "platform/sqlite/sqlite.h"

using namespace ovrel;

namespace {

constexpr int kEvents = 10000;

// The base parameters the application's sender gives every event.
nlohmann::json baseParameters() {
    return {{"uuid", "4F1C0E5A9D7B3E2C4F1C0E5A9D7B3E2C4F1C0E5A9D7B3E2C4F1C0E5A9D7B3E2C"},
            {"product_version", "1.4"},
            {"os_version", "12.0.0"},
            {"device_id", "4F1C0E5A9D7B3E2C4F1C0E5A9D7B3E2C4F1C0E5A9D7B3E2C4F1C0E5A9D7B3E2C"},
            {"event_context", "OafvrbwWzl"}};
}
const nlohmann::json kEventParameters = {{"event_source", "user"}};
const nlohmann::json kPayload = {{"screen", "dark_web"}, {"count", 3}};

class NeverReachable final : public OVStatisticEndpointReachability {};

std::shared_ptr<OVStatistic> makeStatistic(const QString& path) {
    auto notifier = std::make_shared<OVHTTPEventNotifier>(QUrl(QStringLiteral("http://127.0.0.1:9/event")));
    return std::make_shared<OVStatistic>(notifier, OVSQLiteStorage::open(path), std::make_shared<NeverReachable>(),
                                         baseParameters());
}

void drainQueue(const OVEventsQueue& queue) {
    for (int round = 0; round < 2; ++round) {
        queue.storageQueue()->sync([] {});
        queue.statisticEventsQueue()->sync([] {});
    }
}

// 10,000 events through the facade (running, endpoint unreachable, so every event also gets
// the threshold check) until all are stored.
void BM_EnqueueAndStore10k(benchmark::State& state) {
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        auto statistic = makeStatistic(dir.filePath(QStringLiteral("store-%1").arg(run++)));
        statistic->startNotifying();
        state.ResumeTiming();

        for (int i = 0; i < kEvents; ++i) statistic->notifyStatisticEvent("button_click", kEventParameters, kPayload);
        drainQueue(*statistic->eventsQueue());

        state.PauseTiming();
        if (statistic->eventsQueue()->storage()->eventsCount() != std::optional<std::uint64_t>(kEvents)) {
            state.SkipWithError("not every event was stored");
        }
        statistic->stopNotifying();
        statistic.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_EnqueueAndStore10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows (already serialised) through one prepared insert, one transaction per row, on
// a file with the store's schema and settings.
void BM_SqliteEventInsertFloor10k(benchmark::State& state) {
    QTemporaryDir scratch;
    auto statistic = makeStatistic(scratch.filePath(QStringLiteral("events")));  // only makes events
    struct Row {
        std::string identifier, name, payload, parameters;
        std::int64_t date;
    };
    std::vector<Row> rows;
    for (int i = 0; i < kEvents; ++i) {
        const auto event = statistic->createStatisticEvent("button_click", kEventParameters, kPayload);
        rows.push_back({event.identifier, event.name, event.payload->dump(), event.parameters->dump(),
                        std::chrono::duration_cast<std::chrono::nanoseconds>(event.date->time_since_epoch()).count()});
    }
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("floor-%1").arg(run++));
        OVSQLiteStorage::open(path);  // lays down the schema
        auto db = platform::sqlite::Database::open(QFile::encodeName(path).toStdString());
        auto insert = (*db)->prepare(
            "INSERT INTO statistic_event (identifier, name, date, payload, parameters) VALUES (?1, ?2, ?3, ?4, ?5)");
        state.ResumeTiming();

        for (const Row& row : rows) {
            platform::sqlite::Database::Transaction transaction(**db);
            insert->bind(1, row.identifier).bind(2, row.name).bind(3, row.date).bind(4, row.payload).bind(5, row.parameters);
            if (!insert->run() || !transaction.commit()) state.SkipWithError("insert failed");
        }
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_SqliteEventInsertFloor10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Serialise and gzip one full 8192-byte batch.
void BM_BuildBatch(benchmark::State& state) {
    QTemporaryDir scratch;
    auto statistic = makeStatistic(scratch.filePath(QStringLiteral("events")));
    std::vector<OVStatisticEvent> events;
    for (int i = 0; i < 100; ++i) events.push_back(statistic->createStatisticEvent("button_click", kEventParameters, kPayload));
    std::size_t packaged = 0;
    for (auto _ : state) {
        const QByteArray body = serializeEvents(events, kOVMovingAverageEstimatorDefaultMaxBatchSize, &packaged);
        auto compressed = platform::gzipCompress(body);
        benchmark::DoNotOptimize(compressed);
    }
    state.counters["events_per_batch"] = static_cast<double>(packaged);
}
BENCHMARK(BM_BuildBatch)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);  // the statistics timers live on the main run loop
    shared::ensureSodium();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
