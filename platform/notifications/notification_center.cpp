/*
 * Delivers named notifications: post() copies the matching entries under the mutex, then calls or
 * queues each handler with the mutex free, in ascending token order, which is the order of
 * registration. Just before a handler is called its token is looked up again, so an observer
 * removed since the copy is skipped, and one added meanwhile waits for the next post.
 */
#include "platform/notifications/notification_center.h"

#include <vector>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // lives for the whole process
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Handler handler,
                                                          DispatchQueuePtr queue, const void* object) {
    std::lock_guard lock(mutex_);
    Token token = next_++;
    // The handler is shared, so the copies post() makes keep it alive while it runs, even when it
    // removes its own token.
    entries_.emplace(token, Entry{name, object, std::move(queue), std::make_shared<Handler>(std::move(handler))});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    entries_.erase(token);
}

void NotificationCenter::post(const std::string& name, const void* object, const QVariantMap& userInfo) {
    std::vector<std::pair<Token, Entry>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, entry] : entries_) {
            if (entry.name == name && (entry.object == nullptr || entry.object == object)) matching.emplace_back(token, entry);
        }
    }
    Notification note{name, object, userInfo};
    for (auto& [token, entry] : matching) {
        if (entry.queue) {
            // The closure carries a copy of the note, whose object stays a bare pointer.
            entry.queue->async([this, token = token, handler = entry.handler, note] {
                bool live;
                {
                    std::lock_guard lock(mutex_);
                    live = entries_.count(token) != 0;
                }
                if (live) (*handler)(note);
            });
        } else {
            bool live;
            {
                std::lock_guard lock(mutex_);
                live = entries_.count(token) != 0;
            }
            if (live) (*entry.handler)(note);
        }
    }
}

}  // namespace platform
