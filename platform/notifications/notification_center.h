#pragma once

#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/dispatch/dispatch_queue.h"

namespace platform {

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender, compared by identity only
    QVariantMap userInfo;
};

// In-process notifications by name. post() calls every matching observer synchronously on the
// posting thread, or through the observer's queue when it registered with one. Observers are
// called outside the centre's lock, so they may add or remove observers while being called.
class NotificationCenter {
public:
    using Token = std::uint64_t;
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // object == nullptr observes every sender.
    Token addObserver(const std::string& name, Handler handler, DispatchQueuePtr queue = nullptr,
                      const void* object = nullptr);
    void removeObserver(Token token);
    void post(const std::string& name, const void* object = nullptr, const QVariantMap& userInfo = {});

private:
    struct Entry {
        std::string name;
        const void* object;
        DispatchQueuePtr queue;
        std::shared_ptr<Handler> handler;
    };
    std::mutex mutex_;
    std::map<Token, Entry> entries_;
    Token next_ = 1;
};

// Removes its observation when destroyed.
class NotificationObservation {
public:
    NotificationObservation() = default;
    NotificationObservation(NotificationCenter& center, NotificationCenter::Token token) : center_(&center), token_(token) {}
    NotificationObservation(NotificationObservation&& other) noexcept { *this = std::move(other); }
    NotificationObservation& operator=(NotificationObservation&& other) noexcept {
        if (this != &other) {
            reset();
            center_ = other.center_;
            token_ = other.token_;
            other.center_ = nullptr;
        }
        return *this;
    }
    ~NotificationObservation() { reset(); }
    void reset() {
        if (center_) center_->removeObserver(token_);
        center_ = nullptr;
    }

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::Token token_ = 0;
};

}  // namespace platform
