/*
 * Splits requests between two paths: send() either passes a request to the wrapped transport or
 * stores its completion and queue, and shutdown() later answers the stored ones as cancelled
 * before shutting the wrapped transport down.
 */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/http/http_transport.h"

namespace gallery {

// Keeps the requests that held() picks unanswered, as a slow service does, and hands every other
// request on. The kept requests end, cancelled, with the transport.
class HeldTransport final : public platform::HttpTransport {
public:
    HeldTransport(std::shared_ptr<platform::HttpTransport> next, std::function<bool(const platform::HttpRequest&)> held)
        : next_(std::move(next)), held_(std::move(held)) {}
    ~HeldTransport() override { shutdown(); }

    platform::HttpTask send(const platform::HttpRequest& request, platform::HttpCompletion completion,
                            platform::DispatchQueuePtr queue = nullptr) override {
        // The predicate runs before the lock is taken, on the sender's thread, so it may be called
        // from several threads at once.
        if (!held_(request)) return next_->send(request, std::move(completion), std::move(queue));
        std::lock_guard lock(mutex_);
        kept_.emplace_back(std::move(completion), std::move(queue));
        return {};
    }
    void shutdown() override {
        std::vector<std::pair<platform::HttpCompletion, platform::DispatchQueuePtr>> kept;
        {
            std::lock_guard lock(mutex_);
            // Swapping under the lock empties kept_, so a second shutdown(), such as the
            // destructor's after an explicit one, cancels nothing twice. The completions then run
            // with mutex_ free; one that called send() again from within deliver() would otherwise
            // deadlock.
            kept.swap(kept_);
        }
        for (const auto& [completion, queue] : kept) {
            deliver(completion, platform::HttpResult::fromError(platform::HttpError::Code::cancelled, QStringLiteral("gallery")), queue);
        }
        // next_ is shared, so its other holders find it shut down too.
        next_->shutdown();
    }

private:
    std::shared_ptr<platform::HttpTransport> next_;
    std::function<bool(const platform::HttpRequest&)> held_;
    std::mutex mutex_;
    std::vector<std::pair<platform::HttpCompletion, platform::DispatchQueuePtr>> kept_;
};

}  // namespace gallery
