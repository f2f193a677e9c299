#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "platform/core/observable.h"

namespace app {

class Settings;

// Watches several settings at once, one handler per key path. A key path is
// "standardUserDefaults." followed by a property name of Settings (for example
// "standardUserDefaults.statisticEnabled"); the handler gets the old and the new value as that
// property's getter reads them (see Settings), synchronously on the thread that changed the
// setting, before its setter returns, with no lock held. A handler may set or remove any key
// path, its own too, while it runs; a removed key path gets no later call. Destroying the
// observer ends every observation. A key path without the prefix is never called.
class UserDefaultsObserver {
public:
    using Handler = std::function<void(const QVariant& oldValue, const QVariant& newValue)>;

    UserDefaultsObserver();  // over Settings::standard()
    explicit UserDefaultsObserver(Settings& settings);
    ~UserDefaultsObserver();
    UserDefaultsObserver(const UserDefaultsObserver&) = delete;
    UserDefaultsObserver& operator=(const UserDefaultsObserver&) = delete;

    // Replaces a handler set before for the same key path.
    void setObserver(const QString& keyPath, Handler handler);
    // Does nothing for a key path that has no handler.
    void removeObserver(const QString& keyPath);

private:
    struct Entry {
        std::shared_ptr<const Handler> handler;
        platform::ObservationToken registration;
    };
    // Shared with the registrations, which may still run on another thread as the observer goes.
    struct Table {
        std::mutex mutex;
        std::map<QString, Entry> entries;
    };

    Settings& settings_;
    std::shared_ptr<Table> table_ = std::make_shared<Table>();
};

}  // namespace app
