#pragma once

#include <string>

namespace shared {

// The short version of this build ("major.minor"), "0.0" when none was compiled in.
std::string shortVersionString();
// The full version of this build ("major.minor.patch"), "0.0.0" when none was compiled in.
std::string versionString();

}  // namespace shared
