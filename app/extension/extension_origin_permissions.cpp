/*
 * Recognises the origin strings of browser extensions and keeps the user's answer for each origin
 * in one dictionary-valued setting. Lookups and changes read that setting afresh, so no copy is
 * held here. The two writers replace the whole dictionary under a process-wide mutex and notify
 * observers after releasing it. A stored value that does not read as a Boolean counts as no
 * answer.
 */
#include "app/extension/extension_origin_permissions.h"

#include <QVariantMap>

#include <array>
#include <mutex>

namespace app {

namespace {

// Read-change-write of the answers is one step: two prompts answered at once must both be kept.
std::mutex& permissionsMutex() {
    // One mutex for every instance, since several objects may write the same setting.
    static std::mutex mutex;
    return mutex;
}

bool isOriginIdCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' ||
           c == u'_';
}

// A stored answer; a settings format that keeps no types gives it back as text.
std::optional<bool> answerOf(const QVariant& answer) {
    if (answer.typeId() == QMetaType::Bool) return answer.toBool();
    if (answer.typeId() == QMetaType::QString) {
        if (answer.toString() == QLatin1String("true")) return true;
        if (answer.toString() == QLatin1String("false")) return false;
    }
    return std::nullopt;
}

}  // namespace

bool isBrowserExtensionOrigin(const QString& origin) {
    static const std::array<QString, 2> schemes = {QStringLiteral("chrome-extension://"), QStringLiteral("moz-extension://")};
    for (const QString& scheme : schemes) {
        if (!origin.startsWith(scheme)) continue;
        const QStringView id = QStringView(origin).mid(scheme.size());
        if (id.isEmpty() || id.size() > 128) return false;
        for (QChar c : id) {
            if (!isOriginIdCharacter(c)) return false;
        }
        return true;
    }
    return false;
}

ExtensionOriginPermissions::ExtensionOriginPermissions(std::shared_ptr<PerUserSettings> settings)
    : settings_(std::move(settings)) {}

std::optional<bool> ExtensionOriginPermissions::decision(const QString& origin) const {
    // An unset setting gives an empty map and an unknown origin an invalid QVariant; both end as
    // nullopt.
    return answerOf(settings_->value(QString::fromLatin1(kSettingsKey)).toMap().value(origin));
}

QMap<QString, bool> ExtensionOriginPermissions::answers() const {
    const QVariantMap stored = settings_->value(QString::fromLatin1(kSettingsKey)).toMap();
    QMap<QString, bool> answers;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (auto answer = answerOf(it.value())) answers.insert(it.key(), *answer);
    }
    return answers;
}

void ExtensionOriginPermissions::record(const QString& origin, bool allowed) {
    const QString key = QString::fromLatin1(kSettingsKey);
    {
        std::lock_guard lock(permissionsMutex());
        QVariantMap answers = settings_->value(key).toMap();
        answers.insert(origin, allowed);
        settings_->setValue(key, answers);
    }
    // Outside the lock's scope: an observer that calls record() or remove() would otherwise
    // deadlock on the non-recursive mutex.
    observers_.notify();
}

void ExtensionOriginPermissions::remove(const QString& origin) {
    const QString key = QString::fromLatin1(kSettingsKey);
    {
        std::lock_guard lock(permissionsMutex());
        QVariantMap answers = settings_->value(key).toMap();
        // Nothing was stored for the origin, so there is neither a write nor a notification.
        if (answers.remove(origin) == 0) return;
        settings_->setValue(key, answers.isEmpty() ? QVariant() : QVariant(answers));
    }
    observers_.notify();
}

platform::ObservationToken ExtensionOriginPermissions::observe(std::function<void()> changed) {
    return observers_.add(std::move(changed));
}

}  // namespace app
