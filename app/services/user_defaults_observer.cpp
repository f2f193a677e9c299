#include "app/services/user_defaults_observer.h"

#include "app/services/settings.h"

namespace app {

UserDefaultsObserver::UserDefaultsObserver() : UserDefaultsObserver(Settings::standard()) {}

UserDefaultsObserver::UserDefaultsObserver(Settings& settings) : settings_(settings) {}

UserDefaultsObserver::~UserDefaultsObserver() {
    std::map<QString, Entry> entries;
    {
        std::lock_guard lock(table_->mutex);
        entries.swap(table_->entries);
    }
    // The registrations end here, outside the lock.
}

void UserDefaultsObserver::setObserver(const QString& keyPath, Handler handler) {
    Entry entry;
    entry.handler = std::make_shared<const Handler>(std::move(handler));
    const QString prefix = QString::fromLatin1(kStandardUserDefaultsKeyPathPrefix);
    if (keyPath.startsWith(prefix) && keyPath.size() > prefix.size()) {
        // Calls whatever handler the table holds for the key path when the change comes, and only
        // while this registration is the key path's current one: a replaced registration that
        // has not ended yet stays silent.
        entry.registration = settings_.observeKeyPath(
            keyPath.mid(prefix.size()),
            [weakTable = std::weak_ptr<Table>(table_), keyPath, handler = entry.handler](const QVariant& oldValue,
                                                                                        const QVariant& newValue) {
                auto table = weakTable.lock();
                if (!table) return;
                std::shared_ptr<const Handler> current;
                {
                    std::lock_guard lock(table->mutex);
                    auto it = table->entries.find(keyPath);
                    if (it == table->entries.end() || it->second.handler != handler) return;
                    current = it->second.handler;
                }
                (*current)(oldValue, newValue);
            });
    }
    Entry replaced;
    {
        std::lock_guard lock(table_->mutex);
        Entry& slot = table_->entries[keyPath];
        replaced = std::move(slot);
        slot = std::move(entry);
    }
}

void UserDefaultsObserver::removeObserver(const QString& keyPath) {
    Entry removed;
    {
        std::lock_guard lock(table_->mutex);
        auto it = table_->entries.find(keyPath);
        if (it == table_->entries.end()) return;
        removed = std::move(it->second);
        table_->entries.erase(it);
    }
}

}  // namespace app
