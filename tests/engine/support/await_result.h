#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>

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

}  // namespace testing_support
