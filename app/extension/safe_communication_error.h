#pragma once

#include "app/extension/noise/noise_error.h"
#include "platform/core/error.h"

// The errors of an extension channel (CWSafeCommunication): codes of the domain
// "safeConnectionErrorDomain" in the shared error value, whose text reads "Safe Communication:
// Handshake Failed. No Keys", "Safe Communication: Encryption Failed. Error Code 7", ... (the
// number is the Noise layer's stable code). Logged by the extension link, never shown to the user.
namespace app::safeCommunicationError {

enum class Code {
    handshake = 1,
    encryption = 2,
    decryption = 3,
};
inline constexpr char kDomain[] = "safeConnectionErrorDomain";

// The handshake could not start because no static keys were available.
platform::Error noKeys();
// Encryption or decryption before a handshake completed, or after the channel stopped.
platform::Error handshakeNotCompleted(Code code);
// The Noise layer failed.
platform::Error library(Code code, noise::NoiseError error);

}  // namespace app::safeCommunicationError
