/*
 * Maps an error to its enumerator's spelling through a plain switch; the returned literals have
 * static lifetime, so callers never free them.
 */
#include "app/extension/noise/noise_error.h"

namespace app::noise {

const char* noiseErrorName(NoiseError error) {
    switch (error) {
    case NoiseError::unknownProtocol: return "unknownProtocol";
    case NoiseError::invalidState: return "invalidState";
    case NoiseError::invalidLength: return "invalidLength";
    case NoiseError::missingLocalKey: return "missingLocalKey";
    case NoiseError::missingRemoteKey: return "missingRemoteKey";
    case NoiseError::invalidKey: return "invalidKey";
    case NoiseError::macFailure: return "macFailure";
    case NoiseError::invalidPublicKey: return "invalidPublicKey";
    case NoiseError::nonceExhausted: return "nonceExhausted";
    }
    // Reached for an integer cast to NoiseError that matches no case, for example 0 or 10.
    return "unknown";
}

}  // namespace app::noise
