#pragma once

#include <string>
#include <string_view>

#include "app/extension/browser_extension_message.h"

namespace app {

// Compact JSON text of a message's dictionary for the debug log, with the values of members that
// carry secrets or personal data ("password", "email", "card", "cvc", "handshake", ...) replaced
// by "<redacted>" at any depth. Containers nested deeper than a log line needs are summarised
// as "<nested>", so no input can make the log exhaust the stack.
std::string loggableMessageText(const CWBrowserExtensionMessage& message);

// Text from a peer (a close reason, an unknown "type", an origin) made safe for one log line: a
// backslash becomes "\\", a newline "\n", a carriage return "\r", a tab "\t", and every other
// byte below 0x20 or from 0x7f up "\xHH", so the peer can neither end the line nor hide
// characters in it.
std::string escapedForLog(std::string_view text);

}  // namespace app
