#include "ovrel/timer.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include "platform/dispatch/dispatch_queue.h"

namespace ovrel {

OVClock systemClock() {
    return [] { return std::chrono::system_clock::now(); };
}

namespace {

// A QTimer made and fired on the main thread. Arming posts to the main thread; invalidation
// marks the timer dead at once (so a firing that raced with it does nothing) and deletes the
// QTimer on its own thread.
class MainLoopTimer final : public OVScheduledTimer, public std::enable_shared_from_this<MainLoopTimer> {
public:
    explicit MainLoopTimer(std::function<void()> action) : action_(std::move(action)) {}
    ~MainLoopTimer() override { invalidate(); }

    void start(int milliseconds) {
        std::lock_guard lock(mutex_);
        if (done_) return;
        timer_ = new QTimer();
        timer_->setSingleShot(true);
        timer_->setTimerType(Qt::PreciseTimer);
        std::weak_ptr<MainLoopTimer> weak = weak_from_this();
        QObject::connect(timer_, &QTimer::timeout, timer_, [weak] {
            if (auto self = weak.lock()) self->fire();
        });
        timer_->start(milliseconds);
    }

    void invalidate() override {
        QTimer* timer = nullptr;
        {
            std::lock_guard lock(mutex_);
            done_ = true;
            action_ = nullptr;
            std::swap(timer, timer_);
        }
        if (timer) timer->deleteLater();  // thread-safe; stops it on its own thread
    }

private:
    void fire() {
        std::function<void()> action;
        QTimer* timer = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            done_ = true;
            std::swap(action, action_);
            std::swap(timer, timer_);
        }
        if (timer) timer->deleteLater();
        if (action) action();
    }

    std::mutex mutex_;
    bool done_ = false;
    std::function<void()> action_;
    QTimer* timer_ = nullptr;
};

class MainRunLoopScheduler final : public OVTimerScheduler {
public:
    std::shared_ptr<OVScheduledTimer> schedule(double seconds, std::function<void()> action) override {
        // QTimer takes an int of milliseconds (about 24.8 days); longer waits are cut to that.
        double ms = std::isnan(seconds) ? 0.0 : std::ceil(seconds * 1000.0);
        ms = std::clamp(ms, 0.0, static_cast<double>(INT_MAX));
        auto timer = std::make_shared<MainLoopTimer>(std::move(action));
        std::weak_ptr<MainLoopTimer> weak = timer;
        platform::DispatchQueue::main()->async([weak, ms] {
            if (auto live = weak.lock()) live->start(static_cast<int>(ms));
        });
        return timer;
    }
};

}  // namespace

std::shared_ptr<OVTimerScheduler> OVTimerScheduler::mainRunLoop() {
    static auto scheduler = std::make_shared<MainRunLoopScheduler>();
    return scheduler;
}

}  // namespace ovrel
