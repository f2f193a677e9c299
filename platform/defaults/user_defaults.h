#pragma once

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QVariant>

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
class UserDefaults {
public:
    static UserDefaults& standard();  // suite = base bundle id
    static std::shared_ptr<UserDefaults> suite(const QString& name);

    explicit UserDefaults(const QString& suiteName);
    ~UserDefaults();

    QVariant value(const QString& key) const;  // invalid QVariant when absent
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // The platform readings: numbers non-zero are true, strings "true"/"yes"/"1" are true.
    bool boolForKey(const QString& key) const;
    std::int64_t integerForKey(const QString& key) const;  // reals truncate; absent = 0
    double doubleForKey(const QString& key) const;
    std::optional<QString> stringForKey(const QString& key) const;
    std::optional<QByteArray> dataForKey(const QString& key) const;
    std::optional<QDateTime> dateForKey(const QString& key) const;

    QVariantMap dictionaryRepresentation() const;
    // Writes pending changes and reloads; false when the file could not be written.
    bool synchronize();
    QString filePath() const;

    // Error text of the last load or save; empty when fine.
    QString lastError() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<QSettings> settings_;
    QString lastError_;
};

}  // namespace platform
