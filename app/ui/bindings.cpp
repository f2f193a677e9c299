/*
 * Couples a QObject property to an observed value. bind() creates the Binding, applies the current
 * value, then subscribes, so later values pass through the guard's gate to apply(). In the other
 * direction the notify signal leads through propertyChanged() to the write-back.
 */
#include "app/ui/bindings.h"

#include <QMetaMethod>

namespace app::ui {

Binding::Binding(QObject* target, const char* property, WriteBack writeBack)
    : QObject(target), target_(target), writeBack_(std::move(writeBack)), guard_(new platform::ContextGuard(this)) {
    const QMetaObject* meta = target->metaObject();
    property_ = meta->property(meta->indexOfProperty(property));
    Q_ASSERT_X(property_.isValid(), "bind", "the target has no such property");
    // Without a write-back or a notify signal nothing is connected, and values flow only towards
    // the target.
    if (writeBack_ && property_.hasNotifySignal()) {
        const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("propertyChanged()"));
        connect(target, property_.notifySignal(), this, slot);
    }
}

void Binding::apply(const QVariant& value) {
    applying_ = true;
    // A notify signal emitted inside this write reaches propertyChanged() while applying_ is still
    // true, so it is dropped there.
    property_.write(target_, value);
    applying_ = false;
}

void Binding::propertyChanged() {
    if (applying_ || !writeBack_) return;
    writeBack_(property_.read(target_));
}

Binding* bind(QObject* target, const char* property, KeyValueObservable& source, const QString& keyPath,
              Binding::WriteBack writeBack) {
    auto* binding = new Binding(target, property, std::move(writeBack));  // owned by target
    binding->apply(source.valueForKeyPath(keyPath));
    binding->keep(source.observeKeyPath(keyPath, [gate = binding->gate(), binding](const QVariant&, const QVariant& newValue) {
        gate->deliver([binding, newValue] { binding->apply(newValue); });
    }));
    return binding;
}

}  // namespace app::ui
