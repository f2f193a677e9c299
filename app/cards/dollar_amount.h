#pragma once

#include <QLatin1Char>
#include <QString>

#include <cstdint>

namespace app {

// An amount in US cents as every screen writes it: the dollar sign, the whole dollars and always
// two decimals, with nothing between them ("$12.50", "$0.00", "$1234.05").
inline QString dollarAmount(std::uint64_t cents) {
    return QStringLiteral("$%1.%2").arg(cents / 100).arg(cents % 100, 2, 10, QLatin1Char('0'));
}

}  // namespace app
