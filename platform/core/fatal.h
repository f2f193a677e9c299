#pragma once

#include <string_view>

namespace platform {

// Stops the process on a broken invariant: writes "Fatal error: <message>" to standard error
// and aborts.
[[noreturn]] void fatalError(std::string_view message);

}  // namespace platform
