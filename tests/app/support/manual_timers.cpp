/*
 * Keeps scheduled actions in a list in the order they were made and runs one when the test asks.
 * Each entry carries an atomic live flag that invalidating or firing clears, and the entries that
 * are not live are skipped.
 */
#include "tests/app/support/manual_timers.h"

#include <algorithm>

namespace app_testing {

struct ManualTimers::Entry final : platform::ScheduledTimer {
    Entry(double s, std::function<void()> a) : seconds(s), action(std::move(a)) {}
    void invalidate() override { live.store(false); }
    double seconds;
    std::function<void()> action;
    std::atomic<bool> live{true};
};

std::shared_ptr<platform::ScheduledTimer> ManualTimers::schedule(double seconds, std::function<void()> action) {
    auto entry = std::make_shared<Entry>(seconds, std::move(action));
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
    return entry;
}

std::vector<double> ManualTimers::pending() const {
    std::lock_guard lock(mutex_);
    std::vector<double> result;
    for (const auto& entry : entries_) {
        if (entry->live.load()) result.push_back(entry->seconds);
    }
    return result;
}

bool ManualTimers::fireLatest() {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            if ((*it)->live.load()) {
                entry = *it;
                break;
            }
        }
    }
    // The lock is released before the action runs, because the mutex is not recursive and the
    // action may call schedule() again. The spent entry stays in the list, marked as not live.
    if (!entry) return false;
    entry->live.store(false);
    entry->action();
    return true;
}

bool ManualTimers::fireOldest() {
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [](const auto& entry) { return entry->live.load(); });
        if (it == entries_.end()) return false;
        (*it)->live.store(false);
        // Moved out so that the action outlives its erased entry and can run without the lock.
        action = std::move((*it)->action);
        entries_.erase(it);
    }
    action();
    return true;
}

}  // namespace app_testing
