/*
 * Both overloads wrap the handler in a shared_ptr and register a callback that holds only the gate
 * and that handler, never the context, so a late call meets a closed gate instead of a dangling
 * pointer.
 */
#include "platform/qt/observe.h"

namespace platform {

ContextGuard* observe(QObject* context, NotificationCenter& center, const std::string& name,
                      std::function<void(const Notification&)> handler, const void* object) {
    auto* guard = new ContextGuard(context);  // owned by context
    // Shared so that each queued delivery copies a pointer, not the handler, and a handler with
    // state keeps one state across calls.
    auto shared = std::make_shared<std::function<void(const Notification&)>>(std::move(handler));
    const NotificationCenter::Token token = center.addObserver(
        name,
        [gate = guard->gate(), shared](const Notification& note) { gate->deliver([shared, note] { (*shared)(note); }); },
        nullptr, object);
    guard->keep(NotificationObservation(center, token));
    return guard;
}

ContextGuard* observe(QObject* context, UserDefaults& defaults, const QString& key, UserDefaults::ChangeHandler handler) {
    auto* guard = new ContextGuard(context);  // owned by context
    auto shared = std::make_shared<UserDefaults::ChangeHandler>(std::move(handler));
    guard->keep(defaults.observe(
        key, [gate = guard->gate(), shared](const UserDefaults::Change& change) { gate->deliver([shared, change] { (*shared)(change); }); }));
    return guard;
}

}  // namespace platform
