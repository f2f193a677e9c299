#pragma once

namespace app::noise {

// Errors of the Noise layer. The numbers are stable: they appear in the channel's error texts
// ("... Error Code %d") that the extension link logs, so a number is never reused or changed.
enum class NoiseError {
    unknownProtocol = 1,   // the protocol name is not one this layer implements
    invalidState = 2,      // the call does not fit the object's state (not started, wrong turn, failed)
    invalidLength = 3,     // a key or message of the wrong length, or a message over 65535 bytes
    missingLocalKey = 4,   // the pattern needs a local static key pair and none was accepted
    missingRemoteKey = 5,  // the pattern needs the peer's static public key before it starts
    invalidKey = 6,        // a key pair whose public key is not the private key's
    macFailure = 7,        // an authentication tag did not verify
    invalidPublicKey = 8,  // a Diffie-Hellman with the peer's key gave a weak (all-zero) result
    nonceExhausted = 9,    // the cipher state has used every nonce it may use
};

// The stable number, for error texts.
constexpr int noiseErrorCode(NoiseError error) { return static_cast<int>(error); }
// "unknownProtocol", "invalidState", ...: for logs and test failures.
const char* noiseErrorName(NoiseError error);

}  // namespace app::noise
