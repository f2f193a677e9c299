#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>

#include "common/executor.h"
#include "common/observer.h"
#include "platform/core/observable.h"
#include "platform/defaults/user_defaults.h"
#include "platform/notifications/notification_center.h"
#include "platform/qt/context_guard.h"

// Observation by a QObject that is not held by a shared_ptr. Each observe() makes a ContextGuard
// child of the context that owns the subscription, so the subscription lives exactly as long as
// the context (destroy the returned guard on the context's thread to end it earlier). Callbacks
// reach the handler only on the context's thread: at once when the change happens there, queued
// when it happens on another thread, and never once the context is destroyed (queued ones are
// dropped). Call observe() on the context's thread. As with a direct Qt connection, a change that
// the context's own destructor makes on its thread is still delivered while the guard exists;
// destroy the guard first in such a destructor.
namespace platform {

// A notification of the centre by name (object == nullptr: from any sender). The centre must
// outlive the context (the default centre lives for the whole process).
ContextGuard* observe(QObject* context, NotificationCenter& center, const std::string& name,
                      std::function<void(const Notification&)> handler, const void* object = nullptr);

// One key of a suite (UserDefaults::observe); the suite may go first.
ContextGuard* observe(QObject* context, UserDefaults& defaults, const QString& key, UserDefaults::ChangeHandler handler);

// An Observable (with initial, the first call happens before observe() returns); it may go first.
template <typename T>
ContextGuard* observe(QObject* context, Observable<T>& observable, typename Observable<T>::Handler handler,
                      bool initial = false) {
    auto* guard = new ContextGuard(context);  // owned by context
    auto shared = std::make_shared<typename Observable<T>::Handler>(std::move(handler));
    guard->keep(observable.observe(
        [gate = guard->gate(), shared](const T& oldValue, const T& newValue) {
            gate->deliver([shared, oldValue, newValue] { (*shared)(oldValue, newValue); });
        },
        initial));
    return guard;
}

// An observer of a shared::ObservationHandler. The list holds observers weakly; the guard holds
// this one, so the observer lives as long as the context and may refer to it by a plain pointer.
// Its calls are always queued to the context's thread (the list hands them to an executor, which
// runs work later), also when the list notifies on that thread.
template <typename T>
ContextGuard* observe(QObject* context, shared::ObservationHandler<T>& handler, std::type_identity_t<std::shared_ptr<T>> observer) {
    class GateExecutor final : public shared::Executor {
    public:
        explicit GateExecutor(std::shared_ptr<ContextGate> gate) : gate_(std::move(gate)) {}
        void async(std::function<void()> work) override { gate_->post(std::move(work)); }

    private:
        std::shared_ptr<ContextGate> gate_;
    };
    auto* guard = new ContextGuard(context);  // owned by context
    handler.addObserver(observer, std::make_shared<GateExecutor>(guard->gate()));
    guard->keep(std::move(observer));
    return guard;
}

}  // namespace platform
