#pragma once

#include <QString>

#include <cstdint>

namespace app {

// An amount in US cents as every screen writes it: the dollar sign, the whole dollars and always
// two decimals, with nothing between them ("$12.50", "$0.00", "$1234.05").
QString dollarAmount(std::uint64_t cents);

}  // namespace app
