/*
 * Returns the version strings the build defines as macros, falling back when a macro is missing or
 * empty.
 */
#include "common/version.h"

namespace shared {

std::string shortVersionString() {
#ifdef QUILLON_SHORT_VERSION
    std::string v = QUILLON_SHORT_VERSION;
    return v.empty() ? "0.0" : v;
#else
    return "0.0";
#endif
}

std::string versionString() {
#ifdef QUILLON_VERSION
    std::string v = QUILLON_VERSION;
    return v.empty() ? "0.0.0" : v;
#else
    return "0.0.0";
#endif
}

}  // namespace shared
