/*
 * Builds the fixed set of errors with which the REST client reports a refused, failed or abandoned
 * request.
 */
#include "app/services/rest/rest_error.h"

namespace app::restError {

platform::Error httpStatus(int status) { return {kCWHTTPErrorDomain, status, "Server returned error: " + std::to_string(status)}; }

platform::Error notSignedIn() { return {kCWHTTPErrorDomain, kCWNotSignedInErrorCode, "Not signed in"}; }

platform::Error preconditionFailed() { return {kCWHTTPErrorDomain, 400, {}}; }

platform::Error released() { return engine::NetworkError::cancelled().toError(); }

// Compares domain and code together, so an HTTP status with the same number as a transport code
// does not match.
bool isTransport(const platform::Error& error, platform::HttpError::Code code) {
    return error.is(engine::NetworkError::kTransportDomain, static_cast<int>(code));
}

}  // namespace app::restError
