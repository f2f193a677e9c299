#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace app::sort_settings {

// Where the sorting menus keep their choice: one dictionary per list identifier ("AntiTrackingSort",
// "CardMaskingSort", "AccountManagerSort", "ExposedDataScannerSort") among the standard settings.
// Writes are not flushed; the store writes them shortly after. Main thread only.

// The dictionary under identifier; nullopt when absent or not a dictionary.
std::optional<QVariantMap> read(const QString& identifier);
// Stores the whole dictionary under identifier.
void write(const QString& identifier, const QVariantMap& info);

}  // namespace app::sort_settings
