// The process's one view of the system's network state, which the statistics library and the
// application both read.
#include <gtest/gtest.h>

#include <QNetworkInformation>

#include <atomic>
#include <thread>

#include "platform/network/system_reachability.h"
#include "tests/support/qt_wait.h"

namespace {

platform::NetworkReach expectedReach() {
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info) return platform::NetworkReach::unknown;
    switch (info->reachability()) {
        case QNetworkInformation::Reachability::Online:
        case QNetworkInformation::Reachability::Site: return platform::NetworkReach::online;
        case QNetworkInformation::Reachability::Local: return platform::NetworkReach::local;
        case QNetworkInformation::Reachability::Disconnected: return platform::NetworkReach::disconnected;
        case QNetworkInformation::Reachability::Unknown: break;
    }
    return platform::NetworkReach::unknown;
}

}  // namespace

// First used on a worker (as the statistics library does), the state is loaded on the main
// thread; a later use there reads the same instance with Qt's state in place.
TEST(SystemReachability, AFirstUseOffTheMainThreadLoadsOnTheMainThread) {
    std::atomic<platform::SystemReachability*> fromWorker{nullptr};
    std::thread worker([&] { fromWorker = &platform::SystemReachability::shared(); });
    worker.join();
    ASSERT_NE(fromWorker.load(), nullptr);

    platform::SystemReachability& onMain = platform::SystemReachability::shared();
    EXPECT_EQ(&onMain, fromWorker.load());
    EXPECT_EQ(onMain.reach(), expectedReach());
    // The queued loading, when it runs, changes nothing.
    EXPECT_TRUE(testing_support::flushMainQueue());
    EXPECT_EQ(onMain.reach(), expectedReach());
}
