#pragma once

#include <QString>

#include <optional>

#include "app/extension/noise/noise_error.h"

namespace app {

// An error of an extension channel (CWSafeCommunication), in the domain
// "safeConnectionErrorDomain". Logged by the extension link, never shown to the user.
struct SafeCommunicationError {
    enum class Code {
        handshake = 1,
        encryption = 2,
        decryption = 3,
    };
    static constexpr const char* kDomain = "safeConnectionErrorDomain";

    Code code;
    // The Noise layer's error; absent for "no keys" (handshake) and "handshake isn't completed"
    // (encryption, decryption).
    std::optional<noise::NoiseError> libraryError;

    // The handshake could not start because no static keys were available.
    static SafeCommunicationError noKeys() { return {Code::handshake, std::nullopt}; }
    // Encryption or decryption before a handshake completed, or after the channel stopped.
    static SafeCommunicationError handshakeNotCompleted(Code code) { return {code, std::nullopt}; }
    static SafeCommunicationError library(Code code, noise::NoiseError error) { return {code, error}; }

    // "Safe Communication: Handshake Failed. No Keys", "Safe Communication: Encryption Failed.
    // Error Code 7", ...; the number is the Noise layer's stable code.
    QString localizedDescription() const;

    bool operator==(const SafeCommunicationError&) const = default;
};

}  // namespace app
