/*
 * Lets a test wait on its own thread while that thread's Qt events are still handled, by
 * alternating short event processing with 1 ms sleeps.
 */
#include "tests/support/qt_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <atomic>
#include <memory>

#include "platform/dispatch/dispatch_queue.h"

namespace testing_support {

bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        // The last look counts a condition that came true just before the deadline. With a timeout
        // of 0 no events are processed.
        if (std::chrono::steady_clock::now() >= deadline) return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

void spinFor(std::chrono::milliseconds duration) {
    auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
}

bool flushMainQueue() {
    // The main queue runs its work in order, so the marker runs after everything posted before it.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    // The marker shares ownership of the flag, so it may still run after the wait gave up.
    platform::DispatchQueue::main()->async([ran] { *ran = true; });
    return waitFor([&] { return ran->load(); }, std::chrono::seconds(60));
}

}  // namespace testing_support
