#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/http/http_transport.h"

namespace testing_support {

// The service as seen after a hang: a change's request (a creation, a deletion, a sign-up) got no
// answer in time, and when the service went on it answered the first read of what the change
// touches before it made the change (the read had waited beside it). Here the change reaches the
// service only once that read was answered; every other request is handed on.
class OvertakenChangeTransport final : public platform::HttpTransport {
public:
    using Pick = std::function<bool(const platform::HttpRequest&)>;

    OvertakenChangeTransport(std::shared_ptr<platform::HttpTransport> inner, Pick isChange, Pick isRead)
        : inner_(std::move(inner)), isChange_(std::move(isChange)), isRead_(std::move(isRead)) {}

    platform::HttpTask send(const platform::HttpRequest& request, platform::HttpCompletion completion,
                            platform::DispatchQueuePtr queue = nullptr) override {
        std::unique_lock lock(mutex_);
        if (!change_ && isChange_(request)) {
            change_ = request;
            lock.unlock();
            // No answer in time, as the client saw it.
            platform::DispatchQueue::global()->async([completion, queue] {
                NetworkThreadScope scope;
                deliver(completion, platform::HttpResult::fromError(platform::HttpError::Code::timedOut, QStringLiteral("no answer")), queue);
            });
            return {};
        }
        const bool overtaking = change_ && !delivered_ && isRead_(request);
        if (overtaking) delivered_ = true;
        lock.unlock();
        if (!overtaking) return inner_->send(request, std::move(completion), std::move(queue));
        // The read is answered first; then the service makes the change.
        return inner_->send(request, [this, completion, queue](platform::HttpResult result) {
            platform::HttpRequest change;
            {
                std::lock_guard guard(mutex_);
                change = *change_;
            }
            inner_->send(change, [](platform::HttpResult) {});
            deliver(completion, std::move(result), queue);
        });
    }
    void shutdown() override { inner_->shutdown(); }

private:
    std::shared_ptr<platform::HttpTransport> inner_;
    const Pick isChange_;
    const Pick isRead_;
    std::mutex mutex_;
    std::optional<platform::HttpRequest> change_;
    bool delivered_ = false;
};

}  // namespace testing_support
