#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <cassert>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/qt/context_guard.h"

namespace platform {

// Runs f later on the context's thread (queued, also when called on that thread); dropped when the
// context is destroyed before it runs. Call it only while the context certainly exists: on the
// context's own thread, or while its owner keeps it alive. Code that calls back from another
// thread at some later time (an Engine completion, a queue's work) must not capture the context
// for this; hand it a callbackOn() instead.
template <typename F>
void runOn(QObject* context, F f) {
    QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
}

// A callable for code that calls back on any thread, at any time: each call runs f with copies of
// the arguments later on the context's thread, in the order of the calls, and nothing once the
// context is destroyed (calls after that, or still queued then, are dropped). The callable may
// outlive the context. Make it on the context's thread; f must be copyable.
//
//   engine.signIn(email, password, platform::callbackOn(this, [this](const SignInResult& r) { show(r); }));
template <typename F>
auto callbackOn(QObject* context, F f) {
    assert(context && context->thread() == QThread::currentThread() && "make callbackOn() on the context's thread");
    return [gate = ContextGuard::of(context)->gate(), f = std::move(f)](auto&&... args) {
        gate->post([f, ... copies = std::decay_t<decltype(args)>(std::forward<decltype(args)>(args))]() mutable {
            f(std::move(copies)...);
        });
    };
}

}  // namespace platform
