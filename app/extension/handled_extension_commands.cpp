#include "app/extension/handled_extension_commands.h"

#include <QVariantMap>

#include <mutex>

#include "app/services/privacy_user_defaults.h"

namespace app {

namespace {

// Read-change-write of the record is one step for the whole process: commands of several
// connections record at once on their workers, and a lost write would offer a feature's
// "first use" again.
std::mutex& recordMutex() {
    static std::mutex mutex;
    return mutex;
}

// A text's Boolean reading: "true" in any case; otherwise, after leading white space and an
// optional sign followed by zeros, one of "Y", "y", "T", "t" or a digit 1 to 9.
bool textReadsTrue(const QString& text) {
    if (text.compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0) return true;
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
    while (i < text.size() && text[i] == u'0') ++i;
    if (i == text.size()) return false;
    const QChar c = text[i];
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

bool readsTrue(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double: return value.toDouble() != 0;
    case QMetaType::QString: return textReadsTrue(value.toString());
    default: return false;
    }
}

}  // namespace

HandledExtensionCommands::HandledExtensionCommands(std::shared_ptr<PerUserSettings> settings)
    : settings_(std::move(settings)) {}

int HandledExtensionCommands::processingStatus(const std::string& type) const {
    const QVariantMap record =
        settings_->value(QString::fromLatin1(PrivacyUserDefaultsKeys::handledExtensionCommands)).toMap();
    return readsTrue(record.value(QString::fromStdString(type))) ? 0 : 1;
}

void HandledExtensionCommands::record(const std::string& type) {
    const QString key = QString::fromLatin1(PrivacyUserDefaultsKeys::handledExtensionCommands);
    std::lock_guard lock(recordMutex());
    QVariantMap record = settings_->value(key).toMap();
    const QString name = QString::fromStdString(type);
    // Recorded once: every later reply of the type finds it and writes nothing.
    const QVariant current = record.value(name);
    if (current.typeId() == QMetaType::Bool && current.toBool()) return;
    record.insert(name, true);
    settings_->setValue(key, record);
}

}  // namespace app
