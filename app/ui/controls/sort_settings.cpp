/*
 * Reads and replaces whole dictionaries in the standard settings store, so changing one entry
 * takes a read, an edit of the copy and a write.
 */
#include "app/ui/controls/sort_settings.h"

#include "platform/defaults/user_defaults.h"

namespace app::sort_settings {

std::optional<QVariantMap> read(const QString& identifier) {
    const QVariant value = platform::UserDefaults::standard().value(identifier);
    if (value.typeId() != QMetaType::QVariantMap) return std::nullopt;
    return value.toMap();
}

void write(const QString& identifier, const QVariantMap& info) {
    (void)platform::UserDefaults::standard().setValue(identifier, info);
}

}  // namespace app::sort_settings
