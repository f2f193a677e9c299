#include "app/services/safe_card_value_formatter.h"

#include <QLocale>

namespace app {

QString CWSafeCardValueFormatter::decimalSeparator() const { return locale().decimalPoint(); }

bool CWSafeCardValueFormatter::isPartialStringValid(const QString& partial) const {
    const QString separator = decimalSeparator();
    for (QChar c : partial) {
        if (!c.isDigit() && !separator.contains(c)) return false;
    }
    const QStringList parts = partial.split(separator);
    switch (parts.size()) {
        case 1: return partial.size() <= 12;
        case 2: return parts[1].size() <= 2 && !parts[0].isEmpty();
        default: return false;
    }
}

QValidator::State CWSafeCardValueFormatter::validate(QString& input, int&) const {
    return isPartialStringValid(input) ? Acceptable : Invalid;
}

}  // namespace app
