#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

#include "tests/support/qt_wait.h"

namespace testing_support {

// Starts an asynchronous call and waits (120 s at most) for its one completion, from any thread.
// nullopt, and a test failure, when no answer came in time.
//   auto result = awaitResult<Expected<T, E>>([&](auto done) { client.call(args, done); });
template <typename R>
std::optional<R> awaitResult(const std::function<void(std::function<void(R)>)>& start) {
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    start([promise](R result) { promise->set_value(std::move(result)); });
    if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "no completion within 120 s";
        return std::nullopt;
    }
    return future.get();
}

// Starts an operation and spins the main loop (60 s at most) until its completion comes: for
// operations that answer on the main queue, which a blocking wait would never let run. nullopt,
// and a test failure, when no answer came in time.
template <typename R>
std::optional<R> awaitOnMain(const std::function<void(std::function<void(R)>)>& start) {
    auto mutex = std::make_shared<std::mutex>();
    auto result = std::make_shared<std::optional<R>>();
    start([mutex, result](R value) {
        std::lock_guard lock(*mutex);
        *result = std::move(value);
    });
    EXPECT_TRUE(waitFor(
        [&] {
            std::lock_guard lock(*mutex);
            return result->has_value();
        },
        std::chrono::seconds(60)))
        << "no completion";
    std::lock_guard lock(*mutex);
    return *result;
}

}  // namespace testing_support
