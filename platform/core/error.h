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

    bool is(std::string_view errorDomain, int errorCode) const { return domain == errorDomain && code == errorCode; }
    bool operator==(const Error&) const = default;
};

}  // namespace platform
