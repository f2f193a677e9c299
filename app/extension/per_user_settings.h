#pragma once

#include <QString>
#include <QVariant>

namespace app {

// The settings of the signed-in account (one dictionary per account in the standard settings
// store). The application's per-user settings implement it.
class PerUserSettings {
public:
    virtual ~PerUserSettings() = default;

    // Safe from any thread. The current account's value under key; an invalid QVariant when the
    // key is absent or nobody is signed in.
    virtual QVariant value(const QString& key) const = 0;
    // Safe from any thread. Stores the value for the current account, an invalid QVariant
    // removing the key; dropped when nobody is signed in.
    virtual void setValue(const QString& key, const QVariant& value) = 0;
};

}  // namespace app
