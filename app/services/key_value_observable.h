#pragma once

#include <QString>
#include <QVariant>

#include <functional>

#include "platform/core/observable.h"

namespace app {

// Something whose values can be watched by key path, such as the settings store. An invalid
// QVariant stands for "no value".
class KeyValueObservable {
public:
    using ChangeHandler = std::function<void(const QVariant& oldValue, const QVariant& newValue)>;

    virtual ~KeyValueObservable() = default;

    // The current value at keyPath; invalid when there is none.
    virtual QVariant valueForKeyPath(const QString& keyPath) const = 0;
    // Calls handler after every change at keyPath, synchronously on the changing thread, with no
    // lock held, until the token is released (see platform::ObservationToken). An empty token
    // when keyPath cannot be observed here.
    [[nodiscard]] virtual platform::ObservationToken observeKeyPath(const QString& keyPath, ChangeHandler handler) = 0;
};

}  // namespace app
