#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

#include "engine/networking/core/response_error.h"
#include "platform/core/error.h"

namespace app {

// HTTP methods of the application's REST client.
inline constexpr char kCWHTTPMethodGET[] = "GET";
inline constexpr char kCWHTTPMethodPOST[] = "POST";
inline constexpr char kCWHTTPMethodPUT[] = "PUT";
inline constexpr char kCWHTTPMethodDELETE[] = "DELETE";
// Domain of every HTTP failure of this client (the code is the status) and of the requests it
// refuses to send (no signed-in user: kCWNotSignedInErrorCode; an unusable argument or
// precondition: 400).
inline constexpr char kCWHTTPErrorDomain[] = "statusCode";
// The code of "not signed in": no HTTP status, so a caller tells it from the server's 401.
inline constexpr int kCWNotSignedInErrorCode = -1;

// The errors a REST completion receives, all of the one shared shape (platform::Error). A
// transport failure is the Engine's, engine::NetworkError(transport).toError(): domain
// engine::NetworkError::kTransportDomain, code the platform::HttpError::Code.
namespace restError {
// "statusCode" with the status and "Server returned error: <status>".
platform::Error httpStatus(int status);
// "statusCode" kCWNotSignedInErrorCode: no access token, so nothing was sent.
platform::Error notSignedIn();
// "statusCode" 400 with no text: a precondition of the request failed (nothing sent).
platform::Error preconditionFailed();
// engine::NetworkError::cancelled(): the client was released before the request could be sent.
platform::Error released();
// True for a transport failure with this code.
bool isTransport(const platform::Error& error, platform::HttpError::Code code);
}  // namespace restError

// A JSON object, or nothing.
using CWJsonDictionary = std::optional<nlohmann::json>;
// Every completion of the REST client: the parsed JSON object (or nothing) and the error (or
// nothing); both may be set (an HTTP failure with a JSON body). Called exactly once, on the main
// queue.
using CWRestCompletion = std::function<void(CWJsonDictionary dictionary, std::optional<platform::Error> error)>;

}  // namespace app
