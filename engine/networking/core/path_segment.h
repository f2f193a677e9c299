#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace engine {

// An outside value (a server identifier, an address) made safe to be exactly one segment of a
// request path: RFC 3986 unreserved characters, and "@" and "+" unless the caller keeps
// unreserved characters only, stay as they are; every other byte of the UTF-8 text is
// percent-encoded ("/", "?", "#", "%" included). Empty text, "." and ".."
// cannot name a resource of their own and are refused, so a value can never climb out of the
// collection it is meant to address.
class PathSegment {
public:
    enum class Keep { unreservedAndAddressCharacters, unreservedOnly };
    static std::optional<PathSegment> make(std::string_view value, Keep keep = Keep::unreservedAndAddressCharacters);

    const std::string& value() const { return value_; }      // the text as given
    const std::string& encoded() const { return encoded_; }  // the text as it goes into the path

    bool operator==(const PathSegment&) const = default;

private:
    PathSegment(std::string value, std::string encoded) : value_(std::move(value)), encoded_(std::move(encoded)) {}
    std::string value_;
    std::string encoded_;
};

}  // namespace engine
