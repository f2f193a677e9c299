#pragma once

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <mutex>
#include <optional>

#include "app/services/dictionary_writer.h"

namespace platform {
class UserDefaults;
}

namespace app {

// Keys of the per-user settings.
namespace PrivacyUserDefaultsKeys {
inline constexpr const char* firstSignUpDate = "FirstSignUpDate";
inline constexpr const char* addNewEmailNotificationCompleted = "AddNewEmailNotificationCompleted";
// A dictionary: browser-extension action type -> true.
inline constexpr const char* handledExtensionCommands = "CWHandledExtensionCommands";
// A date: when the breach monitor last started a rescan of the user's addresses.
inline constexpr const char* lastAutomaticRescanAttemptDate = "LastAutomaticRescanAttemptDate";
}  // namespace PrivacyUserDefaultsKeys

// Settings of one account: a dictionary per user name, kept in the standard settings store under
// the top-level key equal to the user name (exactly as given). Only the current user's dictionary
// is visible; with no current user reads give nothing and writes are dropped. Nothing is ever
// deleted here: switching users or clearing the current user leaves every dictionary in place.
// Writes rewrite the whole dictionary and are on disk when setObject() returns, as the
// application's settings are: these answers (an extension origin allowed or denied) must survive
// a crash or power loss right after. Safe from any thread: concurrent writes for one user lose no
// change (see DictionaryWriter); a write applied by another thread is already visible to
// objectForKey().
// A value under the user name that is not a dictionary reads as none and is replaced by the next
// write.
class CWPrivacyUserDefaults {
public:
    // The process-wide instance over the standard suite, made on first use, never destroyed.
    static CWPrivacyUserDefaults& privacyUserDefaults();

    explicit CWPrivacyUserDefaults(platform::UserDefaults& store);
    CWPrivacyUserDefaults(const CWPrivacyUserDefaults&) = delete;
    CWPrivacyUserDefaults& operator=(const CWPrivacyUserDefaults&) = delete;

    std::optional<QString> currentPrivacyUser() const;
    // nullopt (or an empty name) clears the current user.
    void setCurrentPrivacyUser(const std::optional<QString>& userName);

    // Invalid when the key is empty, no user is current, or the current user has no such value.
    QVariant objectForKey(const QString& key) const;
    // Stores value under key in the current user's dictionary (an invalid value removes the key);
    // does nothing for an empty key or with no current user.
    void setObject(const QVariant& value, const QString& key);

    // Only a stored date reads as a date.
    std::optional<QDateTime> firstSignUpDate() const;
    void setFirstSignUpDate(const std::optional<QDateTime>& date);
    // False when absent; stored as a Boolean.
    bool addNewEmailNotificationCompleted() const;
    void setAddNewEmailNotificationCompleted(bool completed);

private:
    platform::UserDefaults& store_;
    mutable std::mutex mutex_;  // guards currentUser_
    std::optional<QString> currentUser_;
    DictionaryWriter dictionaries_;
};

}  // namespace app
