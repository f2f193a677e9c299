#pragma once

namespace shared {

// Initialises libsodium once per process; safe to call from any thread, any number of times.
// Aborts when the library cannot be initialised (no usable randomness).
void ensureSodium();

}  // namespace shared
