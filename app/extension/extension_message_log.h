#pragma once

#include <string>

#include "app/extension/browser_extension_message.h"

namespace app {

// Compact JSON text of a message's dictionary for the debug log, with the values of members that
// carry secrets or personal data ("password", "email", "card", "cvc", "handshake", ...) replaced
// by "<redacted>" at any depth. Containers nested deeper than a log line needs are summarised
// as "<nested>", so no input can make the log exhaust the stack.
std::string loggableMessageText(const CWBrowserExtensionMessage& message);

}  // namespace app
