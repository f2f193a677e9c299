#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// A way onto the thread of one QObject (the gate's target) that closes for good when the target
// is destroyed. Shared by the callbacks that use it; every function is safe from any thread.
// Work that cannot run any more is dropped, destroyed on the calling thread or with the target.
class ContextGate {
public:
    explicit ContextGate(QObject* target) : target_(target) {}
    ContextGate(const ContextGate&) = delete;
    ContextGate& operator=(const ContextGate&) = delete;

    // Runs work later on the target's thread, in the order posted (also when called there).
    void post(std::function<void()> work);
    // Runs work at once when called on the target's thread, otherwise like post(); as a
    // Qt::AutoConnection delivers a signal.
    void deliver(std::function<void()> work);
    // Called on the target's thread as it goes; nothing runs through the gate afterwards.
    void close();

private:
    std::mutex mutex_;
    QObject* target_;  // null once closed; posting happens under the mutex, so it stays valid
};

// A child of a context object that lives and dies with it. Destroyed (with the context, or
// earlier on the context's thread to end early), it first closes its gate, so that no callback
// reaches the context any more, and then releases what it keeps: observation tokens, observers.
// The gate's target is the guard itself; queued work not yet run is dropped with it.
// Make it on the context's thread.
class ContextGuard final : public QObject {
public:
    explicit ContextGuard(QObject* context);
    ~ContextGuard() override;

    // The guard for callbackOn() of this context, made on first use; call on the context's thread.
    static ContextGuard* of(QObject* context);

    const std::shared_ptr<ContextGate>& gate() const { return gate_; }
    // Keeps resource until the guard is destroyed, after the gate has closed.
    template <typename R>
    void keep(R resource) {
        kept_.push_back(std::make_shared<R>(std::move(resource)));
    }

private:
    std::shared_ptr<ContextGate> gate_;
    std::vector<std::shared_ptr<void>> kept_;
};

}  // namespace platform
