#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/executor.h"

namespace shared {

// Base of every observer interface.
class Observer {
public:
    virtual ~Observer() = default;
};

// A list of weakly held observers, each with an optional executor on which it is called.
// notify() runs a closure once for every observer still alive: posted to its executor, or
// synchronously on the notifying thread when it registered without one.
// The list is guarded by a mutex that is never held while an observer runs.
template <typename T>
class ObservationHandler {
public:
    void addObserver(const std::shared_ptr<T>& observer, std::shared_ptr<Executor> queue = nullptr) {
        if (!observer) return;
        std::lock_guard lock(mutex_);
        prune();
        for (auto& entry : entries_) {
            if (entry.observer.lock() == observer) {
                entry.queue = std::move(queue);
                return;
            }
        }
        entries_.push_back({observer, std::move(queue)});
    }

    void removeObserver(const T* observer) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& e) {
            auto live = e.observer.lock();
            return !live || live.get() == observer;
        });
    }

    void removeObserver(const std::shared_ptr<T>& observer) { removeObserver(observer.get()); }

    void notify(const std::function<void(T&)>& action) const {
        std::vector<Entry> snapshot;
        {
            std::lock_guard lock(mutex_);
            snapshot = entries_;
        }
        for (const auto& entry : snapshot) {
            if (entry.queue) {
                std::weak_ptr<T> weak = entry.observer;
                entry.queue->async([weak, action] {
                    if (auto live = weak.lock()) action(*live);
                });
            } else if (auto live = entry.observer.lock()) {
                action(*live);
            }
        }
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return std::count_if(entries_.begin(), entries_.end(),
                             [](const Entry& e) { return !e.observer.expired(); });
    }

private:
    struct Entry {
        std::weak_ptr<T> observer;
        std::shared_ptr<Executor> queue;
    };

    void prune() {
        std::erase_if(entries_, [](const Entry& e) { return e.observer.expired(); });
    }

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace shared
