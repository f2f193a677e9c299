#pragma once

namespace app {

// The key path under which the anti-tracking manager reports its switch (a Boolean) to key-value
// observers; the extension link watches the switch under it through the application core.
inline constexpr const char* kAntiTrackingEnabledKeyPath = "antiTrackingEnabled";

}  // namespace app
