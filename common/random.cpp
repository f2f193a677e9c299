/*
 * Draws random numbers and bytes from libsodium, making sure before each draw that the library is
 * initialised.
 */
#include "common/random.h"

#include <sodium.h>

#include "common/sodium_init.h"

namespace shared {

std::uint32_t randomUniform(std::uint32_t upperBound) {
    ensureSodium();
    return upperBound == 0 ? 0 : randombytes_uniform(upperBound);
}

void randomBytes(void* buffer, std::size_t size) {
    ensureSodium();
    randombytes_buf(buffer, size);
}

}  // namespace shared
