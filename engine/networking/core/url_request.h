#pragma once

#include <QUrl>

#include "engine/networking/core/end_point.h"
#include "platform/http/http_transport.h"

namespace engine {

// Time-out of every REST request.
inline constexpr int kRequestTimeoutMs = 60000;

// Builds the request for one endpoint: the base URL followed by the endpoint's path (characters
// a path cannot hold are percent-encoded, existing escapes kept), a 60-second time-out, the
// method, then query parameters, then the JSON body, then the endpoint's own headers (each
// replacing a header of the same name). Cannot fail.
platform::HttpRequest makeURLRequest(const QUrl& baseURL, const EndPoint& endPoint);

}  // namespace engine
