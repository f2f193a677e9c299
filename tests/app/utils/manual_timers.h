/*
 * Replaces real timers in tests: the requested seconds are recorded but never waited for.
 * schedule() puts an entry in a mutex-guarded list and hands the same object to the caller, who
 * can cancel it through invalidate(). The test then inspects the list with pending() and runs
 * actions one at a time with fireOldest().
 */
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "ovrel/timer.h"

namespace app_testing {

// One-shot timers that fire only when the test says so, on the test's thread.
class ManualTimers final : public ovrel::OVTimerScheduler {
public:
    std::shared_ptr<ovrel::OVScheduledTimer> schedule(double seconds, std::function<void()> action) override {
        auto entry = std::make_shared<Entry>();
        entry->seconds = seconds;
        entry->action = std::move(action);
        std::lock_guard lock(state_->mutex);
        state_->entries.push_back(entry);
        return entry;
    }

    // Delays of the timers neither fired nor invalidated, oldest first.
    std::vector<double> pending() const {
        std::lock_guard lock(state_->mutex);
        std::vector<double> out;
        for (const auto& entry : state_->entries) {
            if (!entry->invalidated) out.push_back(entry->seconds);
        }
        return out;
    }

    // Fires the oldest pending timer; false when none is pending.
    bool fireOldest() {
        std::function<void()> action;
        {
            std::lock_guard lock(state_->mutex);
            auto it = std::find_if(state_->entries.begin(), state_->entries.end(),
                                   [](const auto& entry) { return !entry->invalidated; });
            if (it == state_->entries.end()) return false;
            (*it)->invalidated = true;
            action = std::move((*it)->action);
            state_->entries.erase(it);
        }
        // Runs after the lock is released, so the action can itself call schedule() or pending()
        // without deadlocking on the non-recursive mutex.
        action();
        return true;
    }

private:
    struct Entry final : ovrel::OVScheduledTimer {
        // Only sets the flag: the entry stays in the list, and pending() and fireOldest() skip it.
        // No lock is taken here, hence the atomic.
        void invalidate() override { invalidated = true; }
        double seconds = 0;
        std::function<void()> action;
        std::atomic<bool> invalidated{false};
    };
    struct State {
        mutable std::mutex mutex;
        std::vector<std::shared_ptr<Entry>> entries;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace app_testing
