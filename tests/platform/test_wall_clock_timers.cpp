// Main-queue timers that keep to the wall clock across a suspend, resynchronised when logind
// (python3-dbusmock's template on a private bus) announces the resume.
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "platform/dispatch/wall_clock_timers.h"
#include "tests/support/dbus_mock_bus.h"
#include "tests/support/qt_wait.h"

using namespace std::chrono_literals;

namespace {

// Emits logind's PrepareForSleep through the mock.
bool announceSleep(const QDBusConnection& bus, bool start) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
    call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep") << QStringLiteral("b")
         << QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(start))});
    return bus.call(call).type() == QDBusMessage::ReplyMessage;
}

}  // namespace

TEST(WallClockTimers, AfterAResumeTimersDueByTheWallClockRunAndTheOthersKeepTheirWallClockDate) {
    testing_support::DBusMockBus bus(QStringLiteral("wall-clock-timers"));
    ASSERT_TRUE(bus.startMock({QStringLiteral("--session"), QStringLiteral("--template"), QStringLiteral("logind")},
                              QStringLiteral("org.freedesktop.login1"), QStringLiteral("logind template")))
        << bus.error().toStdString();

    // The wall clock moves on by hand; the monotonic clock under the platform timers does not
    // (as while the machine sleeps).
    std::atomic<std::int64_t> wallSeconds{1'800'000'000};
    auto scheduler = std::make_shared<platform::WallClockTimerScheduler>(
        [&] { return std::chrono::system_clock::time_point(std::chrono::seconds(wallSeconds.load())); });
    std::atomic<int> hourRan{0}, dayRan{0}, cancelledRan{0};
    auto hour = scheduler->schedule(3600, [&] { ++hourRan; });
    auto day = scheduler->schedule(86400, [&] { ++dayRan; });
    auto cancelled = scheduler->schedule(60, [&] { ++cancelledRan; });
    cancelled->invalidate();

    int resumes = 0;
    platform::SleepWatcher watcher(bus.connection(), [&] {
        ++resumes;
        scheduler->resync();
    });
    ASSERT_TRUE(announceSleep(bus.connection(), true));
    wallSeconds += 2 * 3600;  // two hours asleep
    ASSERT_TRUE(announceSleep(bus.connection(), false));

    ASSERT_TRUE(testing_support::waitFor([&] { return hourRan.load() == 1; }));
    EXPECT_EQ(resumes, 1) << "going to sleep resynchronises nothing";
    EXPECT_EQ(dayRan.load(), 0) << "re-armed for the 22 hours that remain";
    EXPECT_EQ(cancelledRan.load(), 0);

    // A day later by the wall clock: the day's timer runs at the next resume, the hour's not again.
    wallSeconds += 86400;
    ASSERT_TRUE(announceSleep(bus.connection(), false));
    ASSERT_TRUE(testing_support::waitFor([&] { return dayRan.load() == 1; }));
    EXPECT_EQ(hourRan.load(), 1);
    EXPECT_EQ(cancelledRan.load(), 0);
}
