#pragma once

#include <QObject>

#include <memory>
#include <utility>

#include "platform/qt/run_on.h"

namespace platform {

// A context on the main thread for a class that is no QObject (held through std::shared_ptr and
// possibly released on a worker) and whose answers run exactly once on the main thread, also
// after the class is released. The class keeps the context, and the runOn() below keeps it for
// each answer until that answer has run, so work posted through it is never dropped while the
// application runs. It is destroyed on the main thread: at once when the last holder lets go
// there, otherwise at the main thread's next turn. Make it on any thread.
std::shared_ptr<QObject> makeSharedContext();

// Runs f later on the shared context's thread (as runOn() above), keeping the context alive until
// then; from any thread.
template <typename F>
void runOn(std::shared_ptr<QObject> context, F f) {
    QObject* target = context.get();
    runOn(target, [context = std::move(context), f = std::move(f)]() mutable { f(); });
}

}  // namespace platform
