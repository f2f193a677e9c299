#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/bytes.h"
#include "engine/networking/core/http_method.h"

namespace engine {

// Header fields of a request: name -> value (names compared without regard to case when applied).
using HTTPHeaders = std::map<std::string, std::string>;

// A parameter map: text keys to values. Values are JSON values: strings, signed and unsigned
// integers (exact 64-bit), booleans, byte strings (made with byteStringParameter), and, in
// bodies, arrays and objects of these.
using Parameters = std::map<std::string, nlohmann::json>;

// What a request does at the service: only reads, or changes something (creates, changes or
// deletes something, mails a code). The method does not tell: a GET may mail a code.
enum class RequestEffect { reads, changes };

// A byte-string parameter value. At the top level of a JSON body it is sent as standard Base64
// text; nested inside an array or object it cannot be written as JSON.
nlohmann::json byteStringParameter(const shared::Bytes& bytes);

// One request of the REST API, described relative to the API's base address. Each REST client
// declares one endpoint type whose values carry the request's arguments; values are plain,
// immutable and copyable.
class EndPoint {
public:
    virtual ~EndPoint() = default;

    // Path below the base address, beginning with "/". Values from outside go into it only as
    // encoded path segments (PathSegment); characters a path cannot hold are encoded when the
    // request is built, so a "?" here is never a query.
    virtual std::string path() const = 0;
    virtual HTTPMethod httpMethod() const = 0;
    // A change is sent once, and an answer to it that cannot be read leaves its outcome unknown.
    virtual RequestEffect effect() const = 0;
    // Extra headers of this endpoint; they replace headers of the same name set by the encoders.
    virtual std::optional<HTTPHeaders> headers() const { return std::nullopt; }
    // Query parameters. Absent and empty have the same effect: nothing is added.
    virtual std::optional<Parameters> urlParameters() const { return std::nullopt; }
    // Members of the JSON body. Absent and empty have the same effect: no body.
    virtual std::optional<Parameters> bodyParameters() const { return std::nullopt; }
};

// An endpoint that holds one request of a resource: Requests declares the resource's request
// records and `Case`, the variant of them, and the endpoint made from it answers path, method and
// parameters for the case it holds. The records are reached through the endpoint's name
// (AuthenticationEndPoint::FetchProfile).
template <typename Requests>
class CaseEndPoint : public EndPoint, public Requests {
public:
    using Case = typename Requests::Case;

    explicit CaseEndPoint(Case value) : case_(std::move(value)) {}
    const Case& value() const { return case_; }

private:
    Case case_;
};

}  // namespace engine
