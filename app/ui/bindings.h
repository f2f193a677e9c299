#pragma once

#include <QMetaProperty>
#include <QObject>
#include <QVariant>

#include <functional>
#include <memory>

#include "app/services/key_value_observable.h"
#include "platform/core/observable.h"
#include "platform/qt/context_guard.h"

namespace app::ui {

// Widget state bound to an observable value with one call. The binding is a child of the widget:
// it lives and dies with the screen (destroy the returned object to end it earlier). The widget's
// property takes the current value at once and every later value on the widget's thread (changes
// made on other threads are queued there). With write-back, a user change of the property (its
// notify signal) is handed to writeBack; the property changes the binding makes itself are not.
class Binding final : public QObject {
    Q_OBJECT

public:
    using WriteBack = std::function<void(const QVariant& value)>;

    Binding(QObject* target, const char* property, WriteBack writeBack);
    // Sets the property (no write-back for this change).
    void apply(const QVariant& value);
    const std::shared_ptr<platform::ContextGate>& gate() const { return guard_->gate(); }
    template <typename R>
    void keep(R resource) {
        guard_->keep(std::move(resource));
    }

private slots:
    void propertyChanged();

private:
    QObject* target_;
    QMetaProperty property_;
    WriteBack writeBack_;
    platform::ContextGuard* guard_;  // child: closes the gate before the kept tokens go
    bool applying_ = false;
};

// Binds property of target to observable; with writeBack, user changes go back through it
// (usually observable.set()).
template <typename T>
Binding* bind(QObject* target, const char* property, platform::Observable<T>& observable,
              std::function<void(const T&)> writeBack = {}) {
    Binding::WriteBack back;
    if (writeBack) back = [writeBack](const QVariant& value) { writeBack(value.value<T>()); };
    auto* binding = new Binding(target, property, std::move(back));  // owned by target
    binding->apply(QVariant::fromValue(observable.get()));
    binding->keep(observable.observe([gate = binding->gate(), binding](const T&, const T& newValue) {
        gate->deliver([binding, newValue] { binding->apply(QVariant::fromValue(newValue)); });
    }));
    return binding;
}

// Binds property of target to keyPath of source (the settings store, a model); with writeBack,
// user changes go back through it.
Binding* bind(QObject* target, const char* property, KeyValueObservable& source, const QString& keyPath,
              Binding::WriteBack writeBack = {});

}  // namespace app::ui
