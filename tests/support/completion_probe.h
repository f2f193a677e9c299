#pragma once
// A probe that records how one operation of the secrets layer completed (how often, with what,
// within the starting call or later, on which thread), and run(), which starts an operation with
// one and waits for it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/secrets/service/secrets_service_error.h"

namespace testing_support {

inline thread_local bool tInsideCall = false;

// How one operation completed: the number of calls, the first result, whether it came within
// the call that started the operation, and on which thread.
class CompletionProbe {
public:
    engine::SecretsCompletion callback() {
        auto state = state_;
        return [state](std::optional<engine::SecretsError> error) {
            std::lock_guard lock(state->mutex);
            if (++state->calls == 1) {
                state->error = std::move(error);
                state->withinCall = tInsideCall;
                state->thread = std::this_thread::get_id();
            }
            state->changed.notify_all();
        };
    }
    // Waits (bounded) for the first call; false when none came.
    bool wait(std::chrono::seconds timeout = std::chrono::seconds(120)) const {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return state_->calls > 0; });
    }
    int calls() const {
        std::lock_guard lock(state_->mutex);
        return state_->calls;
    }
    std::optional<engine::SecretsError> error() const {
        std::lock_guard lock(state_->mutex);
        return state_->error;
    }
    bool withinCall() const {
        std::lock_guard lock(state_->mutex);
        return state_->withinCall;
    }
    std::thread::id thread() const {
        std::lock_guard lock(state_->mutex);
        return state_->thread;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int calls = 0;
        std::optional<engine::SecretsError> error;
        bool withinCall = false;
        std::thread::id thread;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Starts an operation with a probe's completion and waits for it.
inline CompletionProbe run(const std::function<void(engine::SecretsCompletion)>& start) {
    CompletionProbe probe;
    tInsideCall = true;
    start(probe.callback());
    tInsideCall = false;
    EXPECT_TRUE(probe.wait()) << "the operation did not complete";
    EXPECT_FALSE(probe.withinCall()) << "the completion ran within the call";
    return probe;
}

}  // namespace testing_support
