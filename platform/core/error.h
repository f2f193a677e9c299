#pragma once

#include <string>
#include <string_view>

namespace platform {

// The error value every layer hands on: the REST clients, the Engine's managers and the
// screens. The domain names the component whose rule failed ("statusCode",
// "Engine.ResponseError", ...), the code is a case of that domain that callers switch on, the
// text is for logs and test failures. Screens choose their own words by domain and code, never
// by the text; the text never holds a password, token, key or request data.
struct Error {
    std::string domain;
    int code = 0;
    std::string text;
    // The request that failed changes something at the service: set where the request was sent,
    // from what the code that built it said, so that what its failure means (a change's outcome
    // may be unknown) follows the request and not what a caller passes on. Not part of equality:
    // the same error is the same whichever request met it.
    bool change = false;

    bool is(std::string_view errorDomain, int errorCode) const { return domain == errorDomain && code == errorCode; }
    bool operator==(const Error& other) const { return domain == other.domain && code == other.code && text == other.text; }
};

}  // namespace platform
