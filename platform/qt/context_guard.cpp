#include "platform/qt/context_guard.h"

#include <QMetaObject>
#include <QThread>

#include <cassert>

namespace platform {

void ContextGate::post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    if (!target_) return;
    // Under the mutex: the target cannot finish closing the gate, so it is still alive here.
    QMetaObject::invokeMethod(target_, std::move(work), Qt::QueuedConnection);
}

void ContextGate::deliver(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (!target_) return;
        if (target_->thread() != QThread::currentThread()) {
            QMetaObject::invokeMethod(target_, std::move(work), Qt::QueuedConnection);
            return;
        }
    }
    // On the target's thread, which alone destroys it: it outlives this call's start.
    work();
}

void ContextGate::close() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
}

ContextGuard::ContextGuard(QObject* context) : QObject(context), gate_(std::make_shared<ContextGate>(this)) {
    assert(context && context->thread() == QThread::currentThread() && "make a ContextGuard on its context's thread");
}

ContextGuard::~ContextGuard() {
    gate_->close();
    kept_.clear();
}

ContextGuard* ContextGuard::of(QObject* context) {
    static const QString kName = QStringLiteral("platform.callbacks");
    for (QObject* child : context->children()) {
        if (auto* existing = dynamic_cast<ContextGuard*>(child); existing && existing->objectName() == kName) return existing;
    }
    auto* guard = new ContextGuard(context);  // owned by context
    guard->setObjectName(kName);
    return guard;
}

}  // namespace platform
