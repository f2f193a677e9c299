/*
 * Splits cents by division and remainder: 1905 becomes 19 and 05.
 */
#include "app/cards/dollar_amount.h"

#include <QLatin1Char>

namespace app {

QString dollarAmount(std::uint64_t cents) {
    return QStringLiteral("$%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
}

}  // namespace app
