#pragma once

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// A persistent key -> value store in the shape of the system's user defaults, over QSettings with
// a registered JSON format: one file per suite at $XDG_CONFIG_HOME/<base bundle id>/<suite>.json.
// Values keep their kinds apart (bool, integer, real, string, date, data, array, dictionary):
// dates and byte arrays are written as tagged JSON objects. Suites are shared between processes
// (the application group suite is read by app and agent); synchronize() writes pending changes
// atomically and reads what other processes wrote. Safe to use from any thread.
// A file that is not valid JSON is moved aside (logged) and the suite starts empty.
//
// File format: one JSON object, key -> value, keys exactly as given (a "/" in a key is an
// ordinary character). Values: JSON booleans, integers (64-bit, read back as qint64), reals (always
// written with a fraction or exponent, read back as double), strings, arrays, objects, and the
// tagged objects {"$data": "<base64>"} (QByteArray), {"$date": "<ISO 8601 UTC with ms>"}
// (QDateTime), {"$real": "nan" | "inf" | "-inf"} and {"$dict": {...}} (a dictionary whose only key
// starts with "$"). Setting an invalid QVariant removes the key. Files are 0600 in a 0700 folder.
class UserDefaults {
public:
    static UserDefaults& standard();  // suite = base bundle id
    // One shared instance per name per process; its file is fixed when first asked for.
    static std::shared_ptr<UserDefaults> suite(const QString& name);

    // A suite of one's own; destroy it on the thread that made it (shared suites live until exit).
    explicit UserDefaults(const QString& suiteName);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    QVariant value(const QString& key) const;  // invalid QVariant when absent
    bool contains(const QString& key) const;
    // Values of other kinds than those above are converted to text when they can be, else refused
    // (logged). An invalid QVariant removes the key.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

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
    void openSettingsLocked();
    void checkFileLocked();
    bool syncLocked();
    void fixPermissionsLocked();
    void scheduleAutoSyncLocked();

    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
    // Changes not yet written (escaped key -> value, nullopt = removal), replayed onto a fresh
    // QSettings after a failed write.
    std::map<QString, std::optional<QVariant>> pending_;
    QString path_;
    QString lastError_;
    // Changes are also written shortly after they are made, by a synchronize() queued on the main
    // thread's event loop (when there is an application object) through this context object.
    std::unique_ptr<QObject> autoSync_;
    bool autoSyncScheduled_ = false;
};

}  // namespace platform
