#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

#include "platform/http/http_transport.h"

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
// Domain of transport failures; the code is the platform::HttpError::Code. A request abandoned
// because its client was released has the code `cancelled`.
inline constexpr char kCWTransportErrorDomain[] = "transport";

// The error a REST completion receives.
struct CWRestError {
    QString domain;
    int code = 0;
    QString description;  // for logs; empty where the error carries no user information

    // "statusCode" with the status and "Server returned error: <status>".
    static CWRestError httpStatus(int status);
    // "statusCode" kCWNotSignedInErrorCode: no access token, so nothing was sent.
    static CWRestError notSignedIn();
    // "statusCode" 400 with no description: a precondition of the request failed (nothing sent).
    static CWRestError preconditionFailed();
    static CWRestError transport(const platform::HttpError& error);
    // "transport" / cancelled: the client was released before the request could be sent.
    static CWRestError released();

    bool isTransport(platform::HttpError::Code code) const;
    friend bool operator==(const CWRestError&, const CWRestError&) = default;
};

// A JSON object, or nothing.
using CWJsonDictionary = std::optional<nlohmann::json>;
// Every completion of the REST client: the parsed JSON object (or nothing) and the error (or
// nothing); both may be set (an HTTP failure with a JSON body). Called exactly once, on the main
// queue.
using CWRestCompletion = std::function<void(CWJsonDictionary dictionary, std::optional<CWRestError> error)>;

}  // namespace app
