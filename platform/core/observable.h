#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace platform {

// Ends one observation when reset or destroyed. Move-only; an empty token does nothing.
// reset() may run on any thread, also inside the observation's own handler, and the token may
// outlive what it observes. Once reset() has returned, notifications that start afterwards skip
// the handler; a call already under way on another thread still finishes.
class ObservationToken {
public:
    ObservationToken() = default;
    explicit ObservationToken(std::function<void()> end) : end_(std::move(end)) {}
    ObservationToken(ObservationToken&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
    ObservationToken& operator=(ObservationToken&& other) noexcept {
        if (this != &other) {
            reset();
            end_ = std::exchange(other.end_, nullptr);
        }
        return *this;
    }
    ObservationToken(const ObservationToken&) = delete;
    ObservationToken& operator=(const ObservationToken&) = delete;
    ~ObservationToken() { reset(); }

    void reset() {
        if (auto end = std::exchange(end_, nullptr)) end();
    }
    explicit operator bool() const { return static_cast<bool>(end_); }

private:
    std::function<void()> end_;
};

// Handlers registered with tokens. notify() calls each registered handler in registration order,
// synchronously on the notifying thread, with no lock held, so a handler may register, release
// tokens (its own too) or notify again. Safe from any thread.
template <typename... Args>
class ObserverList {
public:
    using Handler = std::function<void(Args...)>;

    [[nodiscard]] ObservationToken add(Handler handler) {
        auto registration = std::make_shared<Registration>(std::move(handler));
        {
            std::lock_guard lock(state_->mutex);
            state_->registrations.push_back(registration);
        }
        return ObservationToken([weakState = std::weak_ptr<State>(state_), raw = registration.get()] {
            auto state = weakState.lock();
            if (!state) return;
            std::shared_ptr<Registration> ended;  // released after the lock: it owns the handler
            {
                std::lock_guard lock(state->mutex);
                auto it = std::find_if(state->registrations.begin(), state->registrations.end(),
                                       [raw](const auto& r) { return r.get() == raw; });
                if (it == state->registrations.end()) return;
                (*it)->active.store(false);
                ended = std::move(*it);
                state->registrations.erase(it);
            }
        });
    }

    void notify(Args... args) const {
        std::vector<std::shared_ptr<Registration>> snapshot;
        {
            std::lock_guard lock(state_->mutex);
            snapshot = state_->registrations;
        }
        for (const auto& registration : snapshot) {
            if (registration->active.load()) registration->handler(args...);
        }
    }

private:
    struct Registration {
        explicit Registration(Handler h) : handler(std::move(h)) {}
        Handler handler;
        std::atomic<bool> active{true};
    };
    struct State {
        std::mutex mutex;
        std::vector<std::shared_ptr<Registration>> registrations;
    };
    // Tokens hold the state weakly, so they may outlive the list.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A value that reports every set() to its observers with the old and the new value, synchronously
// on the setting thread, after the value is in place and with no lock held (a handler may read,
// set or observe the same value). Every set() is reported, also one that stores an equal value;
// observers compare when they care. Safe from any thread; sets made on different threads at once
// may be reported in either order. T must be copyable.
template <typename T>
class Observable {
public:
    using Handler = std::function<void(const T& oldValue, const T& newValue)>;

    Observable() = default;
    explicit Observable(T value) : value_(std::move(value)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }

    void set(T value) {
        const T old = [&] {
            std::lock_guard lock(mutex_);
            return std::exchange(value_, value);
        }();
        observers_.notify(old, value);
    }

    // With initial, the handler is also called once before observe() returns, on this thread, with
    // the current value as both old and new.
    [[nodiscard]] ObservationToken observe(Handler handler, bool initial = false) {
        if (!initial) return observers_.add(std::move(handler));
        Handler first = handler;
        std::optional<T> current;
        ObservationToken token;
        {
            // Registered and read together, so no set() slips between them unreported.
            std::lock_guard lock(mutex_);
            token = observers_.add(std::move(handler));
            current = value_;
        }
        first(*current, *current);
        return token;
    }

private:
    mutable std::mutex mutex_;
    T value_{};  // T() until set
    ObserverList<const T&, const T&> observers_;
};

}  // namespace platform
