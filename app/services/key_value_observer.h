#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>

#include "app/services/key_value_observable.h"
#include "platform/core/observable.h"

namespace app {

// What one call of a CWKeyValueObserver handler reports. A value that was not asked for, or
// that does not exist, is an invalid QVariant.
struct KeyValueChange {
    QVariant oldValue;
    QVariant newValue;
};

// A token that watches one key path of one object and calls one handler, from its making until
// invalidate() or its destruction. Its owner keeps it (as a std::unique_ptr member) for as long as
// it wants to hear of changes.
//
// The handler runs synchronously on the thread that made the change, after the change, with no
// lock held; it may invalidate or destroy its own token. Once invalidate() has returned, no new
// call starts (one already under way on another thread still finishes). The token never touches
// the observed object after invalidate(), and it may outlive it: a platform::Observable or a
// KeyValueObservable must outlive only the making of the token; for a QObject the token notices
// its destruction.
class CWKeyValueObserver {
public:
    enum Option : unsigned {
        New = 0x1,      // report the new value
        Old = 0x2,      // report the old value
        Initial = 0x4,  // call the handler once before the token is returned, with the current
                        // value as the new value (when New is given) and no old value
    };
    using Handler = std::function<void(const QString& keyPath, const KeyValueChange& change)>;

    // nullptr when the object, the key path or the handler is missing, or the object cannot
    // observe the key path.
    static std::unique_ptr<CWKeyValueObserver> observe(KeyValueObservable* object, const QString& keyPath, unsigned options,
                                                       Handler handler);
    // A Qt property with a NOTIFY signal, by name; nullptr for an unknown property or one without
    // a NOTIFY signal. The handler runs on the thread that emits the signal, and reads the new
    // value there; the old value is the one read at the previous call (or at the making). Make,
    // invalidate and destroy the token on the object's thread.
    static std::unique_ptr<CWKeyValueObserver> observe(QObject* object, const QString& propertyName, unsigned options,
                                                       Handler handler);
    // A platform::Observable; the key path reported is empty. T must be known to QVariant.
    template <typename T>
    static std::unique_ptr<CWKeyValueObserver> observe(platform::Observable<T>& observable, unsigned options, Handler handler) {
        Source source;
        source.current = [&observable] { return QVariant::fromValue(observable.get()); };
        source.subscribe = [&observable](KeyValueObservable::ChangeHandler changed) {
            return observable.observe(
                [changed = std::move(changed)](const T& oldValue, const T& newValue) {
                    changed(QVariant::fromValue(oldValue), QVariant::fromValue(newValue));
                });
        };
        return make(std::move(source), QString(), options, std::move(handler));
    }

    ~CWKeyValueObserver();
    CWKeyValueObserver(const CWKeyValueObserver&) = delete;
    CWKeyValueObserver& operator=(const CWKeyValueObserver&) = delete;

    // Ends the observation; later calls do nothing.
    void invalidate();
    bool isValid() const;
    QString keyPath() const;  // empty once invalidated

private:
    struct Source {
        std::function<QVariant()> current;  // used only while the token is made
        std::function<platform::ObservationToken(KeyValueObservable::ChangeHandler)> subscribe;
    };
    struct Core;

    static std::unique_ptr<CWKeyValueObserver> make(Source source, const QString& keyPath, unsigned options, Handler handler);
    CWKeyValueObserver() = default;

    std::shared_ptr<Core> core_;
    std::mutex registrationMutex_;
    platform::ObservationToken registration_;
};

}  // namespace app
