#pragma once

#include <QByteArray>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <utility>

#include "platform/dispatch/dispatch_queue.h"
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
    // Hands the held answer to its completion on a worker thread, as a network thread would. The
    // work holds only its own copies, so the completion may let go of this transport.
    void deliverHeld() {
        platform::DispatchQueue::global()->async([held = held_, delivered = delivered_]() mutable {
            {
                NetworkThreadScope scope;
                held();
                // The completion's captures (which may own the service) go before the wait ends.
                held = nullptr;
            }
            delivered->count_down();
        });
    }
    // Returns once the held answer was handed over (by then its completion has run, or was
    // handed to its queue) and this task's copy of it is gone.
    void waitUntilDelivered() { delivered_->wait(); }
    void shutdown() override { inner_->shutdown(); }

private:
    std::shared_ptr<platform::HttpTransport> inner_;
    const Pick holds_;
    std::atomic<bool> holding_{false};
    std::latch answered_{1};
    std::function<void()> held_;  // written before answered_ counts down, read after it
    const std::shared_ptr<std::latch> delivered_ = std::make_shared<std::latch>(1);
};

}  // namespace testing_support
