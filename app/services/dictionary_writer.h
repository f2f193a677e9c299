#pragma once

#include <QString>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace platform {
class UserDefaults;
}

namespace app {

// Read-change-write of dictionaries kept under keys of a settings store, from any thread,
// without losing a change when two threads write the same dictionary and without holding a lock
// while the store calls its observers.
//
// Changes are applied one at a time, in the order update() was called, each to a fresh read of
// the stored dictionary, by the thread that finds no other thread applying them: an update()
// made while another thread (or an observer called inside a write) applies changes is queued
// and applied by that thread before it returns. read() sees every change made before it, also
// the ones still queued. Store observers run on the applying thread, after each write.
class DictionaryWriter {
public:
    // Gets the dictionary (nullopt when the key holds none) and changes it; leaving nullopt
    // removes the key.
    using Change = std::function<void(std::optional<QVariantMap>& dictionary)>;

    explicit DictionaryWriter(platform::UserDefaults& store);
    DictionaryWriter(const DictionaryWriter&) = delete;
    DictionaryWriter& operator=(const DictionaryWriter&) = delete;

    // The dictionary under key once every change made so far is applied; nullopt when there is
    // none (a stored value of another kind counts as none).
    std::optional<QVariantMap> read(const QString& key) const;
    // Applies change to the dictionary under key and stores the whole dictionary back (or removes
    // the key). A change must set or remove fixed entries (applying it twice gives what applying
    // it once gives): read() applies waiting changes to what may already hold them.
    void update(const QString& key, Change change);

private:
    struct Pending {
        QString key;
        Change change;
    };
    // Callers hold mutex_.
    std::optional<QVariantMap> readLocked(const QString& key) const;

    platform::UserDefaults& store_;
    mutable std::mutex mutex_;
    std::deque<Pending> queued_;
    std::optional<Pending> applying_;  // taken from queued_, being written
    bool draining_ = false;            // a thread is applying changes
};

}  // namespace app
