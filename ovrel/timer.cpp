/*
 * Supplies the real wall clock behind the injectable OVClock type.
 */
#include "ovrel/timer.h"

namespace ovrel {

OVClock systemClock() {
    return [] { return std::chrono::system_clock::now(); };
}

}  // namespace ovrel
