// Rows for the list-template tests: an id and a title, written as "a b=x" (rows a and b, b titled
// "x").
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <ostream>
#include <vector>

#include "app/ui/list_model.h"

namespace list_testing {

struct Entry {
    QString id;
    QString title;
    bool operator==(const Entry&) const = default;
};

using Entries = std::vector<Entry>;

// gtest prints a row as "id=title".
inline void PrintTo(const Entry& entry, std::ostream* out) { *out << entry.id.toStdString() << '=' << entry.title.toStdString(); }

inline QVariant entryData(const Entry& entry, int role) {
    if (role == Qt::DisplayRole) return entry.title;
    if (role == app::ui::ListRole::subtitle) return QStringLiteral("sub ") + entry.id;
    return {};
}

// "a b c" -> rows a, b, c titled "a", "b", "c"; "b=x" titles row b "x".
inline Entries entries(const QString& spec) {
    Entries result;
    for (const QString& word : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const auto parts = word.split(QLatin1Char('='));
        result.push_back({parts[0], parts.size() > 1 ? parts[1] : parts[0]});
    }
    return result;
}

// The model's ids in row order, as the id role answers them: "a b c".
inline QString idsOf(const app::ui::ListModel<Entry>& model) {
    QStringList ids;
    for (int row = 0; row < model.rowCount(); ++row) ids << model.index(row).data(app::ui::ListRole::id).toString();
    return ids.join(QLatin1Char(' '));
}

}  // namespace list_testing
