/*
 * Tests a set of small helpers: observer notification, hex conversion, random picks and typed JSON
 * access. The observer tests count pings on a Listener, whose fields are atomic because a ping may
 * come from a thread other than the one checking. The other tests call plain functions, and look
 * for an empty result where the input is malformed or of the wrong type.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/bytes.h"
#include "common/json.h"
#include "common/observer.h"
#include "common/random.h"
#include "platform/dispatch/dispatch_queue.h"
#include "tests/support/qt_wait.h"

namespace {

struct Listener : shared::Observer {
    std::atomic<int> calls{0};
    std::atomic<bool> onMainThread{false};
    void ping() {
        ++calls;
        onMainThread = platform::isMainThread();
    }
};

TEST(ObservationHandler, CallsLiveObserversOnTheirQueueAndSkipsReleasedOnes) {
    shared::ObservationHandler<Listener> handler;
    auto inline_ = std::make_shared<Listener>();
    auto onMain = std::make_shared<Listener>();
    auto released = std::make_shared<Listener>();
    std::weak_ptr<Listener> releasedWeak = released;
    handler.addObserver(inline_);
    handler.addObserver(onMain, platform::DispatchQueue::main());
    handler.addObserver(released, platform::DispatchQueue::main());

    // Notifying from a second thread tells the two kinds of delivery apart: the listener without a
    // queue must run off the main thread, the queued one on it. The join ensures that the
    // main-queue calls are posted before released is reset.
    std::thread notifier([&] { handler.notify([](Listener& l) { l.ping(); }); });
    notifier.join();
    released.reset();  // released after the post, before the main queue runs: never called

    EXPECT_EQ(inline_->calls, 1);  // no queue: synchronously, on the notifying thread
    EXPECT_FALSE(inline_->onMainThread);
    ASSERT_TRUE(testing_support::waitFor([&] { return onMain->calls == 1; }));
    EXPECT_TRUE(onMain->onMainThread);
    // Holds only if neither the handler nor the posted call still owns the observer.
    EXPECT_TRUE(releasedWeak.expired());
    EXPECT_EQ(handler.count(), 2u);
}

TEST(ObservationHandler, AddingTwiceKeepsOneEntryAndRemoveStopsCalls) {
    shared::ObservationHandler<Listener> handler;
    auto l = std::make_shared<Listener>();
    handler.addObserver(l);
    handler.addObserver(l);
    handler.notify([](Listener& x) { x.ping(); });
    EXPECT_EQ(l->calls, 1);
    handler.removeObserver(l);
    handler.notify([](Listener& x) { x.ping(); });
    EXPECT_EQ(l->calls, 1);
}

TEST(Bytes, HexRoundTripAndRejectsBadText) {
    shared::Bytes bytes{0x00, 0x7f, 0xab, 0xff};
    EXPECT_EQ(shared::hexString(bytes), "007fabff");
    EXPECT_EQ(shared::bytesFromHex("007FABff"), bytes);
    // "0" and "abc" have an odd number of digits; "zz" and "0g" contain characters that are not
    // hex digits.
    for (const char* bad : {"0", "zz", "0g", "abc"}) EXPECT_FALSE(shared::bytesFromHex(bad).has_value()) << bad;
    EXPECT_EQ(shared::bytesFromHex("")->size(), 0u);
}

TEST(Random, ShuffleKeepsElementsAndRandomElementHandlesEmpty) {
    std::vector<int> items(100);
    for (int i = 0; i < 100; ++i) items[i] = i;
    auto mixed = shared::shuffled(items);
    EXPECT_NE(mixed, items);  // 1 in 100! of failing
    std::sort(mixed.begin(), mixed.end());
    // Sorting gives back 0 to 99 only if no element was lost or doubled, and if shuffled() left
    // items itself in order.
    EXPECT_EQ(mixed, items);
    EXPECT_FALSE(shared::randomElement(std::vector<int>{}).has_value());
    EXPECT_EQ(shared::randomElement(std::vector<int>{7}), 7);
}

TEST(Json, TypedGettersReadWrongTypesAsAbsent) {
    auto json = shared::parseJSON(R"({"s":"x","b":true,"i":-3,"u":18446744073709551615,"d":1.5,"o":{},"a":[]})");
    ASSERT_TRUE(json);
    EXPECT_EQ(shared::jsonString(*json, "s"), "x");
    EXPECT_FALSE(shared::jsonString(*json, "b"));
    EXPECT_EQ(shared::jsonBool(*json, "b"), true);
    EXPECT_FALSE(shared::jsonBool(*json, "i"));
    EXPECT_EQ(shared::jsonInt(*json, "i"), -3);
    // A negative number is absent here, not wrapped to a huge unsigned value.
    EXPECT_FALSE(shared::jsonUInt(*json, "i"));
    EXPECT_FALSE(shared::jsonInt(*json, "u"));  // above INT64_MAX
    EXPECT_EQ(shared::jsonUInt(*json, "u"), 18446744073709551615ull);
    // 1.5 is not truncated to 1.
    EXPECT_FALSE(shared::jsonInt(*json, "d"));
    EXPECT_EQ(shared::jsonDouble(*json, "d"), 1.5);
    EXPECT_TRUE(shared::jsonObject(*json, "o"));
    EXPECT_TRUE(shared::jsonArray(*json, "a"));
    EXPECT_FALSE(shared::jsonArray(*json, "missing"));
    EXPECT_FALSE(shared::parseJSON("{not json"));
}

}  // namespace
