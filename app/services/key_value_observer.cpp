/*
 * Gives different kinds of change source one token type: each observe() packs its object into a
 * Source, with a way to read the current value and a way to subscribe, and make() does the rest.
 * Changes travel from the source's callback to Core::deliver(), which calls the user's handler.
 * The token and the callback share the Core, so a callback that arrives late finds a cleared
 * handler instead of a destroyed token. Ending a token clears the handler first and drops the
 * subscription second.
 */
#include "app/services/key_value_observer.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QPointer>
#include <QThread>

#include <cassert>

namespace app {

namespace {

// Turns a property's NOTIFY signal into (old, new) calls. Connected directly, so it runs on the
// emitting thread; it keeps the value read at the previous call as the next old value.
class PropertyRelay final : public QObject {
    Q_OBJECT
public:
    // Reading the property here gives the first change its old value.
    PropertyRelay(QObject* object, QMetaProperty property, KeyValueObservable::ChangeHandler handler)
        : object_(object), property_(property), last_(property.read(object)), handler_(std::move(handler)) {}

    bool connectTo() {
        // The notify signal is known only at run time, as a QMetaMethod, and connecting one needs
        // the slot as a QMetaMethod too, hence the lookup by signature; renaming the slot means
        // changing this string.
        const int slot = metaObject()->indexOfSlot("propertyChanged()");
        connection_ = QObject::connect(object_, property_.notifySignal(), this, metaObject()->method(slot), Qt::DirectConnection);
        return static_cast<bool>(connection_);
    }
    void disconnectFrom() { QObject::disconnect(connection_); }

public Q_SLOTS:
    void propertyChanged() {
        QObject* object = object_.data();
        if (!object) return;
        QVariant now = property_.read(object);
        // Replaced before the handler runs, so a handler that sets the property again gets the
        // right pair: going from 1 to 2 to 3, the nested call reports old 2 and new 3.
        QVariant old = std::exchange(last_, now);
        // The handler may end the observation, which deletes this relay: call a copy and touch no
        // member afterwards (Qt allows a receiver to be deleted inside its own slot).
        const auto handler = handler_;
        handler(old, now);
    }

private:
    QPointer<QObject> object_;
    QMetaProperty property_;
    QVariant last_;
    KeyValueObservable::ChangeHandler handler_;
    QMetaObject::Connection connection_;
};

}  // namespace

struct CWKeyValueObserver::Core {
    std::mutex mutex;
    std::shared_ptr<const Handler> handler;  // null once invalidated
    QString keyPath;
    unsigned options = 0;

    // Copies the state under the lock and calls without it, because the handler may call
    // invalidate() or keyPath(), which lock the same mutex.
    void deliver(const QVariant& oldValue, const QVariant& newValue, bool initial) {
        std::shared_ptr<const Handler> current;
        QString path;
        unsigned asked = 0;
        {
            std::lock_guard lock(mutex);
            current = handler;
            path = keyPath;
            asked = options;
        }
        if (!current) return;
        KeyValueChange change;
        if ((asked & Old) && !initial) change.oldValue = oldValue;
        if (asked & New) change.newValue = newValue;
        // The copy keeps the handler alive while it runs, also when it ends its own token.
        (*current)(path, change);
    }
};

// The core is filled before subscribing, since a change may arrive as soon as the subscription
// exists. If subscribing fails, the half-made token is dropped and the caller gets nullptr.
std::unique_ptr<CWKeyValueObserver> CWKeyValueObserver::make(Source source, const QString& keyPath, unsigned options, Handler handler) {
    if (!handler) return nullptr;
    std::unique_ptr<CWKeyValueObserver> observer(new CWKeyValueObserver());
    observer->core_ = std::make_shared<Core>();
    observer->core_->handler = std::make_shared<const Handler>(std::move(handler));
    observer->core_->keyPath = keyPath;
    observer->core_->options = options;
    platform::ObservationToken registration =
        source.subscribe([core = observer->core_](const QVariant& oldValue, const QVariant& newValue) {
            core->deliver(oldValue, newValue, false);
        });
    if (!registration) return nullptr;
    {
        std::lock_guard lock(observer->registrationMutex_);
        observer->registration_ = std::move(registration);
    }
    // Read after subscribing, so a change made in between is not lost.
    if (options & Initial) observer->core_->deliver(QVariant(), source.current(), true);
    return observer;
}

std::unique_ptr<CWKeyValueObserver> CWKeyValueObserver::observe(KeyValueObservable* object, const QString& keyPath,
                                                                unsigned options, Handler handler) {
    if (!object || keyPath.isEmpty()) return nullptr;
    Source source;
    source.current = [object, keyPath] { return object->valueForKeyPath(keyPath); };
    source.subscribe = [object, keyPath](KeyValueObservable::ChangeHandler changed) {
        return object->observeKeyPath(keyPath, std::move(changed));
    };
    return make(std::move(source), keyPath, options, std::move(handler));
}

std::unique_ptr<CWKeyValueObserver> CWKeyValueObserver::observe(QObject* object, const QString& propertyName, unsigned options,
                                                                Handler handler) {
    if (!object || propertyName.isEmpty()) return nullptr;
    assert(object->thread() == QThread::currentThread() && "observe a QObject on its own thread");
    const QMetaObject* meta = object->metaObject();
    // Dynamic properties are not in the meta-object, so they count as unknown here.
    const int index = meta->indexOfProperty(propertyName.toUtf8().constData());
    if (index < 0) return nullptr;
    const QMetaProperty property = meta->property(index);
    if (!property.hasNotifySignal()) return nullptr;
    QPointer<QObject> guarded(object);
    Source source;
    source.current = [guarded, property] { return guarded ? property.read(guarded.data()) : QVariant(); };
    source.subscribe = [object, property](KeyValueObservable::ChangeHandler changed) {
        // The closure in the returned token holds the relay; without it the relay would die on
        // return, and its connection with it.
        auto relay = std::make_shared<PropertyRelay>(object, property, std::move(changed));
        if (!relay->connectTo()) return platform::ObservationToken();
        return platform::ObservationToken([relay] { relay->disconnectFrom(); });
    };
    return make(std::move(source), propertyName, options, std::move(handler));
}

CWKeyValueObserver::~CWKeyValueObserver() { invalidate(); }

void CWKeyValueObserver::invalidate() {
    if (!core_) return;
    {
        std::lock_guard lock(core_->mutex);
        core_->handler.reset();
        core_->keyPath.clear();
    }
    platform::ObservationToken registration;
    {
        std::lock_guard lock(registrationMutex_);
        // Moved out under the lock and released after it, so no lock is held while the source's
        // unsubscribe code runs.
        registration = std::move(registration_);
    }
    registration.reset();
}

bool CWKeyValueObserver::isValid() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return static_cast<bool>(core_->handler);
}

QString CWKeyValueObserver::keyPath() const {
    if (!core_) return {};
    std::lock_guard lock(core_->mutex);
    return core_->keyPath;
}

}  // namespace app

#include "key_value_observer.moc"
