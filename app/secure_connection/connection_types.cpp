/*
 * Turns a number into a ConnectionStatus after a range check: 4 gives connected, 5 nothing.
 */
#include "app/secure_connection/connection_types.h"

namespace app {

std::optional<ConnectionStatus> connectionStatusFromRaw(int raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<ConnectionStatus>(raw);
}

}  // namespace app
