/*
 * Reports a broken invariant on standard error as one flushed line, then ends the process with
 * SIGABRT.
 */
#include "platform/core/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

void fatalError(std::string_view message) {
    std::string line = "Fatal error: " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    std::abort();
}

}  // namespace platform
