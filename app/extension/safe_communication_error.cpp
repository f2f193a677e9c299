/*
 * Builds the channel's error values through one shared helper, so every text has the same shape:
 * the failed step, then the detail.
 */
#include "app/extension/safe_communication_error.h"

#include <string>

namespace app::safeCommunicationError {

namespace {

platform::Error channelError(Code code, const std::string& detail) {
    std::string failed;
    switch (code) {
    case Code::handshake: failed = "Handshake Failed"; break;
    case Code::encryption: failed = "Encryption Failed"; break;
    case Code::decryption: failed = "Decryption Failed"; break;
    }
    return {kDomain, static_cast<int>(code), "Safe Communication: " + failed + ". " + detail};
}

}  // namespace

platform::Error noKeys() { return channelError(Code::handshake, "No Keys"); }

platform::Error handshakeNotCompleted(Code code) { return channelError(code, "Handshake isn't completed"); }

// The error's code still names the channel step that failed; the Noise layer's own number survives
// only inside the text.
platform::Error library(Code code, noise::NoiseError error) {
    return channelError(code, "Error Code " + std::to_string(noise::noiseErrorCode(error)));
}

}  // namespace app::safeCommunicationError
