/*
 * Pins down what a value that reports its changes promises its handlers: which old and new values
 * they get, on which thread, and when the reports stop. Each test holds the tokens from observe()
 * in locals, because an observation lasts only as long as its token. The handlers write into
 * locals captured by reference, which are declared before the token and so outlive it. The last
 * test repeats this from four threads at once and guards its record with its own mutex.
 */
#include <gtest/gtest.h>

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/observable.h"

using platform::Observable;
using platform::ObservationToken;

namespace {

using Report = std::pair<int, int>;  // old, new

}  // namespace

TEST(Observable, ReportsOldAndNewSynchronouslyOnTheSettingThread) {
    Observable<int> value(1);
    std::vector<Report> reports;
    std::vector<std::thread::id> threads;
    std::vector<std::size_t> reportedOnReturn;
    auto token = value.observe([&](const int& oldValue, const int& newValue) {
        reports.emplace_back(oldValue, newValue);
        threads.push_back(std::this_thread::get_id());
    });
    std::thread::id setter;
    // The join puts the worker's writes before the checks below, so the plain vectors need no
    // lock.
    std::thread([&] {
        setter = std::this_thread::get_id();
        for (int v : {2, 2, 5}) {  // an equal value is reported too
            value.set(v);
            // Counted right after set() returns: 1, 2, 3 shows that each report was complete by
            // then, where a queued one would lag behind.
            reportedOnReturn.push_back(reports.size());
        }
    }).join();
    EXPECT_EQ(reports, (std::vector<Report>{{1, 2}, {2, 2}, {2, 5}}));
    EXPECT_EQ(reportedOnReturn, (std::vector<std::size_t>{1, 2, 3}));
    for (const auto& id : threads) EXPECT_EQ(id, setter);
    EXPECT_EQ(value.get(), 5);
}

TEST(Observable, InitialCallOnlyWhenAskedWithTheCurrentValue) {
    Observable<QString> value(QStringLiteral("now"));
    std::vector<std::pair<QString, QString>> plain, initial;
    auto a = value.observe([&](const QString& o, const QString& n) { plain.emplace_back(o, n); });
    auto b = value.observe([&](const QString& o, const QString& n) { initial.emplace_back(o, n); }, true);
    EXPECT_TRUE(plain.empty());
    ASSERT_EQ(initial.size(), 1u);
    // With no earlier value to report, the initial call passes the current one as both old and
    // new.
    EXPECT_EQ(initial[0], std::make_pair(QStringLiteral("now"), QStringLiteral("now")));
    value.set(QStringLiteral("later"));
    EXPECT_EQ(plain.size(), 1u);
    EXPECT_EQ(initial.size(), 2u);
}

TEST(Observable, ReleasingTheTokenEndsTheObservationAlsoInsideAHandler) {
    auto value = std::make_unique<Observable<int>>(0);
    int selfCalls = 0, laterCalls = 0, keptCalls = 0;
    ObservationToken self, later;
    self = value->observe([&](const int&, const int&) {
        ++selfCalls;
        self.reset();
        // laterCalls stays 0, so a report already under way has to skip an observer released since
        // it began.
        later.reset();  // registered after this one, for the same set()
    });
    later = value->observe([&](const int&, const int&) { ++laterCalls; });
    auto kept = value->observe([&](const int&, const int&) { ++keptCalls; });
    // Moving hands the registration on; the emptied token must not end it.
    ObservationToken moved = std::move(kept);
    value->set(1);
    value->set(2);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(laterCalls, 0);
    EXPECT_EQ(keptCalls, 2);
    moved.reset();
    value->set(3);
    EXPECT_EQ(keptCalls, 2);

    auto outliving = value->observe([](const int&, const int&) {});
    value.reset();
    outliving.reset();  // the token may outlive the value
}

TEST(Observable, HandlersRunWithoutTheLockAndMayUseTheValue) {
    Observable<int> value(0);
    std::vector<int> seen;
    ObservationToken added;
    auto token = value.observe([&](const int&, const int& newValue) {
        seen.push_back(value.get());
        // The nested set() runs to its end inside the outer handler: set(1) leads to set(2), then
        // set(3), where the chain stops.
        if (newValue < 3) value.set(newValue + 1);  // nested report
        if (!added) added = value.observe([](const int&, const int&) {});
    });
    value.set(1);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(value.get(), 3);
}

// Sets, observations and releases from several threads at once: every observer that stays
// registered sees every set exactly once, and each thread's own sets arrive in its order.
TEST(Observable, ManyThreadsAtOnce) {
    constexpr int kThreads = 4;
    constexpr int kSets = 500;
    Observable<int> value(-1);
    std::mutex mutex;
    std::vector<std::vector<int>> perThread(kThreads);  // new values by setter, as the steady observer saw them
    // Registered without the initial call, so the starting -1 never reaches the index arithmetic.
    auto steady = value.observe([&](const int&, const int& newValue) {
        // Handlers run on the setting threads, so several can be in here at once.
        std::lock_guard lock(mutex);
        // Undoes t * kSets + i: 1203 / 500 is thread 2 and 1203 % 500 is its set 203.
        perThread[newValue / kSets].push_back(newValue % kSets);
    });
    std::atomic<int> churnCalls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSets; ++i) {
                // Lives for one round only, so registrations and releases keep crossing the other
                // threads' reports; even rounds add an initial call.
                ObservationToken churn = value.observe([&](const int&, const int&) { ++churnCalls; }, i % 2 == 0);
                value.set(t * kSets + i);
                (void)value.get();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(perThread[t].size(), std::size_t(kSets)) << t;
        for (int i = 0; i < kSets; ++i) EXPECT_EQ(perThread[t][i], i) << t;
    }
    EXPECT_GE(churnCalls.load(), kThreads * kSets);  // at least each thread's own set and initial calls
}
