#include "app/services/dictionary_writer.h"

#include "platform/defaults/user_defaults.h"

namespace app {

namespace {

std::optional<QVariantMap> storedDictionary(const platform::UserDefaults& store, const QString& key) {
    const QVariant value = store.value(key);
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return value.toMap();
}

}  // namespace

DictionaryWriter::DictionaryWriter(platform::UserDefaults& store) : store_(store) {}

std::optional<QVariantMap> DictionaryWriter::read(const QString& key) const {
    std::lock_guard lock(mutex_);
    return readLocked(key);
}

std::optional<QVariantMap> DictionaryWriter::readLocked(const QString& key) const {
    // Reading the store calls no observer, so it happens under the lock: every change that can
    // have reached the store is then still in applying_ or queued_, and applying it again to the
    // stored dictionary gives the same result.
    std::optional<QVariantMap> dictionary = storedDictionary(store_, key);
    auto apply = [&](const Pending& pending) {
        if (pending.key == key) pending.change(dictionary);
    };
    if (applying_) apply(*applying_);
    for (const Pending& pending : queued_) apply(pending);
    return dictionary;
}

void DictionaryWriter::update(const QString& key, Change change) {
    std::unique_lock lock(mutex_);
    queued_.push_back({key, std::move(change)});
    if (draining_) return;
    draining_ = true;
    while (!queued_.empty()) {
        applying_ = std::move(queued_.front());
        queued_.pop_front();
        std::optional<QVariantMap> dictionary = storedDictionary(store_, applying_->key);
        applying_->change(dictionary);
        const QString target = applying_->key;
        lock.unlock();
        if (dictionary) {
            // The store refuses (and logs) a value it cannot keep; the change is then dropped.
            (void)store_.setValue(target, *dictionary);
        } else {
            store_.remove(target);
        }
        lock.lock();
        applying_.reset();
    }
    draining_ = false;
}

}  // namespace app
