#pragma once

#include "engine/networking/core/end_point.h"
#include "platform/http/http_transport.h"

namespace engine {

// Writes a parameter map into a request. Encoders have no state and report no failure.

// Query encoding: each entry becomes one query item (text as is, integers in decimal, booleans
// "true"/"false", byte strings as Base64, other values as compact JSON), percent-encoded
// through QUrlQuery, replacing any query the URL had; sets "Content-Type" to
// "application/x-www-form-urlencoded; charset=utf-8" when the request has none. An empty map,
// or a request without a valid URL, leaves the request unchanged.
struct URLParameterEncoder {
    static void encode(platform::HttpRequest& request, const Parameters& parameters);
};

// JSON body encoding: the map as one compact JSON object, with top-level byte strings as
// standard Base64 text; sets "Content-Type" to "application/json" when the request has none.
// An empty map, or one that JSON cannot represent (a nested byte string, text that is not
// UTF-8), leaves the request without body and without "Content-Type".
struct JSONParameterEncoder {
    static void encode(platform::HttpRequest& request, const Parameters& parameters);
};

}  // namespace engine
