#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <thread>
#include <utility>

#include "platform/http/http_transport.h"

namespace testing_support {

// Hands every request on to another transport, but holds the answer of the first request that
// `holds` picks until deliverHeld(): an answer that comes back after those of later requests, as
// over several connections. The held answer is the one the server gave when it was asked.
class LateAnswerTransport final : public platform::HttpTransport {
public:
    using Pick = std::function<bool(const platform::HttpRequest&)>;

    LateAnswerTransport(std::shared_ptr<platform::HttpTransport> inner, Pick holds)
        : inner_(std::move(inner)), holds_(std::move(holds)) {}
    // Holds the first request with this method.
    LateAnswerTransport(std::shared_ptr<platform::HttpTransport> inner, QByteArray method)
        : LateAnswerTransport(std::move(inner), [method](const platform::HttpRequest& request) { return request.method == method; }) {}
    ~LateAnswerTransport() override {
        // The held completion may let go of the last owner of this transport, on the delivery
        // thread itself; that thread only finishes its own copy of the completion.
        if (delivery_.joinable() && delivery_.get_id() == std::this_thread::get_id()) delivery_.detach();
        waitUntilDelivered();
    }

    platform::HttpTask send(const platform::HttpRequest& request, platform::HttpCompletion completion,
                            platform::DispatchQueuePtr queue = nullptr) override {
        if (!holds_(request) || holding_.exchange(true)) return inner_->send(request, std::move(completion), std::move(queue));
        return inner_->send(request, [this, completion = std::move(completion), queue = std::move(queue)](platform::HttpResult result) {
            held_ = [completion, queue, result = std::move(result)] { deliver(completion, result, queue); };
            answered_.count_down();
        });
    }
    // Waits until the server has answered the held request.
    void waitForHeldAnswer() { answered_.wait(); }
    // Hands the held answer to its completion, as a network thread of its own would.
    void deliverHeld() {
        delivery_ = std::thread([held = held_] {
            NetworkThreadScope scope;
            held();
        });
    }
    // Returns once the held answer was handed over (by then its completion has run, or was
    // handed to its queue).
    void waitUntilDelivered() {
        if (delivery_.joinable()) delivery_.join();
    }
    void shutdown() override { inner_->shutdown(); }

private:
    std::shared_ptr<platform::HttpTransport> inner_;
    const Pick holds_;
    std::atomic<bool> holding_{false};
    std::latch answered_{1};
    std::function<void()> held_;  // written before answered_ counts down, read after it
    std::thread delivery_;
};

}  // namespace testing_support
