/*
 * Runs sodium_init() through a function-local static, whose initialisation C++ performs once even
 * when threads race to it.
 */
#include "common/sodium_init.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>

namespace shared {

void ensureSodium() {
    static const bool ready = [] {
        // sodium_init() answers 1 when the library is already initialised, so only a negative
        // result is fatal.
        if (sodium_init() < 0) {
            std::fputs("Fatal error: libsodium could not be initialised\n", stderr);
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

}  // namespace shared
