#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonObject>
#include <QFile>
#include <QTemporaryDir>

#include <latch>

#include "ovrel/events_queue.h"
#include "ovrel/retry_after.h"
#include "ovrel/sqlite_storage.h"
#include "platform/sqlite/sqlite.h"
#include "tests/ovrel/support/ovrel_test_support.h"
#include "tests/support/standin_process.h"

using namespace ovrel;
using namespace ovrel_testing;

namespace {

// Uploads through the real notifier and records how many uploads ran at the same time.
class CountingNotifier final : public OVEventNotifier {
public:
    explicit CountingNotifier(std::shared_ptr<OVEventNotifier> inner) : inner_(std::move(inner)) {}
    OVEventNotifierResult notifyEvents(const std::vector<OVStatisticEvent>& events) override {
        // Counts the call before it is passed on, so overlapping calls would see a value above 1.
        const int now = ++inFlight_;
        int seen = maxInFlight.load();
        // A failed exchange reloads seen, and the loop ends once the recorded maximum is at least
        // now. A plain store could overwrite a higher value written by another thread.
        while (now > seen && !maxInFlight.compare_exchange_weak(seen, now)) {
        }
        ++calls;
        {
            std::lock_guard lock(sizesMutex_);
            batchSizes.push_back(events.size());
        }
        auto result = inner_->notifyEvents(events);
        --inFlight_;
        return result;
    }
    std::atomic<int> maxInFlight{0};
    std::atomic<int> calls{0};
    // The mutex covers only the writes; a test may read the list without it once no upload can be
    // running.
    std::vector<std::size_t> batchSizes;  // read once the queue is drained

private:
    std::mutex sizesMutex_;
    std::shared_ptr<OVEventNotifier> inner_;
    std::atomic<int> inFlight_{0};
};

// A store whose fetch finds nothing although it counts events.
class EmptyFetchStorage final : public OVStorage {
public:
    explicit EmptyFetchStorage(std::shared_ptr<OVStorage> inner) : inner_(std::move(inner)) {}
    platform::Expected<std::vector<OVStatisticEvent>, std::string> fetchEvents(std::uint64_t) override {
        // An empty list is a successful fetch, not an error, so the queue gets as far as handing
        // on a batch of nothing while eventsCount() still reports waiting events.
        return std::vector<OVStatisticEvent>{};
    }
    bool addEvents(const std::vector<OVStatisticEvent>& events) override { return inner_->addEvents(events); }
    bool removeEvents(const std::vector<OVStatisticEvent>& events) override { return inner_->removeEvents(events); }
    std::optional<std::uint64_t> eventsCount() override { return inner_->eventsCount(); }

private:
    std::shared_ptr<OVStorage> inner_;
};

// The first delay after a reset: the starting 0.5 multiplied once by the growth factor e, about
// 1.3591.
constexpr double kFirstBackoff = 0.5 * 2.718281828459045;

class EventsQueueTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(standin_.isRunning()); }

    std::shared_ptr<OVStorage> freshStore() {
        // The counter gives each call its own file (store-0, store-1 and so on), so no queue finds
        // events of an earlier one.
        auto store = OVSQLiteStorage::open(dir_.filePath(QStringLiteral("store-%1").arg(stores_++)));
        EXPECT_TRUE(store);
        return store;
    }

    std::shared_ptr<OVHTTPEventNotifier> notifierFor(const QUrl& url, OVHTTPEventNotifier::Compressor compressor = {}) {
        return std::make_shared<OVHTTPEventNotifier>(url, nullptr, OVHTTPEventNotifier::Options{nullptr, compressor});
    }

    std::shared_ptr<OVEventsQueue> makeQueue(std::shared_ptr<OVEventNotifier> notifier = nullptr,
                                             std::shared_ptr<OVStorage> storage = nullptr,
                                             OVEventsQueueConfiguration configuration = {}) {
        // Null arguments stand for the defaults, which lets a test replace only the part it is
        // about.
        if (!notifier) notifier = notifierFor(collector_.endpoint());
        if (!storage) storage = freshStore();
        // The clock function points back to clock_, so the queue must not use it after the fixture
        // is gone.
        return OVEventsQueue::create(notifier, reachability_, storage, configuration,
                                     OVEventsQueue::Environment{timers_, clock_.clock(), delayer_});
    }

    static void addEvents(OVEventsQueue& queue, int n) {
        // The events are added without waiting in between, so an upload may start before the last
        // one is in. Only after drain() is the outcome settled.
        for (auto& event : makeEvents(n)) queue.addEvent(event);
        drain(queue);
    }

    // The odd fallback number keeps a failed count from passing as an empty store.
    static std::uint64_t stored(OVEventsQueue& queue) { return queue.storage()->eventsCount().value_or(999999); }

    // Fires the pending timer and waits for what it set off.
    void fire(OVEventsQueue& queue) {
        // The timer's action runs on this thread and may only hand work to the queue, so drain()
        // has to follow. A failed ASSERT leaves this helper, not the calling test.
        ASSERT_TRUE(timers_->fireLatest()) << "no timer was pending";
        drain(queue);
    }

    testing_support::StandinProcess standin_;
    Collector collector_{standin_.baseUrl()};
    QTemporaryDir dir_;
    int stores_ = 0;
    std::shared_ptr<FakeReachability> reachability_ = std::make_shared<FakeReachability>(true);
    std::shared_ptr<ManualTimerScheduler> timers_ = std::make_shared<ManualTimerScheduler>();
    FakeClock clock_{std::chrono::system_clock::time_point(std::chrono::seconds(2000000000))};
    // Without jitter, so back-off delays are exact.
    std::shared_ptr<OVExponentialDelayer> delayer_ =
        std::make_shared<OVExponentialDelayer>(0.5, 600.0, kOVExponentialDelayerDefaultGrowthFactor, 0.0);
};

}  // namespace

TEST_F(EventsQueueTest, UploadsAtTheThresholdOrWhenTheTimerFires) {
    auto queue = makeQueue();
    queue->startNotifying();
    EXPECT_EQ(timers_->pendingIntervals(), std::vector<double>{30.0});

    // One event short of the starting batch size of 25, so the count alone must not cause an
    // upload.
    addEvents(*queue, 24);
    EXPECT_EQ(collector_.requests().size(), 0);
    EXPECT_EQ(stored(*queue), 24u);
    // armedCount() includes finished timers, so 1 proves that none of the 24 additions armed
    // another.
    EXPECT_EQ(timers_->armedCount(), 1u) << "a pending timer is never doubled";

    addEvents(*queue, 1);  // the 25th goes out at once, with the 24 before it
    EXPECT_EQ(collector_.events().size(), 25);
    EXPECT_EQ(stored(*queue), 0u);
    EXPECT_EQ(timers_->onlyPendingInterval(), 30.0);
    // The batch size now follows the estimate for these small events.
    auto* notifier = dynamic_cast<OVHTTPEventNotifier*>(queue->eventNotifier().get());
    // The estimator lives in the notifier; equality shows that the queue took over the
    // recommendation of the upload just made.
    EXPECT_EQ(queue->maxNotifyLimit(), notifier->estimator()->currentEventsCount());
    // With the estimator's default weight and cap, 0.25 x fit + 18.75 reaches 26 only if at least
    // 29 events fit, which means an average of about 282 bytes or less.
    EXPECT_GT(queue->maxNotifyLimit(), 25u);

    // Three events are far below the new batch size, so only the timer can send them.
    addEvents(*queue, 3);
    EXPECT_EQ(collector_.requests().size(), 1);
    fire(*queue);  // the timer sends whatever waits
    EXPECT_EQ(collector_.requests().size(), 2);
    EXPECT_EQ(collector_.events().size(), 28);
    EXPECT_EQ(timers_->onlyPendingInterval(), 30.0);

    fire(*queue);  // nothing waits: no upload and no new timer
    EXPECT_EQ(collector_.requests().size(), 2);
    EXPECT_TRUE(timers_->pendingIntervals().empty());
}

// Before the start and after the stop, neither passing the threshold nor a reachability change may
// cause an upload. Events are still stored in both phases, and a later start finds them.
TEST_F(EventsQueueTest, StoresButUploadsNothingWhileStopped) {
    auto queue = makeQueue();
    const auto events = makeEvents(30);
    for (const auto& event : events) queue->addEvent(event);
    drain(*queue);
    reachability_->set(false);
    reachability_->set(true);
    drain(*queue);
    EXPECT_EQ(stored(*queue), 30u);
    EXPECT_EQ(timers_->armedCount(), 0u);
    EXPECT_EQ(collector_.requests().size(), 0);

    queue->startNotifying();
    // The second start must have no effect: a second timer would fail the check for exactly one.
    queue->startNotifying();
    EXPECT_EQ(timers_->onlyPendingInterval(), 30.0);
    fire(*queue);  // the oldest 25 first
    auto ids = collector_.eventIds();
    ASSERT_EQ(ids.size(), 25u);
    // Comparing by position proves that the batch holds the oldest events and keeps their order.
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], events[i].identifier);

    queue->stopNotifying();
    EXPECT_TRUE(timers_->pendingIntervals().empty()) << "stopping cancels the timer";
    addEvents(*queue, 40);
    reachability_->set(false);
    reachability_->set(true);
    drain(*queue);
    EXPECT_EQ(collector_.requests().size(), 1);
    // 30 stored - 25 uploaded + 40 added while stopped = 45.
    EXPECT_EQ(stored(*queue), 45u);
}

TEST_F(EventsQueueTest, WaitsForTheEndpointToBecomeReachable) {
    // Set before the queue exists, so the queue has to ask for the current state and cannot rely
    // on a change being announced.
    reachability_->set(false);
    auto queue = makeQueue();
    queue->startNotifying();
    addEvents(*queue, 30);
    // The threshold is passed and the timer fires, yet nothing may go out while the endpoint is
    // unreachable.
    fire(*queue);
    EXPECT_EQ(collector_.requests().size(), 0);
    EXPECT_EQ(timers_->onlyPendingInterval(), 30.0) << "waiting events keep the timer armed";

    reachability_->set(true);  // the waiting events go out, without waiting for the timer
    drain(*queue);
    EXPECT_EQ(collector_.requests().size(), 1);
    EXPECT_EQ(collector_.events().size(), 25);
    // 30 - 25 = 5. The rest is below the batch size and waits for the timer.
    EXPECT_EQ(stored(*queue), 5u);
}

// What each upload outcome does to the batch, the next timer and the back-off.
TEST_F(EventsQueueTest, OutcomeTable) {
    RawAnswerServer garbage("nonsense that is no HTTP answer\r\n\r\n");
    // A well-formed answer with a status outside the known classes, unlike the other server, whose
    // answer cannot be read as HTTP at all.
    RawAnswerServer oddStatus("HTTP/1.1 999 Odd\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    const QUrl closed(QStringLiteral("http://127.0.0.1:%1/event").arg(unusedPort()));
    const auto retryDate = std::chrono::system_clock::time_point(std::chrono::seconds(2015000000));  // 2033-11-06
    const QDateTime retryDateTime = QDateTime::fromSecsSinceEpoch(2015000000, Qt::UTC);
    // The three texts are the same moment in the three date forms HTTP allows, so they must lead
    // to the same delay. The C locale keeps day and month names English on any machine.
    const QString imfDate = QLocale::c().toString(retryDateTime, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    const QString rfc850Date = QLocale::c().toString(retryDateTime, QStringLiteral("dddd, dd-MMM-yy hh:mm:ss 'GMT'"));
    const QString asctimeDate = QLocale::c().toString(retryDateTime, QStringLiteral("ddd MMM d hh:mm:ss yyyy"));

    struct Case {
        const char* what;
        int faultStatus;  // 0: the stand-in answers normally
        QString retryAfter;
        QUrl url;  // empty: the stand-in
        bool uncompressible;
        bool kept;
        double nextTimer;
        double delayerAfter;  // the back-off's current delay afterwards (it starts at 3.0)
    };
    // One growth step from 3.0: 3.0 x e is about 8.155, well below the maximum of 600.
    const double grown = std::min(600.0, 3.0 * kOVExponentialDelayerDefaultGrowthFactor);
    // The rows follow three patterns for the back-off. Success resets it to 0.5, a server error or
    // a 429 without a usable delay grows it, and everything else leaves it at 3.0. A usable
    // Retry-After sets the next timer by itself and so does not touch the back-off.
    const std::vector<Case> cases = {
        {"2xx deletes and resets the back-off", 0, {}, {}, false, false, 30.0, 0.5},
        {"5xx keeps and backs off", 503, {}, {}, false, true, grown, grown},
        {"500 likewise", 500, {}, {}, false, true, grown, grown},
        {"429 with Retry-After seconds", 429, "120", {}, false, true, 120.0, 3.0},
        {"429 with an HTTP date", 429, imfDate, {}, false, true, 90.0, 3.0},
        {"429 with an RFC 850 date", 429, rfc850Date, {}, false, true, 90.0, 3.0},
        {"429 with an asctime date", 429, asctimeDate, {}, false, true, 90.0, 3.0},
        {"429 without Retry-After keeps and backs off", 429, QString(), {}, false, true, grown, grown},
        {"429 with Retry-After 0 backs off", 429, "0", {}, false, true, grown, grown},
        {"429 with a past date backs off", 429, "Sun, 06 Nov 1994 08:49:37 GMT", {}, false, true, grown, grown},
        {"429 with nonsense backs off", 429, "soon", {}, false, true, grown, grown},
        // Dates outside 1678 to 2262 do not fit the system clock's nanoseconds.
        {"429 with a date far ahead waits the longest delay", 429, "Fri, 31 Dec 9999 23:59:59 GMT", {}, false, true,
         kOVMaxRetryAfterDelay, 3.0},
        {"429 with a date long past backs off", 429, "Sun, 06 Nov 1500 08:49:37 GMT", {}, false, true, grown, grown},
        {"429 with a huge number of seconds waits the longest delay", 429, "99999999999999999999999", {}, false, true,
         kOVMaxRetryAfterDelay, 3.0},
        {"400 deletes", 400, {}, {}, false, false, 30.0, 3.0},
        {"404 deletes", 404, {}, {}, false, false, 30.0, 3.0},
        {"3xx keeps", 300, {}, {}, false, true, 30.0, 3.0},
        {"status outside 1xx to 5xx keeps", 0, {}, oddStatus.url("/event"), false, true, 30.0, 3.0},
        {"transport failure keeps", 0, {}, closed, false, true, 30.0, 3.0},
        {"a malformed answer keeps", 0, {}, garbage.url("/event"), false, true, 30.0, 3.0},
        {"a body that cannot be compressed is kept and not sent", 0, {}, {}, true, true, 30.0, 3.0},
    };
    // The queue's clock stands 90 seconds before the date in the headers, which is where the 90.0
    // in the date rows comes from.
    clock_.now_ = retryDate - std::chrono::seconds(90);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int requestsBefore = collector_.requests().size();
        OVHTTPEventNotifier::Compressor compressor;
        if (c.uncompressible) compressor = [](const QByteArray&) { return std::optional<QByteArray>(); };
        auto notifier = notifierFor(c.url.isEmpty() ? collector_.endpoint() : c.url, compressor);
        auto queue = makeQueue(notifier);
        // The back-off is shared by all rows. Starting at 3.0 rather than 0.5 makes the three
        // outcomes distinct: reset gives 0.5, untouched 3.0 and grown about 8.155.
        delayer_->setCurrentDelay(3.0);
        queue->startNotifying();
        // A single event stays below the threshold of 25, so nothing is sent before the fault is
        // set up and the timer fires.
        addEvents(*queue, 1);
        if (c.faultStatus) collector_.fail(c.faultStatus, 1, c.retryAfter);
        fire(*queue);

        EXPECT_EQ(stored(*queue), c.kept ? 1u : 0u);
        const auto next = timers_->onlyPendingInterval();
        ASSERT_TRUE(next);
        EXPECT_NEAR(*next, c.nextTimer, 0.001);
        EXPECT_NEAR(delayer_->currentDelay(), c.delayerAfter, 0.001);
        // Every try, failed ones too, hands the estimate over as the new batch size.
        EXPECT_EQ(queue->maxNotifyLimit(), notifier->estimator()->currentEventsCount());
        // The starting size is 25, so a different value proves that the estimate was really
        // applied, also for tries that never reached a server.
        EXPECT_NE(queue->maxNotifyLimit(), 25u);
        const bool reachesStandin = c.url.isEmpty() && !c.uncompressible;
        EXPECT_EQ(collector_.requests().size(), requestsBefore + (reachesStandin ? 1 : 0));
        // Cancels this queue's timer; otherwise the next row would find two pending timers in the
        // shared scheduler.
        queue->stopNotifying();
    }
}

TEST_F(EventsQueueTest, BacksOffOnServerErrorsUntilASuccess) {
    auto queue = makeQueue();
    queue->startNotifying();
    addEvents(*queue, 1);
    // Exactly three uploads fail, one for each delay in the loop (1.3591, 3.6945 and 10.0428), and
    // the fourth is accepted.
    collector_.fail(503, 3);
    const double factor = kOVExponentialDelayerDefaultGrowthFactor;
    for (double expected : {kFirstBackoff, kFirstBackoff * factor, kFirstBackoff * factor * factor}) {
        fire(*queue);
        // value_or(0) turns a missing timer into a mismatch instead of an access to an empty
        // optional.
        EXPECT_NEAR(timers_->onlyPendingInterval().value_or(0), expected, 0.001);
        EXPECT_EQ(stored(*queue), 1u);
    }
    fire(*queue);  // 200
    EXPECT_EQ(stored(*queue), 0u);
    EXPECT_EQ(collector_.events().size(), 1);
    EXPECT_EQ(timers_->onlyPendingInterval(), 30.0);

    addEvents(*queue, 1);
    collector_.fail(502, 1);
    // Without the reset the delay here would be about 27.3, the fourth step of the earlier series.
    fire(*queue);
    EXPECT_NEAR(timers_->onlyPendingInterval().value_or(0), kFirstBackoff, 0.001) << "a success resets the back-off";
}

TEST_F(EventsQueueTest, AnEmptyBatchKeepsTheBatchSize) {
    // The real store holds the event and counts it, but the wrapper's fetch returns nothing.
    auto queue = makeQueue(nullptr, std::make_shared<EmptyFetchStorage>(freshStore()));
    queue->startNotifying();
    addEvents(*queue, 1);
    fire(*queue);
    EXPECT_EQ(collector_.requests().size(), 0);
    // For an empty batch the notifier recommends 0. Taking that over as the batch size would
    // replace the working value, so the queue has to keep 25.
    EXPECT_EQ(queue->maxNotifyLimit(), 25u);
    // The store still counts one event, so the timer is armed again.
    EXPECT_EQ(timers_->onlyPendingInterval(), 30.0);
}

TEST_F(EventsQueueTest, NeverHasTwoBatchesInFlight) {
    auto counting = std::make_shared<CountingNotifier>(notifierFor(collector_.endpoint()));
    OVEventsQueueConfiguration configuration;
    // With a limit of 1 a single waiting event is enough for an upload, which makes the requests
    // for uploads as dense as possible.
    configuration.initialMaxNotifyLimit = 1;
    auto queue = makeQueue(counting, nullptr, configuration);
    queue->startNotifying();
    // Events, timer firings and reachability changes all ask for uploads at once.
    for (const auto& event : makeEvents(60)) {
        queue->addEvent(event);
        // The result is ignored: whether a timer is pending at this moment depends on how far the
        // queue has got.
        timers_->fireLatest();
        reachability_->set(false);
        reachability_->set(true);
    }
    drain(*queue);
    while (stored(*queue) > 0 && timers_->fireLatest()) drain(*queue);
    // Once nothing is stored the loop above ends; it also ends if no timer is left, and then this
    // check reports the events left behind.
    EXPECT_EQ(stored(*queue), 0u);
    EXPECT_EQ(collector_.events().size(), 60);
    EXPECT_GT(counting->calls.load(), 1);
    // Exactly 1 says both that uploads ran and that no two overlapped.
    EXPECT_EQ(counting->maxInFlight.load(), 1);
}

// Events added faster than they are stored and uploaded: every threshold upload still carries a
// full batch, because each decision counts what waits when it runs, after the additions before it.
TEST_F(EventsQueueTest, ABurstOfEventsGoesOutInFullBatchesOnly) {
    // This test never fires a timer, so every recorded batch was set off by the threshold.
    auto counting = std::make_shared<CountingNotifier>(notifierFor(collector_.endpoint()));
    auto queue = makeQueue(counting);
    queue->startNotifying();
    // Read before any upload changes it. Small events only raise the limit, so the first one is
    // the lower bound for all batches.
    const std::uint64_t firstLimit = queue->maxNotifyLimit();
    for (const auto& event : makeEvents(200)) queue->addEvent(event);
    drain(*queue);
    // An upload may lead to further decisions and store calls, so the queue is drained once more
    // before batchSizes is read without its lock.
    drain(*queue);

    EXPECT_EQ(counting->batchSizes.size(), static_cast<std::size_t>(counting->calls.load()));
    ASSERT_GE(counting->calls.load(), 1);
    for (std::size_t size : counting->batchSizes) EXPECT_GE(size, firstLimit);
    // How many events remain depends on timing, but uploaded and stored ones must add up, so none
    // is lost or counted twice.
    EXPECT_EQ(collector_.events().size() + stored(*queue), 200u);
}

// An event the store could not save (another connection held the write lock) stays with the
// store; a host about to quit flushes it, and the wait for that is bounded.
TEST_F(EventsQueueTest, FlushSavesWhatTheStoreCouldNotSave) {
    // The concrete type is needed for path(), through which a second connection opens the same
    // file.
    auto store = std::dynamic_pointer_cast<OVSQLiteStorage>(freshStore());
    ASSERT_TRUE(store);
    auto queue = makeQueue(nullptr, store);
    auto other = platform::sqlite::Database::open(QFile::encodeName(store->path()).toStdString());
    ASSERT_TRUE(other);
    // BEGIN IMMEDIATE takes SQLite's write lock at once, so the queue's connection can read but
    // not write until the rollback.
    ASSERT_TRUE((*other)->exec("BEGIN IMMEDIATE"));
    addEvents(*queue, 1);  // waits out the busy time-out, then keeps the event
    // The count covers only what is in the database, not the event the store is holding back.
    EXPECT_EQ(stored(*queue), 0u);
    ASSERT_TRUE((*other)->exec("ROLLBACK"));

    // The storage queue is busy: the flush cannot finish within its wait.
    std::latch release(1);
    // The task blocks the storage queue until the latch is released. It refers to the local latch,
    // so it has to finish before this test returns; the second flush below waits for the same
    // queue.
    queue->storageQueue()->async([&release] { release.wait(); });
    EXPECT_FALSE(queue->flush(std::chrono::milliseconds(1)));
    release.count_down();

    EXPECT_TRUE(queue->flush(std::chrono::seconds(60)));
    // Exactly one event, although flush() was called twice.
    EXPECT_EQ(stored(*queue), 1u);
    queue->startNotifying();
    fire(*queue);
    EXPECT_EQ(collector_.events().size(), 1);
}

#ifndef NDEBUG
// Without the stand-in: a child process of the death test must not leave one running.
TEST(EventsQueueDeathTest, FlushRefusesToWaitForItsOwnQueue) {
    // In this style the child process runs the test from its beginning instead of continuing from
    // a fork, which suits a queue with threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    // The queue is never started and its endpoint is unreachable, so no request is made to the
    // address given here.
    auto queue = OVEventsQueue::create(
        std::make_shared<OVHTTPEventNotifier>(QUrl(QStringLiteral("http://127.0.0.1:9/event"))),
        std::make_shared<FakeReachability>(false), OVSQLiteStorage::open(dir.filePath(QStringLiteral("store"))), {},
        OVEventsQueue::Environment{std::make_shared<ManualTimerScheduler>(), nullptr, nullptr});
    // The task occupies the storage queue while flush() would wait for that same queue, so neither
    // could ever finish. The process has to stop with the message instead of hanging.
    EXPECT_DEATH(queue->storageQueue()->sync([&] { queue->flush(std::chrono::seconds(1)); }),
                 "waits for the storage queue");
}
#endif
