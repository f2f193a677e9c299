#pragma once

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/expected.h"
#include "platform/core/observable.h"

class QFileSystemWatcher;
class QTimer;

namespace platform {

// A persistent key -> value store in the shape of the system's user defaults, over QSettings with
// a registered JSON format: one file per suite at $XDG_CONFIG_HOME/<base bundle id>/<suite>.json.
// Values keep their kinds apart (bool, integer, real, string, date, data, array, dictionary):
// dates and byte arrays are written as tagged JSON objects. Suites are shared between processes
// (the application group suite is read by app and agent); synchronize() writes pending changes
// atomically and reads what other processes wrote. Safe to use from any thread.
// Writing: a set that changes nothing (an equal value, removing an absent key) writes nothing.
// Changes are written by synchronize(), or else together at most kDeferredWriteDelayMs after the
// first of them (through the main thread's event loop), when the object is destroyed, and for the
// shared suites when the application object goes (quitting, also on SIGTERM through the
// application's own shutdown).
// A file that is not valid JSON is moved aside (logged) and the suite starts empty.
//
// File format: one JSON object, key -> value, keys exactly as given (a "/" in a key is an
// ordinary character). Values: JSON booleans, integers (64-bit, read back as qint64), reals (always
// written with a fraction or exponent, read back as double), strings, arrays, objects, and the
// tagged objects {"$data": "<base64>"} (QByteArray), {"$date": "<ISO 8601 UTC with ms>"}
// (QDateTime), {"$real": "nan" | "inf" | "-inf"} and {"$dict": {...}} (a dictionary whose only key
// starts with "$"). Setting an invalid QVariant removes the key. Files are 0600 in a 0700 folder.
// Arrays, dictionaries and tagged objects nest at most kMaximumValueDepth levels inside a value
// (a "$dict" wrapper counts as a level), so that the reader, which refuses deeper files, reads
// back everything that was written.
//
// Observation: writes through this object are reported synchronously on the writing thread;
// changes that reach the file from elsewhere (another process such as the login agent, or another
// UserDefaults object on the same file) are reported on the main queue. See observe().
class UserDefaults {
public:
    // One change of one key; an invalid QVariant stands for "absent".
    struct Change {
        QString suite;
        QString key;
        QVariant oldValue;
        QVariant newValue;
    };
    using ChangeHandler = std::function<void(const Change&)>;

    enum class WriteError {
        unsupportedKind,  // the value (or an element of it) has no form in the file
        tooDeep,          // nested deeper than kMaximumValueDepth
    };
    static constexpr int kMaximumValueDepth = 255;
    static constexpr int kDeferredWriteDelayMs = 1000;

    // The standard suite (name = base bundle id). When first made it starts keeping the log's
    // debug switch (setDebugLogsEnabled) equal to its "DebugLogsEnabled" setting.
    static UserDefaults& standard();
    // One shared instance per name per process; its file is fixed when first asked for.
    static std::shared_ptr<UserDefaults> suite(const QString& name);

    // A suite of one's own; destroy it on the thread that made it (shared suites live until exit).
    explicit UserDefaults(const QString& suiteName);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    QVariant value(const QString& key) const;  // invalid QVariant when absent
    bool contains(const QString& key) const;
    // Values of other kinds than those above are converted when they have a form in the file (a
    // URL becomes text, a QDate a date, QJson* values their plain forms). A value with no such
    // form, or nested too deeply, is refused: logged, nothing stored, nothing reported, and the
    // error returned. An invalid QVariant removes the key.
    Status<WriteError> setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Calls handler for each change of key (observe) or of any key (observeAll) until the token
    // is released:
    // - setValue() and remove() through this object: synchronously on the writing thread, after
    //   the value is in place and with no lock held, for every call (also one that stores an equal
    //   value or removes an absent key);
    // - a change made by anyone else (another process writing the file, another object of this
    //   process on the same file): on the main queue, once per key whose value differs from what
    //   the observers last learned, when this object notices it: at every synchronize(), and
    //   through a watch on the file and its folder that starts with the first observation (when a
    //   QCoreApplication exists) and survives the file being replaced by rename.
    // Releasing the token (also inside the handler) ends the observation; it may outlive the suite.
    [[nodiscard]] ObservationToken observe(const QString& key, ChangeHandler handler);
    [[nodiscard]] ObservationToken observeAll(ChangeHandler handler);

    // The platform readings: numbers non-zero are true, strings "true"/"yes"/"1" are true.
    bool boolForKey(const QString& key) const;
    std::int64_t integerForKey(const QString& key) const;  // reals truncate; absent = 0
    double doubleForKey(const QString& key) const;
    std::optional<QString> stringForKey(const QString& key) const;  // strings, and numbers as text
    std::optional<QByteArray> dataForKey(const QString& key) const;
    std::optional<QDateTime> dateForKey(const QString& key) const;

    QVariantMap dictionaryRepresentation() const;
    // Writes pending changes and reloads; false when the file could not be written.
    bool synchronize();
    QString filePath() const;

    // Error text of the last load or save; empty when fine.
    QString lastError() const;

private:
    // Lets work queued on the main thread reach this object only while it exists: the destructor
    // clears owner under the mutex, and the queued work runs under it.
    struct Anchor {
        std::mutex mutex;
        UserDefaults* owner = nullptr;
    };
    // Identity of the file's current content as far as a stat shows it.
    struct FileStamp {
        bool exists = false;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        bool operator==(const FileStamp&) const = default;
    };

    void openSettingsLocked();
    void checkFileLocked();
    bool syncLocked();
    void fixPermissionsLocked();
    void scheduleAutoSyncLocked();
    void removeLocked(const QString& encoded);
    std::map<QString, QVariant> snapshotLocked() const;
    void postNoticedChanges(std::vector<Change> changes);
    void startWatching();
    void watchOnMainThread();
    void fileEventOnMainThread();
    void followDebugLogsSetting();
    static FileStamp stampOf(const QString& path);
    template <typename F>
    static void withOwner(const std::weak_ptr<Anchor>& anchor, F&& f);

    QString suiteName_;
    std::shared_ptr<ObserverList<const Change&>> observers_;
    std::shared_ptr<Anchor> anchor_;
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
    // Changes not yet written (escaped key -> value, nullopt = removal), replayed onto a fresh
    // QSettings after a failed write.
    std::map<QString, std::optional<QVariant>> pending_;
    QString path_;
    QString lastError_;
    // Changes are also written shortly after they are made, by a synchronize() from writeTimer_
    // on the main thread's event loop (when there is an application object); this context object
    // owns the timer and the file watcher.
    std::unique_ptr<QObject> mainContext_;
    QTimer* writeTimer_ = nullptr;  // a child of mainContext_
    bool autoSyncScheduled_ = false;
    bool watchRequested_ = false;
    // From the first observation on: the values as observers last learned them (escaped keys).
    std::optional<std::map<QString, QVariant>> known_;
    // Main thread only, under the anchor's mutex.
    QFileSystemWatcher* watcher_ = nullptr;
    FileStamp lastStamp_;
    // The standard suite's own observation of "DebugLogsEnabled".
    ObservationToken debugLogsFollower_;
};

}  // namespace platform
