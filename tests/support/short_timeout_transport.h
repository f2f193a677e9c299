#pragma once

#include <memory>
#include <utility>

#include "platform/http/http_transport.h"

namespace testing_support {

// Hands every request on to another transport with a shorter transfer time-out, so that a test can
// hold the service (StandinProcess::pause) past the time limit without waiting the real minute.
// The request still reaches the service: what it does is done when the service is resumed.
class ShortTimeoutTransport final : public platform::HttpTransport {
public:
    ShortTimeoutTransport(std::shared_ptr<platform::HttpTransport> inner, int timeoutMs)
        : inner_(std::move(inner)), timeoutMs_(timeoutMs) {}

    platform::HttpTask send(const platform::HttpRequest& request, platform::HttpCompletion completion,
                            platform::DispatchQueuePtr queue = nullptr) override {
        platform::HttpRequest shortened = request;
        shortened.timeoutMs = timeoutMs_;
        return inner_->send(shortened, std::move(completion), std::move(queue));
    }
    void shutdown() override { inner_->shutdown(); }

private:
    std::shared_ptr<platform::HttpTransport> inner_;
    const int timeoutMs_;
};

}  // namespace testing_support
