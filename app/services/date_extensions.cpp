#include "app/services/date_extensions.h"

#include <QLocale>

namespace app {

std::optional<QDateTime> dateWithString(const QString& text, const QString& format) {
    if (text.isEmpty() || format.isEmpty()) return std::nullopt;
    const QDateTime parsed = QLocale(QLocale::English, QLocale::UnitedStates).toDateTime(text, format);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
}

}  // namespace app
