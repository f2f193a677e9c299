#include "app/services/privacy_user_defaults.h"

#include "app/services/settings.h"
#include "platform/defaults/user_defaults.h"

namespace app {

CWPrivacyUserDefaults& CWPrivacyUserDefaults::privacyUserDefaults() {
    static auto* instance = new CWPrivacyUserDefaults(platform::UserDefaults::standard());  // never destroyed
    return *instance;
}

CWPrivacyUserDefaults::CWPrivacyUserDefaults(platform::UserDefaults& store) : store_(store), dictionaries_(store) {}

std::optional<QString> CWPrivacyUserDefaults::currentPrivacyUser() const {
    std::lock_guard lock(mutex_);
    return currentUser_;
}

void CWPrivacyUserDefaults::setCurrentPrivacyUser(const std::optional<QString>& userName) {
    std::lock_guard lock(mutex_);
    // An empty name would be an empty key, which the store cannot hold.
    if (userName && !userName->isEmpty()) {
        currentUser_ = userName;
    } else {
        currentUser_.reset();
    }
}

QVariant CWPrivacyUserDefaults::objectForKey(const QString& key) const {
    const auto user = currentPrivacyUser();
    if (key.isEmpty() || !user) return {};
    const auto dictionary = dictionaries_.read(*user);
    if (!dictionary) return {};
    return dictionary->value(key);
}

void CWPrivacyUserDefaults::setObject(const QVariant& value, const QString& key) {
    const auto user = currentPrivacyUser();
    if (key.isEmpty() || !user) return;
    dictionaries_.update(*user, [value, key](std::optional<QVariantMap>& dictionary) {
        if (!dictionary) dictionary.emplace();
        if (value.isValid()) {
            dictionary->insert(key, value);
        } else {
            dictionary->remove(key);
        }
    });
    // Written now rather than by the store's deferred write. A write applied by another thread
    // that was busy writing reaches the disk with that thread's own synchronize. The result is
    // not looked at: the store logs a failed write and tries again at its next synchronize.
    store_.synchronize();
}

std::optional<QDateTime> CWPrivacyUserDefaults::firstSignUpDate() const {
    return dateSetting(objectForKey(QString::fromLatin1(PrivacyUserDefaultsKeys::firstSignUpDate)));
}

void CWPrivacyUserDefaults::setFirstSignUpDate(const std::optional<QDateTime>& date) {
    setObject(date && date->isValid() ? QVariant(*date) : QVariant(), QString::fromLatin1(PrivacyUserDefaultsKeys::firstSignUpDate));
}

bool CWPrivacyUserDefaults::addNewEmailNotificationCompleted() const {
    return booleanSetting(objectForKey(QString::fromLatin1(PrivacyUserDefaultsKeys::addNewEmailNotificationCompleted)), false);
}

void CWPrivacyUserDefaults::setAddNewEmailNotificationCompleted(bool completed) {
    setObject(completed, QString::fromLatin1(PrivacyUserDefaultsKeys::addNewEmailNotificationCompleted));
}

}  // namespace app
