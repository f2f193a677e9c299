#include "platform/dispatch/dispatch_timer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;
using TimerKey = std::pair<Clock::time_point, std::uint64_t>;

// Keeps Clock::now() + delay far from overflow; no timer waits a century.
constexpr Clock::duration kLongestDelay = std::chrono::hours(24 * 365 * 100);

Clock::duration clampDelay(std::chrono::milliseconds delay) {
    return std::clamp<Clock::duration>(delay, Clock::duration::zero(), kLongestDelay);
}

// Something the timer thread calls when its time has come.
class TimerTarget {
public:
    virtual ~TimerTarget() = default;
    // Called on the timer thread, with no lock of the thread held.
    virtual void due(Clock::time_point when, std::uint64_t generation) = 0;
};

// One thread that holds every armed timer and tells each when it is due.
class TimerThread {
public:
    static TimerThread& shared() {
        // The detached thread owns a reference too, so the instance outlives static destruction.
        static const std::shared_ptr<TimerThread> instance = [] {
            auto timers = std::make_shared<TimerThread>();
            std::thread([timers] { timers->run(); }).detach();
            return timers;
        }();
        return *instance;
    }

    TimerKey add(Clock::time_point due, std::shared_ptr<TimerTarget> target, std::uint64_t generation) {
        std::lock_guard lock(mutex_);
        TimerKey key{due, next_++};
        entries_.emplace(key, Entry{std::move(target), generation});
        cv_.notify_one();
        return key;
    }

    // Callers hold their own reference to the target, so this never destroys it.
    void remove(const TimerKey& key) {
        std::lock_guard lock(mutex_);
        entries_.erase(key);
    }

private:
    struct Entry {
        std::shared_ptr<TimerTarget> target;
        std::uint64_t generation;
    };

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (entries_.empty()) {
                cv_.wait(lock);
                continue;
            }
            const auto first = entries_.begin();
            const Clock::time_point when = first->first.first;
            if (Clock::now() < when) {
                cv_.wait_until(lock, when);
                continue;
            }
            Entry entry = std::move(first->second);
            entries_.erase(first);
            lock.unlock();
            entry.target->due(when, entry.generation);
            entry.target.reset();  // may be the last reference: released outside the lock
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<TimerKey, Entry> entries_;
    std::uint64_t next_ = 0;
};

}  // namespace

// The timer's state, shared by the handle, the timer thread's entry and firings posted to the
// queue. Every change of schedule or cancellation bumps `generation`; a scheduled firing runs
// the handler only while its generation is still current, checked on the queue under the lock,
// which makes cancel() final for every firing that has not begun.
struct DispatchTimer::Core final : TimerTarget, std::enable_shared_from_this<DispatchTimer::Core> {
    Core(DispatchQueuePtr q, std::function<void()> h)
        : queue(std::move(q)), handler(std::make_shared<const std::function<void()>>(std::move(h))) {}

    void schedule(std::chrono::milliseconds delay, std::chrono::milliseconds repeat) {
        std::lock_guard lock(mutex);
        if (cancelled) return;
        ++generation;
        interval = repeat > std::chrono::milliseconds::zero() ? clampDelay(repeat) : Clock::duration::zero();
        if (key) TimerThread::shared().remove(*key);
        key = TimerThread::shared().add(Clock::now() + clampDelay(delay), shared_from_this(), generation);
    }

    void fire() {
        {
            std::lock_guard lock(mutex);
            if (cancelled) return;
            if (interval == Clock::duration::zero()) {
                // A one-shot schedule, pending or already posted, is used up by this firing.
                ++generation;
                if (key) TimerThread::shared().remove(*key);
                key.reset();
            }
        }
        queue->async([self = shared_from_this()] { self->run(std::nullopt); });
    }

    void cancel() {
        std::shared_ptr<const std::function<void()>> released;
        {
            std::lock_guard lock(mutex);
            if (cancelled) return;
            cancelled = true;
            ++generation;
            if (key) TimerThread::shared().remove(*key);
            key.reset();
            released = std::move(handler);
        }
        // The handler's captures go here, outside the lock, unless a firing still holds it.
    }

    bool isCancelled() const {
        std::lock_guard lock(mutex);
        return cancelled;
    }

    void due(Clock::time_point when, std::uint64_t firing) override {
        {
            std::lock_guard lock(mutex);
            if (cancelled || firing != generation) return;
            key.reset();
            if (interval > Clock::duration::zero()) {
                // Next period after now, keeping the phase: periods missed while busy are skipped.
                const Clock::time_point now = Clock::now();
                Clock::time_point next = when + interval;
                if (next <= now) next += ((now - next) / interval + 1) * interval;
                key = TimerThread::shared().add(next, shared_from_this(), generation);
            }
            // While a firing of this schedule still waits for the queue, later ones merge into it.
            if (queuedFiring == firing) return;
            queuedFiring = firing;
        }
        queue->async([self = shared_from_this(), firing] { self->run(firing); });
    }

    // On the queue. `firing` is the generation of a scheduled firing, or empty for fire().
    void run(std::optional<std::uint64_t> firing) {
        std::shared_ptr<const std::function<void()>> current;
        {
            std::lock_guard lock(mutex);
            if (firing && queuedFiring == firing) queuedFiring.reset();
            if (cancelled) return;
            if (firing) {
                if (*firing != generation) return;
                if (interval == Clock::duration::zero()) ++generation;  // a one-shot fires once
            }
            current = handler;
        }
        if (current && *current) (*current)();
    }

    const DispatchQueuePtr queue;
    mutable std::mutex mutex;
    std::shared_ptr<const std::function<void()>> handler;  // empty once cancelled
    bool cancelled = false;
    std::uint64_t generation = 0;
    Clock::duration interval{};                // zero: one-shot
    std::optional<TimerKey> key;               // the armed entry in the timer thread
    std::optional<std::uint64_t> queuedFiring;  // a scheduled firing posted but not yet run
};

DispatchTimer::DispatchTimer(DispatchQueuePtr queue, std::function<void()> handler)
    : core_(std::make_shared<Core>(std::move(queue), std::move(handler))) {}

DispatchTimer::~DispatchTimer() { core_->cancel(); }

void DispatchTimer::schedule(std::chrono::milliseconds delay, std::chrono::milliseconds interval) {
    core_->schedule(delay, interval);
}

void DispatchTimer::fire() { core_->fire(); }

void DispatchTimer::cancel() { core_->cancel(); }

bool DispatchTimer::isCancelled() const { return core_->isCancelled(); }

void DispatchQueue::asyncAfter(std::chrono::milliseconds delay, std::function<void()> work) {
    // No handle: the timer thread and then the posted firing keep the core alive until it ran.
    auto core = std::make_shared<DispatchTimer::Core>(shared_from_this(), std::move(work));
    core->schedule(delay, std::chrono::milliseconds::zero());
}

}  // namespace platform
